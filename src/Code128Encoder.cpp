/*
 * Turns a byte text into Code 128 symbol values in two passes. chooseCode128States runs a shortest
 * path over per-class cost tables and walks back to one encoder state per byte, then
 * emitCode128Values replays those states and writes start, latch, shift and data values through
 * appendCode128Char. encodeCode128 chains the two and copies the result out. The tables live in
 * gCosts, filled once behind costs(), and their counts have to agree with what the second pass
 * writes.
 */
#include "Code128Encoder.h"

#include <mutex>

#include "qor/Logger.h"

namespace {

enum CharClass { kControl, kLower, kDigit, kShared, kExtControl, kExtShared, kExtLower, kClassCount };

// The value fields are data values once FNC4 has been dealt with: byte 225 is 97 + 128, so valueB
// is 97 - 32 = 65, the same as for byte 97, and only bit 4 of classBits tells them apart.
struct ClassInfo {
    int cls;
    uint8_t classBits;  // 1: in code set A, 2: in code set B, 4: extended
    int valueA;         // -1 when code set A lacks it
    int valueB;
};

// The order of the tests matters: digits are taken out before the c < 96 test, which would
// otherwise class them as shared and deny them the code set C steps.
ClassInfo classify(uint8_t c) {
    if (c < 32) return {kControl, 1, c + 64, -1};
    if (c >= 96 && c < 128) return {kLower, 2, -1, c - 32};
    if (c >= 48 && c <= 57) return {kDigit, 3, c - 32, c - 32};
    if (c < 96) return {kShared, 3, c - 32, c - 32};
    int b = c - 128;
    if (c < 160) return {kExtControl, 5, b + 64, -1};
    if (c < 224) return {kExtShared, 7, b - 32, b - 32};
    return {kExtLower, 6, -1, b - 32};
}

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Code set and mode bits of each state (End has neither).
const uint8_t kStateCodeSet[kCode128StateCount] = {kCodeSetA, kCodeSetB, kCodeSetC, kCodeSetC, kCodeSetA,
                                                   kCodeSetB, kCodeSetC, kCodeSetC, 0};
// Uses the bit layout of ClassInfo::classBits, so the two can be masked against each other: the
// low bits name the code set that needs no SHIFT, bit 4 is the extended latch. Code set C states
// have no low bits.
const uint8_t kStateMode[kCode128StateCount] = {1, 2, 0, 0, 5, 6, 4, 4, 0};

// Indexed [from][to]: the cost of writing one character of a class while moving between two
// states, latches included.
typedef Code128Cost CostTable[kCode128StateCount][kCode128StateCount];

// The finite cells {symbols, changes}. The classes other than digits only lead
// from A, B, C, ExtA, ExtB and ExtC to A, B, ExtA and ExtB.
const uint8_t kRowStates[6] = {kCode128A, kCode128B, kCode128C, kCode128ExtA, kCode128ExtB, kCode128ExtC};
const uint8_t kColStates[4] = {kCode128A, kCode128B, kCode128ExtA, kCode128ExtB};

// Indexed [class][row][column]. Each count is what emitCode128Values writes for the step. Control
// from A to ExtB is {6, 2}: two FNC4 to latch, CODE B, one FNC4 to leave extended mode for this
// byte, SHIFT and the character. A change to the emitter's output needs the same change here, or
// the path is no longer the cheapest.
const uint8_t kFourColumnCells[6][6][4][2] = {
    // control (0 to 31)
    {{{1, 0}, {3, 1}, {4, 1}, {6, 2}},
     {{2, 1}, {2, 0}, {5, 2}, {5, 1}},
     {{2, 1}, {3, 1}, {5, 2}, {6, 2}},
     {{3, 1}, {5, 2}, {2, 0}, {4, 1}},
     {{4, 2}, {4, 1}, {3, 1}, {3, 0}},
     {{4, 2}, {5, 2}, {3, 1}, {4, 1}}},
    // lower (96 to 127)
    {{{2, 0}, {2, 1}, {5, 1}, {5, 2}},
     {{3, 1}, {1, 0}, {6, 2}, {4, 1}},
     {{3, 1}, {2, 1}, {6, 2}, {5, 2}},
     {{4, 1}, {4, 2}, {3, 0}, {3, 1}},
     {{5, 2}, {3, 1}, {4, 1}, {2, 0}},
     {{5, 2}, {4, 2}, {4, 1}, {3, 1}}},
    // shared (32 to 95 except digits)
    {{{1, 0}, {2, 1}, {4, 1}, {5, 2}},
     {{2, 1}, {1, 0}, {5, 2}, {4, 1}},
     {{2, 1}, {2, 1}, {5, 2}, {5, 2}},
     {{3, 1}, {4, 2}, {2, 0}, {3, 1}},
     {{4, 2}, {3, 1}, {3, 1}, {2, 0}},
     {{4, 2}, {4, 2}, {3, 1}, {3, 1}}},
    // extended control (128 to 159)
    {{{2, 0}, {4, 1}, {3, 1}, {5, 2}},
     {{3, 1}, {3, 0}, {4, 2}, {4, 1}},
     {{3, 1}, {4, 1}, {4, 2}, {5, 2}},
     {{4, 1}, {6, 2}, {1, 0}, {3, 1}},
     {{5, 2}, {5, 1}, {2, 1}, {2, 0}},
     {{5, 2}, {6, 2}, {2, 1}, {3, 1}}},
    // extended shared (160 to 223)
    {{{2, 0}, {3, 1}, {3, 1}, {4, 2}},
     {{3, 1}, {2, 0}, {4, 2}, {3, 1}},
     {{3, 1}, {3, 1}, {4, 2}, {4, 2}},
     {{4, 1}, {5, 2}, {1, 0}, {2, 1}},
     {{5, 2}, {4, 1}, {2, 1}, {1, 0}},
     {{5, 2}, {5, 2}, {2, 1}, {2, 1}}},
    // extended lower (224 to 255)
    {{{3, 0}, {3, 1}, {4, 1}, {4, 2}},
     {{4, 1}, {2, 0}, {5, 2}, {3, 1}},
     {{4, 1}, {3, 1}, {5, 2}, {4, 2}},
     {{5, 1}, {5, 2}, {2, 0}, {2, 1}},
     {{6, 2}, {4, 1}, {3, 1}, {1, 0}},
     {{6, 2}, {5, 2}, {3, 1}, {2, 1}}},
};
// The class of each block above, in block order. It is needed because kDigit sits in the middle of
// CharClass and has its own table.
const int kFourColumnClass[6] = {kControl, kLower, kShared, kExtControl, kExtShared, kExtLower};

// Digits: rows and columns A, B, C, CHalf, ExtA, ExtB, ExtC, ExtCHalf; 255 is impossible.
const uint8_t kDigitCells[8][8][2] = {
    {{1, 0}, {2, 1}, {255, 0}, {1, 1}, {4, 1}, {5, 2}, {255, 0}, {3, 2}},
    {{2, 1}, {1, 0}, {255, 0}, {1, 1}, {5, 2}, {4, 1}, {255, 0}, {3, 2}},
    {{2, 1}, {2, 1}, {255, 0}, {0, 0}, {5, 2}, {5, 2}, {255, 0}, {255, 0}},
    {{255, 0}, {255, 0}, {1, 0}, {255, 0}, {255, 0}, {255, 0}, {255, 0}, {255, 0}},
    {{3, 1}, {4, 2}, {255, 0}, {3, 1}, {2, 0}, {3, 1}, {255, 0}, {1, 1}},
    {{4, 2}, {3, 1}, {255, 0}, {3, 1}, {3, 1}, {2, 0}, {255, 0}, {1, 1}},
    {{4, 2}, {4, 2}, {255, 0}, {255, 0}, {3, 1}, {3, 1}, {255, 0}, {0, 0}},
    {{255, 0}, {255, 0}, {255, 0}, {255, 0}, {255, 0}, {255, 0}, {1, 0}, {255, 0}},
};

struct Costs {
    CostTable classes[kClassCount];
    CostTable end;
    Code128Cost initial[kCode128StateCount];
};

Costs gCosts;

const Code128Cost kImpossibleCost = {kCode128Impossible, 0};

void fillImpossible(CostTable& t) {
    for (auto& row : t)
        for (auto& cell : row) cell = kImpossibleCost;
}

// Every read of the tables goes through here, so a first call from several threads fills them once
// and the others wait until they are complete.
const Costs& costs() {
    static std::once_flag once;
    std::call_once(once, initCode128Costs);
    return gCosts;
}

// Impossible has to be absorbing: 0xFFFFFFFF + 1 would wrap to 0 and make a forbidden step look
// like the cheapest.
Code128Cost add(Code128Cost a, Code128Cost b) {
    Code128Cost s;
    s.symbols = (a.symbols == kCode128Impossible || b.symbols == kCode128Impossible) ? kCode128Impossible
                                                                                     : a.symbols + b.symbols;
    s.changes = a.changes + b.changes;
    return s;
}

// Symbols decide first, changes only break a tie. For "123", staying in code set A costs {4, 0}
// and code set C followed by A costs {4, 1}, so the text stays in A.
bool better(Code128Cost p, Code128Cost q) {
    return p.symbols < q.symbols || (p.symbols == q.symbols && p.changes < q.changes);
}

bool sameCost(Code128Cost p, Code128Cost q) { return p.symbols == q.symbols && p.changes == q.changes; }

const CostTable& tableOf(uint8_t c) { return costs().classes[classify(c).cls]; }

// One layer of the path: out[j] = min over i of in[i] + t[i][j], ties to the lowest i.
void relax(const Code128Cost* in, const CostTable& t, Code128Cost* out) {
    // in and out must be different layers, since all of in is read again for each j after earlier
    // out cells have been written.
    for (int j = 0; j < kCode128StateCount; ++j) {
        Code128Cost best = add(in[0], t[0][j]);
        for (int i = 1; i < kCode128StateCount; ++i) {
            Code128Cost c = add(in[i], t[i][j]);
            if (better(c, best)) best = c;
        }
        out[j] = best;
    }
}

bool push(qor::vector<uint8_t>& values, uint8_t v) {
    // The caller reserves room for the worst case; stay inside it.
    if (values.length >= values.capacity) return false;
    values.data[values.length++] = v;
    return true;
}

// Any set other than A is answered as B, so callers rule out code set C, which has no FNC4, before
// asking.
uint8_t fnc4Of(uint8_t codeSet) { return codeSet == kCodeSetA ? kCode128CodeA : kCode128CodeB; }

}  // namespace

// Everything starts as impossible, so only listed steps are open; a letter after a waiting digit,
// for example, has no way out of kCode128CHalf. There is no locking here, costs() provides it.
void initCode128Costs() {
    for (auto& t : gCosts.classes) fillImpossible(t);
    for (int k = 0; k < 6; ++k) {
        CostTable& t = gCosts.classes[kFourColumnClass[k]];
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 4; ++c)
                t[kRowStates[r]][kColStates[c]] = {kFourColumnCells[k][r][c][0], kFourColumnCells[k][r][c][1]};
    }
    CostTable& digits = gCosts.classes[kDigit];
    // A digit pair is paid for on its second digit: C to CHalf costs 0 and CHalf to C costs 1. The
    // byte marker 255 is skipped so that those cells keep the 32-bit impossible cost.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (kDigitCells[r][c][0] != 255) digits[r][c] = {kDigitCells[r][c][0], kDigitCells[r][c][1]};
    fillImpossible(gCosts.end);
    const uint8_t enders[6] = {kCode128A, kCode128B, kCode128C, kCode128ExtA, kCode128ExtB, kCode128ExtC};
    // The two half states are left out, so a path cannot end with an unpaired digit in code set C.
    for (uint8_t s : enders) gCosts.end[s][kCode128End] = {0, 0};
    for (auto& c : gCosts.initial) c = kImpossibleCost;
    gCosts.initial[kCode128A] = gCosts.initial[kCode128B] = gCosts.initial[kCode128C] = {1, 0};
    // A start character and two FNC4. ExtC is priced too, although emitCode128Values refuses to
    // begin there: for digits followed by extended text, beginning in C and latching later costs
    // the same, and the tie goes to C for its lower number.
    gCosts.initial[kCode128ExtA] = gCosts.initial[kCode128ExtB] = gCosts.initial[kCode128ExtC] = {3, 1};
}

bool chooseCode128States(const uint8_t* text, size_t length, qor::vector<uint8_t>& states) {
    states.clear();
    if (!text || length == 0 || length > kCode128MaxTextLength) return false;
    const Costs& tables = costs();
    // The length limit keeps (n + 1) * 9 at 589833 cells or fewer, well inside int32_t.
    const int32_t n = int32_t(length);
    // history[k]: the best cost of each state after character k; history[n]: after the end.
    qor::vector<Code128Cost> history;
    if (!history.resize((n + 1) * kCode128StateCount)) return false;
    // The initial costs stand in for the layer before the first character, so row 0 already
    // includes writing text[0].
    relax(tables.initial, tableOf(text[0]), &history[0]);
    for (int32_t k = 1; k < n; ++k)
        relax(&history[(k - 1) * kCode128StateCount], tableOf(text[k]), &history[k * kCode128StateCount]);
    relax(&history[(n - 1) * kCode128StateCount], tables.end, &history[n * kCode128StateCount]);

    const Code128Cost* last = &history[n * kCode128StateCount];
    int j = 0;
    for (int i = 1; i < kCode128StateCount; ++i)
        if (better(last[i], last[j])) j = i;
    if (last[j].symbols == kCode128Impossible) return false;

    if (!states.resize(n)) return false;
    // Predecessors are not stored; each is found again as the first state whose cost plus step
    // equals the target, in the same ascending order as relax. For "12" the best costs run CHalf
    // {1, 0}, C {2, 0}, End {2, 0}, which gives the states CHalf, C.
    for (int32_t k = n; k >= 1; --k) {
        const CostTable& t = k == n ? tables.end : tableOf(text[k]);
        const Code128Cost* before = &history[(k - 1) * kCode128StateCount];
        const Code128Cost target = history[k * kCode128StateCount + j];
        int found = -1;
        for (int i = 0; i < kCode128StateCount && found < 0; ++i) {
            Code128Cost c = add(before[i], t[i][j]);
            if (c.symbols != kCode128Impossible && sameCost(c, target)) found = i;
        }
        if (found < 0) {
            states.clear();
            return false;
        }
        states[k - 1] = uint8_t(found);
        j = found;
    }
    return true;
}

// On failure index stays put, but an FNC4 or SHIFT may already have been appended, so the caller
// has to discard values, as emitCode128Values does.
bool appendCode128Char(size_t& index, const uint8_t* text, size_t length, qor::vector<uint8_t>& values,
                       uint8_t codeSet, uint8_t modeBits) {
    if (index >= length) return false;
    uint8_t c = text[index];
    if (codeSet == kCodeSetC) {
        if (index + 1 >= length || !isDigit(c) || !isDigit(text[index + 1])) return false;
        if (!push(values, uint8_t(10 * (c - '0') + (text[index + 1] - '0')))) return false;
        index += 2;
        return true;
    }
    if (codeSet != kCodeSetA && codeSet != kCodeSetB) return false;
    ClassInfo info = classify(c);
    // A single FNC4 flips the extended mode for one character, so it is written both for an
    // extended byte outside the latch and for a plain byte inside it.
    if ((info.classBits & 4) != (modeBits & 4) && !push(values, fnc4Of(codeSet))) return false;
    uint8_t holder = codeSet;
    // The byte is not in the current set, so it is borrowed from the other one. Byte 225 in code
    // set A with the latch off gives 101, 98, 65: FNC4, SHIFT, then the code set B value.
    if ((modeBits & 3 & info.classBits) == 0) {
        if (!push(values, kCode128Shift)) return false;
        holder = codeSet == kCodeSetA ? kCodeSetB : kCodeSetA;
    }
    int v = holder == kCodeSetA ? info.valueA : info.valueB;
    // A negative value means that modeBits and codeSet disagree, such as code set A with mode 2
    // for a lowercase letter.
    if (v < 0 || !push(values, uint8_t(v))) return false;
    index += 1;
    return true;
}

bool emitCode128Values(const uint8_t* text, size_t length, const qor::vector<uint8_t>& states,
                       qor::vector<uint8_t>& values) {
    values.clear();
    if (!text || length == 0 || size_t(states.size()) != length || length > kCode128MaxTextLength) return false;
    // At most six values per character (the costliest cell) plus the start and a latch.
    if (!values.resize(int32_t(6 * length + 3))) return false;
    // Only the length goes back to zero; push depends on the capacity reserved by the resize.
    values.clear();
    auto fail = [&values]() {
        values.clear();
        return false;
    };
    uint8_t s = states[0];
    // Also keeps a state number from outside the enum from indexing past the two state tables.
    if (s >= kCode128End) return fail();
    uint8_t codeSet = kStateCodeSet[s];
    uint8_t mode = kStateMode[s];
    // Code set C has no FNC4, so the path cannot begin latched there.
    if (codeSet == kCodeSetC && (mode & 4)) return fail();
    // The start values follow the code set numbering, 103 for A to 105 for C. The pushes up to the
    // first character need no check, as at least nine places are reserved.
    push(values, uint8_t(kCode128StartA + codeSet));
    if (mode & 4) {
        push(values, fnc4Of(codeSet));
        push(values, fnc4Of(codeSet));
    }
    size_t index = 0;
    if (!appendCode128Char(index, text, length, values, codeSet, mode)) return fail();
    while (index < length) {
        // After a digit pair index has moved by two, so the second digit's state is skipped; the
        // pair is written under the half state of its first digit.
        s = states[int32_t(index)];
        if (s >= kCode128End) return fail();
        uint8_t newSet = kStateCodeSet[s];
        uint8_t newMode = kStateMode[s];
        bool extChanges = (mode & 4) != (newMode & 4);
        // The latch is written in whichever set has FNC4: before the code change when leaving A or
        // B, after it when leaving C. A to ExtC gives 101, 101, 99, while C to ExtA gives 99's
        // counterpart 101 first and then 101, 101.
        if (extChanges && codeSet != kCodeSetC && (!push(values, fnc4Of(codeSet)) || !push(values, fnc4Of(codeSet))))
            return fail();
        if (newSet != codeSet && !push(values, uint8_t(newSet == kCodeSetA   ? kCode128CodeA
                                                       : newSet == kCodeSetB ? kCode128CodeB
                                                                             : kCode128CodeC)))
            return fail();
        if (extChanges && codeSet == kCodeSetC) {
            if (newSet == kCodeSetC || !push(values, fnc4Of(newSet)) || !push(values, fnc4Of(newSet))) return fail();
        }
        codeSet = newSet;
        mode = newMode;
        if (!appendCode128Char(index, text, length, values, codeSet, mode)) return fail();
    }
    return true;
}

size_t encodeCode128(const uint8_t* text, size_t length, uint8_t* out, size_t capacity) {
    if (!text || length == 0) return 0;
    if (length > kCode128MaxTextLength) {
        QLOG_ERROR("Code 128 text of %zu bytes is too long\n", length);
        return 0;
    }
    qor::vector<uint8_t> states;
    qor::vector<uint8_t> values;
    if (!chooseCode128States(text, length, states) || !emitCode128Values(text, length, states, values)) {
        QLOG_ERROR("Code 128 text of %zu bytes could not be encoded\n", length);
        return 0;
    }
    size_t count = size_t(values.size());
    if (out) {
        size_t n = count < capacity ? count : capacity;
        for (size_t i = 0; i < n; ++i) out[i] = values[int32_t(i)];
    }
    // The full count is returned even when fewer values were copied, so a result above capacity
    // tells the caller that out holds only the beginning.
    return count;
}
