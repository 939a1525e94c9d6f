// Code 128 text encoder: the cheapest sequence of symbol values for a byte text.
//
// The code sets A, B and C, the SHIFT characters and the FNC4 prefixes and
// latches are chosen by a shortest path through nine encoder states, one layer
// per text character, so that the symbol has the fewest symbol characters and,
// among those, the fewest code-set and mode changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qor/containers.h"

// Encoder states; the numbering is the tie-break of every minimum.
enum Code128EncoderState : uint8_t {
    kCode128A = 0,         // code set A, extended mode off
    kCode128B = 1,         // code set B, extended mode off
    kCode128C = 2,         // code set C, no digit waiting
    kCode128CHalf = 3,     // code set C, the first digit of a pair waiting
    kCode128ExtA = 4,      // code set A, extended mode latched
    kCode128ExtB = 5,      // code set B, extended mode latched
    kCode128ExtC = 6,      // code set C, extended mode latched
    kCode128ExtCHalf = 7,  // as ExtC, a digit waiting
    kCode128End = 8,       // after the end of the text
    kCode128StateCount = 9
};

// Code sets as numbered by the encoder and the codec.
enum Code128CodeSet : uint8_t { kCodeSetA = 0, kCodeSetB = 1, kCodeSetC = 2 };

// Symbol values with a role.
enum Code128Value : uint8_t {
    kCode128Fnc3 = 96,
    kCode128Fnc2 = 97,
    kCode128Shift = 98,
    kCode128CodeC = 99,
    kCode128CodeB = 100,  // FNC4 in code set B
    kCode128CodeA = 101,  // FNC4 in code set A
    kCode128Fnc1 = 102,
    kCode128StartA = 103,
    kCode128StartB = 104,
    kCode128StartC = 105,
    kCode128Stop = 106
};

// Longest text the encoder takes; longer texts give no values.
constexpr size_t kCode128MaxTextLength = 65536;

// The start character and data values of the text (no check character, no
// stop). Returns their count; when out is not null, copies min(count, capacity)
// values into it. An empty, overlong or unencodable text gives 0.
size_t encodeCode128(const uint8_t* text, size_t length, uint8_t* out, size_t capacity);

// The state after each character on the cheapest path. False when the text is
// empty or memory runs out.
bool chooseCode128States(const uint8_t* text, size_t length, qor::vector<uint8_t>& states);

// The values along a state path. False (values empty) when the text is empty,
// the lengths differ, or the path does not fit the text.
bool emitCode128Values(const uint8_t* text, size_t length, const qor::vector<uint8_t>& states,
                       qor::vector<uint8_t>& values);

// Appends the values of the character at index in the given code set and mode
// bits and advances the index (by 2 for a digit pair in code set C). False when
// the character cannot be written there.
bool appendCode128Char(size_t& index, const uint8_t* text, size_t length, qor::vector<uint8_t>& values,
                       uint8_t codeSet, uint8_t modeBits);

// Cost of one step: symbol values written and code-set or mode changes.
struct Code128Cost {
    uint32_t symbols;
    uint32_t changes;
};

// The impossible-step marker, outside the range any real cost reaches.
constexpr uint32_t kCode128Impossible = 0xFFFFFFFFu;

// Fills the cost tables (done once, on first use).
void initCode128Costs();
