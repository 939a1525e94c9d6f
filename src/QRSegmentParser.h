// Turns the corrected data codewords of a QR symbol into the symbol's UTF-8
// content text, segment by segment: numeric, alphanumeric, byte, Kanji, Hanzi
// (GB 2312 subset) and ECI segments.
#pragma once

#include <cstdint>
#include <memory>

class BarcodeSymbol;
class QrTextCodec;

// Result codes of the QR decoder and its segment parser.
enum : int {
    kQrOk = 0,
    kQrReedSolomonFailed = -2,
    kQrUnsupportedMode = -3,
    kQrNoFormat = -4,
    kQrNoVersion = -5,
    kQrBadInput = -6,
    kQrBadSegment = -7,
};

// ECI designators whose character set byte segments honour.
enum : uint32_t {
    kEciLatin1 = 3,
    kEciShiftJis = 20,
    kEciUtf8 = 26,
    kEciNone = 0xFFFFFFFFu,  // no ECI designator in force
};

// The codec that turns the bytes of a byte segment into UTF-8: the character
// set of the ECI designator in force, else the guessed encoding (strictly
// checked UTF-8, Shift JIS when every double byte is assigned, otherwise
// ISO-8859-1). skip: the bytes of a UTF-8
// byte-order mark to pass over. wholeRoom: the codec shortens its text when
// room is short, so it must be given all the room it asks for. Null when no
// codec fits or none can be made.
std::unique_ptr<QrTextCodec> qrByteSegmentCodec(const uint8_t* bytes, uint32_t count, uint32_t eci, uint32_t& skip,
                                                bool& wholeRoom);

// data holds the symbol's data codewords in stream order (at least the
// qrCapacity(3, version, level) codewords). Writes the content text, its
// length (the symbol's data length), the segment payloads into the payload
// area and the last mode indicator. Returns 0 when text was decoded; -3 for
// structured append, FNC1 or an undefined mode; -5 when the symbol has no
// version; -6 for a null symbol or data; -7 when a segment does not fit the
// data codewords or the payload area, cannot be decoded, the text would pass
// 7,092 bytes, or the stream holds no text. On -3 and -7 the text is emptied.
int parseQRSegments(BarcodeSymbol* symbol, const uint8_t* data);
