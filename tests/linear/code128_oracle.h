// An independent reading of Code 128 symbol values (ISO/IEC 15417 semantics)
// and a brute-force search for the fewest values that encode a text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace code128test {

// Interprets start character and data values (no check, no stop); false when
// the sequence is malformed (no start, a start or stop inside).
bool interpretValues(const std::vector<int>& values, std::string& text);

// The fewest symbol values (start character included) that decode to the text.
int fewestValues(const std::string& text);

// Module runs of a whole symbol for the values: the check character and the
// stop with its final bar are added.
std::vector<int> runsOfValues(const std::vector<int>& values);

}  // namespace code128test
