/*
 * Turns the module matrix of an ECC 200 Data Matrix symbol into text in three stages that share
 * one DataMatrixDecoder. decodeDataMatrix() checks the matrix against the size table and stores
 * the version index, which the later stages use to look up codeword counts and block layout, so it
 * has to be set first. The codewords are then read in placement order, corrected in place by
 * Reed-Solomon, and passed as plain data codewords to a reader that switches between encoding
 * schemes and writes straight into the decoder's text buffer. Character set designators are noted
 * during that pass and applied to the finished text at the end.
 */
#include "DataMatrixDecoder.h"

#include <cstring>
#include <memory>
#include <new>

#include "BarcodeSymbol.h"
#include "QRSegmentParser.h"
#include "QrTextCodecs.h"
#include "qor/Logger.h"

namespace {

constexpr int kMinCells = 100;    // 10 x 10
constexpr int kMaxCells = 20736;  // 144 x 144
// The largest symbol, 144 x 144, has 6 x 6 regions, and each region gives up two rows and two
// columns to its border: 144 - 2 * 6 = 132.
constexpr int kMaxMappingSide = 132;
// Limits designators that start at different text offsets; one that follows another with no text
// between reuses its entry.
constexpr int kMaxEciSegments = 64;

// The message decoder's log lines name it as one operation.
#define DM_MESSAGE_LOG(level, ...) logPrint(level, currentLogger(), __FILE__, __LINE__, "dataToMessage", __VA_ARGS__)

// ---------------------------------------------------------------------------
// Codeword placement

// Reads codewords in the ECC 200 placement order over the mapping matrix
// (the data regions side by side, alignment patterns left out).
class PlacementReader {
public:
    PlacementReader(const qor::matrix<uint8_t>& matrix, const DataMatrixSymbolAttribute& size, uint8_t* out, int room)
        : matrix_(matrix), nrow_(size.mappingRows), ncol_(size.mappingColumns), out_(out), room_(room) {
        // Mapping row r lies in data region r / h at row r % h, below the top
        // clock row and past the finder and clock rows of the regions above.
        const int h = size.rows / size.regionsDown - 2;
        const int w = size.columns / size.regionsAcross - 2;
        for (int r = 0; r < nrow_; ++r) rowMap_[r] = int16_t(1 + (r / h) * (h + 2) + r % h);
        for (int c = 0; c < ncol_; ++c) colMap_[c] = int16_t(1 + (c / w) * (w + 2) + c % w);
    }

    // Walks the anchors along alternating diagonals and returns the number of codewords met, which
    // can exceed the room given, so the caller must compare it with the expected count. On an 8 x
    // 8 mapping matrix the anchors read are (4,0), (2,2), (0,4), (1,7), (3,5), (5,3), (7,1) and
    // (6,6), giving eight codewords.
    int read() {
        int r = 4, c = 0;
        do {
            // The corner tests come before the sweeps because a corner's codeword takes its place
            // in the sequence at this point, and the sweeps need its modules recorded to skip
            // them.
            if (r == nrow_ && c == 0) corner(kCorner1);
            if (r == nrow_ - 2 && c == 0 && ncol_ % 4 != 0) corner(kCorner2);
            if (r == nrow_ - 2 && c == 0 && ncol_ % 8 == 4) corner(kCorner3);
            if (r == nrow_ + 4 && c == 2 && ncol_ % 8 == 0) corner(kCorner4);
            // Up and to the right.
            do {
                // The sweep runs through positions outside the matrix to keep its diagonal, so the
                // bounds are tested for each anchor and not only at the loop's end.
                if (r < nrow_ && c >= 0 && !placedByCorner(r, c)) standard(r, c);
                r -= 2;
                c += 2;
            } while (r >= 0 && c < ncol_);
            // Moves to the start of the opposite diagonal. On the 8 x 8 matrix the first sweep
            // ends at (-2,6), and this step gives (-1,9), from which the downward sweep reaches
            // (1,7).
            r += 1;
            c += 3;
            // Down and to the left.
            do {
                if (r >= 0 && c < ncol_ && !placedByCorner(r, c)) standard(r, c);
                r += 2;
                c -= 2;
            } while (r < nrow_ && c >= 0);
            r += 3;
            c += 1;
        } while (r < nrow_ || c < ncol_);
        return count_;
    }

private:
    enum Corner { kCorner1, kCorner2, kCorner3, kCorner4 };

    // Module bit at mapping position (r, c), wrapping positions beyond the
    // top and left edges as the placement rule does: 1 for a dark module.
    int bit(int r, int c) const {
        // The row wrap must come first, since its column shift can itself push c below zero. With
        // 8 rows, (-2,2) becomes (6,2) because the shift is 4 - 12 % 8 = 0; with 10 rows the shift
        // is -2.
        if (r < 0) {
            r += nrow_;
            c += 4 - ((nrow_ + 4) % 8);
        }
        if (c < 0) {
            c += ncol_;
            r += 4 - ((ncol_ + 4) % 8);
        }
        // Keeps the map lookups below within the mapping matrix; a position still outside after
        // wrapping counts as light.
        if (r < 0 || r >= nrow_ || c < 0 || c >= ncol_) return 0;
        // A zero in the matrix is a dark module and reads as 1, so a matrix of the opposite
        // polarity would invert the codeword bits.
        return matrix_(rowMap_[r], colMap_[c]) == 0 ? 1 : 0;
    }

    // Counts a codeword even when there is no room to store it. The buffer is not overrun, and a
    // surplus still shows in the count that read() returns.
    void emit(const int (&pos)[8][2]) {
        int value = 0;
        for (const auto& p : pos) value = (value << 1) | bit(p[0], p[1]);
        if (count_ < room_) out_[count_] = uint8_t(value);
        ++count_;
    }

    // The standard shape at anchor (r, c), most significant bit first.
    void standard(int r, int c) {
        const int pos[8][2] = {{r - 2, c - 2}, {r - 2, c - 1}, {r - 1, c - 2}, {r - 1, c - 1},
                               {r - 1, c},     {r, c - 2},     {r, c - 1},     {r, c}};
        emit(pos);
    }

    // Emits the codeword of one special corner shape, whose modules are split between opposite
    // corners of the matrix, and remembers their positions for placedByCorner().
    void corner(Corner which) {
        const int n = nrow_, m = ncol_;
        int pos[8][2];
        switch (which) {
            case kCorner1: {
                const int p[8][2] = {{n - 1, 0}, {n - 1, 1}, {n - 1, 2}, {0, m - 2},
                                     {0, m - 1}, {1, m - 1}, {2, m - 1}, {3, m - 1}};
                std::memcpy(pos, p, sizeof pos);
                break;
            }
            case kCorner2: {
                const int p[8][2] = {{n - 3, 0}, {n - 2, 0}, {n - 1, 0}, {0, m - 4},
                                     {0, m - 3}, {0, m - 2}, {0, m - 1}, {1, m - 1}};
                std::memcpy(pos, p, sizeof pos);
                break;
            }
            case kCorner3: {
                const int p[8][2] = {{n - 3, 0}, {n - 2, 0}, {n - 1, 0}, {0, m - 2},
                                     {0, m - 1}, {1, m - 1}, {2, m - 1}, {3, m - 1}};
                std::memcpy(pos, p, sizeof pos);
                break;
            }
            default: {
                const int p[8][2] = {{n - 1, 0},     {n - 1, m - 1}, {0, m - 3},     {0, m - 2},
                                     {0, m - 1},     {1, m - 3},     {1, m - 2},     {1, m - 1}};
                std::memcpy(pos, p, sizeof pos);
                break;
            }
        }
        emit(pos);
        // Every ECC 200 size has at most one corner pattern; the anchors that
        // the placement rule passes over are exactly its modules.
        std::memcpy(corner_, pos, sizeof corner_);
        hasCorner_ = true;
    }

    // Scanning the eight remembered positions replaces a map of visited modules. Until a corner
    // has been placed the answer is false, so the zeros in corner_ do not hide anchor (0,0).
    bool placedByCorner(int r, int c) const {
        if (!hasCorner_) return false;
        for (const auto& p : corner_)
            if (p[0] == r && p[1] == c) return true;
        return false;
    }

    // Held by reference, so the matrix must outlive the reader.
    const qor::matrix<uint8_t>& matrix_;
    const int nrow_, ncol_;
    uint8_t* out_;
    const int room_;
    int count_ = 0;
    int corner_[8][2] = {};
    bool hasCorner_ = false;
    // Matrix row and column for each mapping row and column, filled once by the constructor. The
    // mapping sides in the size table must not exceed kMaxMappingSide.
    int16_t rowMap_[kMaxMappingSide] = {};
    int16_t colMap_[kMaxMappingSide] = {};
};

// ---------------------------------------------------------------------------
// Data codewords to text

enum Scheme { kAscii, kC40, kText, kX12, kEdifact, kBase256, kEnd };

// A segment reaches to the start of the next one or to the end of the text. Offsets count bytes
// before conversion to UTF-8.
struct EciSegment {
    uint32_t start;  // text offset where the designator takes effect
    uint32_t eci;
};

class MessageReader {
public:
    MessageReader(DataMatrixDecoder& state, const uint8_t* data, int count)
        : state_(state), text_(state.text), c_(data), d_(count) {}

    // Runs the handler of the current scheme until the data or the message ends. A handler
    // consumes codewords through i_ and reports a change of scheme through its argument, and it
    // returns Ok with the scheme unchanged when the data simply run out. ECI conversion happens
    // only after the whole message has been read without error.
    int run() {
        Scheme scheme = kAscii;
        while (scheme != kEnd && i_ < d_) {
            int r;
            switch (scheme) {
                case kAscii: r = ascii(scheme); break;
                case kC40:
                case kText:
                case kX12: r = triples(scheme); break;
                case kEdifact: r = edifact(scheme); break;
                default: r = base256(scheme); break;
            }
            if (r != kDataMatrixOk) {
                text_[length_] = '\0';
                return r;
            }
        }
        text_[length_] = '\0';
        return applyEci();
    }

private:
    // Ends decoding but keeps the text gathered so far, whereas illegal() discards it.
    int fail() {
        text_[length_] = '\0';
        return kDataMatrixBadData;
    }
    int illegal(const char* message) {
        DM_MESSAGE_LOG("ERROR", "%s", message);
        length_ = 0;
        return fail();
    }

    // Appends one byte; zero bytes cannot live in the NUL-ended text and are
    // dropped. False (after an error line) when the text is full.
    bool put(int byte) {
        if ((byte & 0xFF) == 0) return true;
        // length_ may reach kMaxTextLength here, and the closing NUL is then written at that
        // index, so the buffer needs one byte beyond the limit.
        if (length_ >= uint32_t(DataMatrixDecoder::kMaxTextLength)) {
            if (!overflowLogged_)
                DM_MESSAGE_LOG("ERROR", "Decoded text longer than %d bytes.\n", DataMatrixDecoder::kMaxTextLength);
            overflowLogged_ = true;
            return false;
        }
        text_[length_++] = char(byte & 0xFF);
        return true;
    }
    bool putText(const char* s) {
        for (; *s; ++s)
            if (!put(uint8_t(*s))) return false;
        return true;
    }
    // Always gives two digits, so codeword 135 stands for the value 5 and appends "05".
    bool putDigits(int value) { return put('0' + value / 10) && put('0' + value % 10); }

    // A codeword read as ASCII where a scheme ends in the middle of its unit:
    // a byte or a digit pair; anything else gives nothing.
    bool putAsciiTail(int c) {
        if (c >= 1 && c <= 128) return put(c - 1);
        if (c >= 130 && c <= 229) return putDigits(c - 130);
        // Covers pads, latches and unlatches, which succeed without adding text.
        return true;
    }

    int ascii(Scheme& scheme) {
        while (i_ < d_) {
            const int c = c_[i_];
            bool ok = true;
            if (c >= 1 && c <= 128) {
                // Codeword 66 gives 'A' (65). Codeword 1 gives a zero byte, which put() drops.
                ok = put(c - 1);
                ++i_;
            } else if (c == 129) {  // pad: end of the message
                // Codewords after the first pad are filler, so the message stops here even though
                // i_ has not reached d_.
                scheme = kEnd;
                return kDataMatrixOk;
            } else if (c >= 130 && c <= 229) {
                ok = putDigits(c - 130);
                ++i_;
            } else if (c == 230 || c == 231 || c == 238 || c == 239 || c == 240) {  // latches
                // Steps past the latch first, so that the new handler starts on its own first
                // codeword.
                ++i_;
                scheme = c == 230 ? kC40 : c == 231 ? kBase256 : c == 238 ? kX12 : c == 239 ? kText : kEdifact;
                return kDataMatrixOk;
            } else if (c == 232) {  // FNC1
                // A space separates the marker from text already present: "AB" becomes "AB FNC1 ",
                // while a leading FNC1 gives just "FNC1 ".
                ok = (length_ == 0 || put(' ')) && putText("FNC1 ");
                ++i_;
            } else if (c == 233) {  // structured append: sequence indicator and two file codewords
                if (i_ + 3 >= d_) return fail();
                const int s = c_[i_ + 1];
                // The low four bits hold 17 minus the number of symbols, so 13 there means four.
                // The values are only logged; neither the text nor the decoder state keeps them.
                DM_MESSAGE_LOG("INFO", "structured append %d of %d,  file: %d\n", s >> 4, 17 - (s & 15),
                          256 * c_[i_ + 2] + c_[i_ + 3]);
                i_ += 4;
            } else if (c == 234) {  // reader programming: nothing to read
                ++i_;
            } else if (c == 235) {  // upper shift
                if (i_ + 1 >= d_) return fail();
                // The next codeword is an ASCII value plus one, raised by 128: codeword 66 gives
                // 66 + 127 = 193.
                ok = put((c_[i_ + 1] + 127) & 0xFF);
                i_ += 2;
            } else if (c == 236 || c == 237) {  // macros, only as the first codeword
                if (i_ != 0) return fail();
                ok = putText(c == 236 ? "05M " : "06M ");
                ++i_;
            } else if (c == 241) {
                const int r = eciDesignator();
                if (r != kDataMatrixOk) return r;
            } else {
                return illegal("Illegal codewords in ASCII mode.\n");
            }
            if (!ok) return fail();
        }
        return kDataMatrixOk;
    }

    // ECI: the designator's number takes effect for the bytes that follow.
    int eciDesignator() {
        if (i_ + 1 >= d_) return fail();
        const int g1 = c_[i_ + 1];
        int need = 2;
        if (g1 >= 128 && g1 <= 191)
            need = 3;
        else if (g1 >= 192 && g1 <= 207)
            need = 4;
        if (i_ + need > d_) return fail();
        // Codewords that are absent from a shorter form default to 1, so the zero test below
        // applies only to those present.
        const int g2 = need > 2 ? c_[i_ + 2] : 1, g3 = need > 3 ? c_[i_ + 3] : 1;
        i_ += need;
        // Such a designator is skipped without failing, and i_ has already moved past it.
        if (g1 == 0 || g1 >= 208 || g2 == 0 || g3 == 0) return kDataMatrixOk;  // no designator number
        uint32_t value;
        // The three forms continue each other: 127 gives 126, the pair 128, 1 gives 127, the pair
        // 191, 254 gives 63 * 254 + 253 + 127 = 16382, and 192, 1, 1 gives 16383.
        if (need == 2)
            value = uint32_t(g1 - 1);
        else if (need == 3)
            value = uint32_t((g1 - 128) * 254 + (g2 - 1) + 127);
        else
            value = uint32_t((g1 - 192) * 64516 + (g2 - 1) * 254 + (g3 - 1) + 16383);
        // After several designators the state holds the last one; the segments keep the number
        // that applies to each stretch of text.
        state_.eci = value;
        // No text was written since the last designator, so the new number replaces it. This keeps
        // the start offsets strictly increasing.
        if (segmentCount_ > 0 && segments_[segmentCount_ - 1].start == length_)
            segments_[segmentCount_ - 1].eci = value;
        else if (segmentCount_ < kMaxEciSegments)
            segments_[segmentCount_++] = {length_, value};
        else
            return illegal("Too many ECI designators.\n");
        return kDataMatrixOk;
    }

    // C40, Text and X12: three values in each pair of codewords.
    int triples(Scheme& scheme) {
        const Scheme set = scheme;
        shift_ = 0;  // shifts do not carry over from an earlier latch
        upperShift_ = false;
        while (i_ < d_) {
            if (c_[i_] == 254) {  // unlatch
                ++i_;
                scheme = kAscii;
                return kDataMatrixOk;
            }
            if (i_ + 1 == d_) {  // a last single codeword is ASCII
                if (!putAsciiTail(c_[i_])) return fail();
                ++i_;
                scheme = kEnd;
                return kDataMatrixOk;
            }
            // The three values are packed as 1600 * a + 40 * b + c + 1. Codewords 89, 233 give v =
            // 23016 and the values 14, 15, 16, which are "ABC" in C40.
            const int v = 256 * c_[i_] + c_[i_ + 1] - 1;
            i_ += 2;
            // Only a pair of zero codewords gets here, as it gives v = -1.
            if (v < 0) return illegal("Illegal codewords in TEXT/C40 mode.\n");
            const int values[3] = {v / 1600, (v / 40) % 40, v % 40};
            for (int value : values) {
                const int r = tripleValue(set, value);
                if (r != kDataMatrixOk) return r;
            }
        }
        return kDataMatrixOk;
    }

    // An upper shift waits for the next character emitted here, even if a set shift comes between.
    // Values 1, 30 and 14 in C40 give 'A' + 128 = 193.
    bool emitShifted(int byte) {
        if (upperShift_) {
            byte = (byte + 128) & 0xFF;
            upperShift_ = false;
        }
        return put(byte);
    }

    int tripleValue(Scheme set, int v) {
        // Taken and cleared at once, so a set shift holds for exactly one value.
        const int shift = shift_;
        shift_ = 0;
        bool ok = true;
        if (shift == 0) {
            if (v == 3)
                ok = emitShifted(' ');
            else if (v >= 4 && v <= 13)
                ok = emitShifted('0' + v - 4);
            else if (v >= 14 && v <= 39)
                ok = emitShifted((set == kText ? 'a' : 'A') + v - 14);
            else if (v <= 2) {
                // X12 has no shift sets, so values 0, 1 and 2 are the characters carriage return,
                // '*' and '>'. In C40 and Text they select shift 1, 2 or 3 for the next value.
                if (set == kX12)
                    ok = emitShifted(v == 0 ? 13 : v == 1 ? '*' : '>');
                else
                    shift_ = v + 1;
            }
        } else if (shift == 1) {
            if (v > 31) return illegal("Illegal codewords in TEXT/C40 mode.\n");
            ok = emitShifted(v);
        } else if (shift == 2) {
            // The punctuation between the digit and letter ranges comes in three runs: 33 to 47,
            // 58 to 64 and 91 to 95. Values with no branch here add nothing.
            if (v <= 14)
                ok = emitShifted(33 + v);
            else if (v <= 21)
                ok = emitShifted(58 + v - 15);
            else if (v <= 26)
                ok = emitShifted(91 + v - 22);
            else if (v == 27)
                ok = putText("FNC1 ");
            else if (v == 30)
                upperShift_ = true;
        } else {
            // Letters here have the opposite case to the basic set, so lower case in C40 and upper
            // case in Text. Values 27 to 31 give bytes 123 to 127.
            if (v == 0)
                ok = emitShifted(96);
            else if (v <= 26)
                ok = emitShifted((set == kText ? 'A' : 'a') + v - 1);
            else if (v <= 31)
                ok = emitShifted(123 + v - 27);
            else
                return illegal("Illegal codewords in TEXT/C40 mode.\n");
        }
        return ok ? kDataMatrixOk : fail();
    }

    // EDIFACT: four 6-bit values in each three codewords.
    int edifact(Scheme& scheme) {
        while (i_ < d_) {
            if (d_ - i_ < 3) {  // the last one or two codewords are ASCII
                for (; i_ < d_; ++i_)
                    if (!putAsciiTail(c_[i_])) return fail();
                scheme = kEnd;
                return kDataMatrixOk;
            }
            const uint32_t bits = uint32_t(c_[i_]) << 16 | uint32_t(c_[i_ + 1]) << 8 | c_[i_ + 2];
            for (int k = 0; k < 4; ++k) {
                const int v = int(bits >> (18 - 6 * k)) & 63;
                if (v == 31) {
                    // Unlatch: the rest of its codeword is padding, and ASCII
                    // resumes at the next codeword (after 6, 12 or 18 bits).
                    i_ += (6 * (k + 1) + 7) / 8;
                    scheme = kAscii;
                    return kDataMatrixOk;
                }
                // Values below 31 stand for 64 to 94 and values from 32 up for themselves: 1 gives
                // 'A' and 48 gives '0'.
                if (!put(v < 31 ? v + 64 : v)) return fail();
            }
            i_ += 3;
        }
        return kDataMatrixOk;
    }

    // Base 256 codeword at 0-based position i, unrandomised.
    int unrandomised(int i) const { return (c_[i] - 1 - (149 * (i + 1)) % 255) & 0xFF; }

    // The field carries its own length and has no unlatch codeword, so ASCII is set as the next
    // scheme before anything else and holds on each return path.
    int base256(Scheme& scheme) {
        scheme = kAscii;
        if (i_ >= d_) return kDataMatrixOk;
        // The randomising depends on the position among all data codewords, not within the field.
        // Codeword 47 at index 1 gives 47 - 1 - (298 % 255 = 43) = 3, a field of three bytes.
        const int d1 = unrandomised(i_++);
        int length;
        if (d1 == 0) {
            // A length of zero means that the field fills the rest of the symbol.
            length = d_ - i_;
        } else if (d1 < 250) {
            length = d1;
        } else {
            if (i_ >= d_) return kDataMatrixOk;
            // Longer fields use two length codewords: 250 followed by 5 gives 250 * 1 + 5 = 255
            // bytes.
            length = 250 * (d1 - 249) + unrandomised(i_++);
        }
        // A length beyond the remaining codewords is cut to what is there and not treated as an
        // error.
        if (length > d_ - i_) length = d_ - i_;
        for (int k = 0; k < length; ++k)
            if (!put(unrandomised(i_++))) return fail();
        return kDataMatrixOk;
    }

    // Re-reads the bytes after an ISO-8859-1 or Shift JIS designator as UTF-8.
    int applyEci() {
        // Without a designator that needs conversion, the bytes stay as they were read and no copy
        // is made.
        bool convert = false;
        for (int s = 0; s < segmentCount_; ++s)
            if (segments_[s].eci == kEciLatin1 || segments_[s].eci == kEciShiftJis) convert = true;
        if (!convert) return kDataMatrixOk;
        // The result is written over text_ and UTF-8 can be longer than its source, so the source
        // bytes have to be read from a copy.
        std::unique_ptr<char[]> raw(new (std::nothrow) char[length_ + 1]);
        if (!raw) return illegal("Out of memory for the ECI text.\n");
        std::memcpy(raw.get(), text_, length_);
        const uint32_t rawLength = length_;
        length_ = 0;
        uint32_t from = 0;
        // There is one stretch more than there are segments, since pass 0 covers the text before
        // the first designator. Starts 3 and 7 in a 10-byte text give the stretches 0 to 3, 3 to 7
        // and 7 to 10.
        for (int s = 0; s <= segmentCount_; ++s) {
            const uint32_t end = s < segmentCount_ ? segments_[s].start : rawLength;
            const uint32_t eci = s > 0 ? segments_[s - 1].eci : DataMatrixDecoder::kNoEci;
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(raw.get()) + from;
            const uint32_t count = end - from;
            from = end;
            if (count == 0) continue;
            // Text under another designator, or under none, is copied unchanged.
            if (eci != kEciLatin1 && eci != kEciShiftJis) {
                for (uint32_t k = 0; k < count; ++k)
                    if (!put(bytes[k])) return fail();
                continue;
            }
            // Goes into the codec as the bytes left in the buffer and is added to length_
            // afterwards as the bytes written.
            uint32_t room = uint32_t(DataMatrixDecoder::kTextBytes) - length_;
            bool ok;
            if (eci == kEciLatin1) {
                QrLatin1ModeCodec codec;
                ok = codec.decode(bytes, count, text_ + length_, room);
            } else {
                QrShiftJisModeCodec codec;
                ok = codec.decode(bytes, count, text_ + length_, room);
            }
            if (!ok) {
                DM_MESSAGE_LOG("ERROR", "Text does not fit or does not decode in the character set of ECI %u.\n", eci);
                length_ = 0;
                return fail();
            }
            length_ += room;
        }
        text_[length_] = '\0';
        return kDataMatrixOk;
    }

    DataMatrixDecoder& state_;
    char* text_;
    const uint8_t* c_;
    const int d_;
    // Index of the next unread codeword. base256() also derives the randomising position from it,
    // so it must count from the start of the data.
    int i_ = 0;
    uint32_t length_ = 0;
    int shift_ = 0;  // pending C40/Text shift set, 0 = none
    bool upperShift_ = false;
    bool overflowLogged_ = false;
    EciSegment segments_[kMaxEciSegments];
    int segmentCount_ = 0;
};

}  // namespace

DataMatrixDecoder::DataMatrixDecoder() : type(0), versionIndex(255), eci(kNoEci), text{}, rsCodec(1) {}

// Expects corrected data codewords and a version index already set, which determines how many are
// read. The text and ECI number are cleared before the checks, so a failure does not leave those
// of an earlier symbol.
int DataMatrixDecoder::dataToMessage(const uint8_t* data) {
    text[0] = '\0';
    eci = kNoEci;
    if (!isValidDataMatrixVersion(versionIndex)) return kDataMatrixBadData;
    const int count = DataMatrixSymbolAttributes[versionIndex].dataCodewords;
    if (count > 0 && !data) return kDataMatrixBadData;
    MessageReader reader(*this, data, count);
    return reader.run();
}

// The buffer must hold the data and error-correction codewords together, data first. A codeword
// count that differs from the size table's total is reported as false, even though the buffer may
// have been written.
bool readPlacementCodewords(const DataMatrixDecoder& state, const qor::matrix<uint8_t>& matrix, uint8_t* codewords) {
    if (!codewords || !isValidDataMatrixVersion(state.versionIndex)) return false;
    const DataMatrixSymbolAttribute& size = DataMatrixSymbolAttributes[state.versionIndex];
    if (size.kind != kDataMatrixEcc200 || matrix.rows != size.rows || matrix.cols != size.columns || !matrix.data)
        return false;
    const int expected = size.dataCodewords + size.eccCodewords;
    PlacementReader reader(matrix, size, codewords, expected);
    return reader.read() == expected;
}

namespace {

// Gathers the blocks (data i in block i mod B; error correction j in block
// (j + eccShift) mod B), corrects them in runs of equal length and scatters
// them back on success.
bool correctInterleaved(ReedSolomonCodec& rs, uint8_t* data, uint8_t* ecc, int dataCount, int eccCount, int blocks,
                        int eccShift) {
    // Each block has e error-correction codewords and can have up to half as many wrong codewords
    // corrected.
    const int e = eccCount / blocks, t = eccCount / (2 * blocks);
    alignas(64) uint8_t gatheredData[DataMatrixDecoder::kCodewordBytes];
    alignas(64) uint8_t gatheredEcc[DataMatrixDecoder::kCodewordBytes];
    // Rounds up, so earlier blocks take the surplus: 1,558 codewords over ten blocks give 156 each
    // to blocks 0 to 7 and 155 to blocks 8 and 9.
    auto dataLength = [&](int b) { return (dataCount - b + blocks - 1) / blocks; };
    int offset = 0;
    for (int b = 0; b < blocks; ++b) {
        const int n = dataLength(b);
        for (int k = 0; k < n; ++k) gatheredData[offset + k] = data[b + k * blocks];
        offset += n;
    }
    for (int j = 0; j < eccCount; ++j) {
        const int b = (j + eccShift) % blocks;
        // Blocks before eccShift get their first codeword one round later, hence the subtraction.
        // With ten blocks and a shift of 8, j = 0 is codeword 0 of block 8, and j = 2 is codeword
        // 10 / 10 - 1 = 0 of block 0.
        gatheredEcc[b * e + (j + eccShift) / blocks - (b < eccShift ? 1 : 0)] = ecc[j];
    }
    int first = 0, dataOffset = 0;
    // One codec call takes blocks of a single length, so 144 x 144 needs two calls, for eight
    // blocks and then for two.
    while (first < blocks) {
        const int n = dataLength(first);
        int last = first + 1;
        while (last < blocks && dataLength(last) == n) ++last;
        const int m = last - first;
        // Failing before the scatter leaves the caller's codewords untouched, which
        // correctCodewordBlocks() relies on when it tries a second layout.
        if (!rs.decodeRSBlocks(gatheredData + dataOffset, gatheredEcc + first * e, m * (n + e), m * e, m, t))
            return false;
        dataOffset += m * n;
        first = last;
    }
    // Must use the same index formulas as the gathering above, or corrected codewords would land
    // in the wrong places.
    offset = 0;
    for (int b = 0; b < blocks; ++b) {
        const int n = dataLength(b);
        for (int k = 0; k < n; ++k) data[b + k * blocks] = gatheredData[offset + k];
        offset += n;
    }
    for (int j = 0; j < eccCount; ++j) {
        const int b = (j + eccShift) % blocks;
        ecc[j] = gatheredEcc[b * e + (j + eccShift) / blocks - (b < eccShift ? 1 : 0)];
    }
    return true;
}

}  // namespace

bool correctCodewordBlocks(DataMatrixDecoder& state, uint8_t* data, uint8_t* errorCorrection) {
    if (!data || !errorCorrection || !isValidDataMatrixVersion(state.versionIndex)) return false;
    const DataMatrixSymbolAttribute& size = DataMatrixSymbolAttributes[state.versionIndex];
    const int blocks = size.blocks, dataCount = size.dataCodewords, eccCount = size.eccCodewords;
    // The gathering gives each block the same number of error-correction codewords, so they must
    // divide evenly.
    if (blocks < 1 || eccCount % blocks != 0) return false;
    // A single block is already contiguous and is corrected directly in the caller's buffers.
    if (blocks == 1)
        return state.rsCodec.decodeRSBlocks(data, errorCorrection, dataCount + eccCount, eccCount, 1,
                                            eccCount / 2);
    // The interleaving runs on through the error-correction codewords: when
    // the data codewords do not fill the last round (144 x 144: 1,558 over ten
    // blocks), the first error-correction codeword belongs to the block after
    // the last data codeword's. Symbols that restart the round at block 0 for
    // the error correction (as some encoders write 144 x 144) are read too.
    const int shift = dataCount % blocks;
    if (correctInterleaved(state.rsCodec, data, errorCorrection, dataCount, eccCount, blocks, shift)) return true;
    // With a shift of 0 both layouts are the same, so a second attempt could not give another
    // result.
    return shift != 0 && correctInterleaved(state.rsCodec, data, errorCorrection, dataCount, eccCount, blocks, 0);
}

int decodeDataMatrix(DataMatrixDecoder& state, const qor::matrix<uint8_t>& matrix, uint32_t versionIndex) {
    state.text[0] = '\0';
    state.type = 0;
    // Widened before multiplying, so large dimensions cannot overflow ahead of the range check.
    const int64_t cells = int64_t(matrix.rows) * matrix.cols;
    if (!matrix.data || matrix.rows <= 0 || matrix.cols <= 0 || cells < kMinCells || cells > kMaxCells)
        return kDataMatrixBadMatrix;
    if (!isValidDataMatrixVersion(versionIndex)) return kDataMatrixBadVersion;
    // Holds the "no version" value until the matrix is known to match the size, so a mismatch does
    // not leave an earlier symbol's version behind.
    state.versionIndex = 255;
    const DataMatrixSymbolAttribute& size = DataMatrixSymbolAttributes[versionIndex];
    if (matrix.cols != size.columns || matrix.rows != size.rows || size.kind != kDataMatrixEcc200)
        return kDataMatrixBadVersion;
    state.versionIndex = uint8_t(versionIndex);
    alignas(64) uint8_t codewords[DataMatrixDecoder::kCodewordBytes];
    if (!readPlacementCodewords(state, matrix, codewords)) return kDataMatrixBadMatrix;
    // The error-correction codewords follow the data in the same buffer, and both parts are
    // corrected in place before the text is read.
    if (!correctCodewordBlocks(state, codewords, codewords + size.dataCodewords)) return kDataMatrixReedSolomonFailed;
    const int r = state.dataToMessage(codewords);
    if (r != kDataMatrixOk) return r;
    // Set last, so a type of 0 marks a failed decode even when the text holds a partial message.
    state.type = kBarcodeDataMatrix;
    return kDataMatrixOk;
}
