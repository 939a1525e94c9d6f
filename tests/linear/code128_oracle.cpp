/*
 * Models a Code 128 reader, finds the smallest value count for a text by searching over that
 * reader, and lays out the runs of a complete symbol. Reading and searching both go through
 * Reader::apply, so they cannot disagree on what a value means. The codec's pattern table is used
 * only for the runs.
 */
#include "code128_oracle.h"

#include <deque>
#include <map>
#include <tuple>

#include "Code128Codec.h"

namespace code128test {

namespace {

// Reader state between symbol characters.
struct Reader {
    int set = 0;  // 0 A, 1 B, 2 C
    bool extended = false;
    // Kept apart from lastFnc4 because a pending mark survives a code set switch, while two FNC4
    // count as a latch only when adjacent.
    bool fnc4Pending = false;
    bool lastFnc4 = false;
    bool shift = false;

    // Must hold every field: the search treats readers with equal keys as interchangeable.
    auto key() const { return std::make_tuple(set, extended, fnc4Pending, lastFnc4, shift); }

    // Applies one data value (0..102); appends the bytes it stands for.
    void apply(int v, std::string& out) {
        if (set == 2) {
            lastFnc4 = false;
            if (v < 100)
                out += char('0' + v / 10), out += char('0' + v % 10);
            else if (v == 100)
                set = 1;
            else if (v == 101)
                set = 0;
            return;
        }
        // Set C has returned above, so set is 0 or 1 and 1 - set is the other one. The shift is
        // spent on this value, whatever it is.
        int effective = shift ? 1 - set : set;
        shift = false;
        bool isFnc4 = (effective == 0 && v == 101) || (effective == 1 && v == 100);
        if (isFnc4) {
            if (lastFnc4) {
                // The second FNC4 in a row flips the latch and takes back the mark left by the
                // first, so the next character is not flipped as well.
                extended = !extended;
                fnc4Pending = false;
                lastFnc4 = false;
            } else {
                fnc4Pending = true;
                lastFnc4 = true;
            }
            return;
        }
        lastFnc4 = false;
        if (v == 99) { set = 2; return; }
        if (v == 100) { set = 1; return; }
        if (v == 101) { set = 0; return; }
        if (v == 98) { shift = true; return; }
        if (v >= 96) return;  // FNC3, FNC2, FNC1
        // Set A: 33 gives 65 ('A'), 64 gives 0. Set B: 65 gives 97 ('a').
        int byte = effective == 0 ? (v < 64 ? v + 32 : v - 64) : v + 32;
        // A single mark inverts the latch for one character, so within extended mode it yields a
        // plain byte.
        bool ext = fnc4Pending ? !extended : extended;
        fnc4Pending = false;
        out += char(ext ? byte + 128 : byte);
    }
};

}  // namespace

bool interpretValues(const std::vector<int>& values, std::string& text) {
    text.clear();
    if (values.empty() || values[0] < 103 || values[0] > 105) return false;
    Reader r;
    r.set = values[0] - 103;
    for (size_t i = 1; i < values.size(); ++i) {
        if (values[i] < 0 || values[i] > 102) return false;
        r.apply(values[i], text);
    }
    return true;
}

int fewestValues(const std::string& text) {
    typedef std::tuple<size_t, int, bool, bool, bool, bool> Node;
    std::map<Node, int> seen;
    std::deque<std::pair<Reader, size_t>> queue;
    auto nodeOf = [](const Reader& r, size_t pos) {
        return std::tuple_cat(std::make_tuple(pos), r.key());
    };
    for (int s = 0; s < 3; ++s) {
        Reader r;
        r.set = s;
        seen[nodeOf(r, 0)] = 1;
        queue.push_back({r, 0});
    }
    // Breadth-first: each value costs one, so the first node taken at the end of the text has the
    // lowest cost.
    while (!queue.empty()) {
        auto [r, pos] = queue.front();
        queue.pop_front();
        const int cost = seen[nodeOf(r, pos)];
        if (pos == text.size()) return cost;
        for (int v = 0; v <= 102; ++v) {
            Reader next = r;
            std::string out;
            next.apply(v, out);
            // Values that print nothing pass with an empty out; the seen check below keeps them
            // from looping forever.
            if (text.compare(pos, out.size(), out) != 0 || pos + out.size() > text.size()) continue;
            Node node = nodeOf(next, pos + out.size());
            if (seen.count(node)) continue;
            seen[node] = cost + 1;
            queue.push_back({next, pos + out.size()});
        }
    }
    return -1;
}

std::vector<int> runsOfValues(const std::vector<int>& values) {
    std::vector<int> runs;
    // The start character and the first data value both have weight 1: 104, 33, 34 sum to 104 + 33
    // + 68 = 205, giving check value 102.
    int sum = values.empty() ? 0 : values[0];
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) sum += int(i) * values[i];
        for (int k = 0; k < 6; ++k) runs.push_back(Code128Codec::kPatterns[values[i]][k]);
    }
    for (int k = 0; k < 6; ++k) runs.push_back(Code128Codec::kPatterns[sum % 103][k]);
    for (int k = 0; k < 6; ++k) runs.push_back(Code128Codec::kPatterns[106][k]);
    runs.push_back(2);
    return runs;
}

}  // namespace code128test
