/*
 * Reads settings text character by character into a map from composed keys to strings, and answers
 * typed lookups from that map. Values stay text: numbers are parsed at each lookup and written
 * back as text. The lookups and setters build their map key from a prefix, a group and a key, and
 * the overloads without a prefix argument use the object's current one, which a successful lookup
 * under another prefix replaces. SettingsStack searches several such objects, from the last level
 * to the first.
 */
#include "qor/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "qor/Logger.h"

// Empty parts add no slash, so "a", "" and "k" give "a/k". Different splits can meet in one entry:
// prefix "a" with group "b" names the same entry as an empty prefix with group "a/b".
std::string Settings::composeKey(const std::string& prefix, const std::string& group, const std::string& key) {
    std::string k;
    if (!prefix.empty()) {
        k += prefix;
        k += '/';
    }
    if (!group.empty()) {
        k += group;
        k += '/';
    }
    k += key;
    return k;
}

namespace {

enum class State { LineStart, GroupName, Key, AfterKey, Value, Comment };

bool isBlankOrTab(int c) { return c == ' ' || c == '\t'; }

// Builds the key as composeKey does for an empty prefix; the current prefix plays no part in
// reading. An entry k under [a/b] is stored as "a/b/k" and is therefore found with prefix "a" and
// group "b". Unlike setStringAt, it does not replace an existing entry.
void storeEntry(std::map<std::string, std::string>& entries, const std::string& group, const std::string& key,
                const std::string& value) {
    if (key.empty()) return;
    std::string composed = group.empty() ? key : group + "/" + key;
    entries.emplace(composed, value);  // the first value read for a key stays
}

void logGrammarError(int line, const char* message) {
    logPrint("ERROR", currentLogger(), "Settings", line, "readStream", "%s", message);
}

}  // namespace

// A state machine that takes one character per turn. Old entries are dropped first, even when the
// stream has already failed, while the prefix is kept. On a grammar error the entries stored up to
// that point remain.
bool Settings::readStream(std::istream& in) {
    entries.clear();
    if (in.fail()) return false;
    State state = State::LineStart;
    std::string group, key, value;
    for (;;) {
        int c = in.get();
        // A zero byte ends the input just as the end of the stream does. c stays an int so that
        // end of file remains distinct from every character.
        bool end = c == std::char_traits<char>::eof() || c == 0;
        switch (state) {
            case State::LineStart:
                if (end) return true;
                if (c == '[') {
                    group.clear();
                    state = State::GroupName;
                } else if (c == '#') {
                    state = State::Comment;
                } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                } else {
                    // The first character already belongs to the key, so a key that reaches
                    // storeEntry from here is never empty.
                    key.assign(1, char(c));
                    state = State::Key;
                }
                break;
            case State::GroupName:
                if (end) return true;  // an unfinished group is dropped
                if (isBlankOrTab(c) && group.empty()) break;
                if (c == '#' || c == '\n' || c == '\r') {
                    logGrammarError(99, "not permitted symbols in group name\n");
                    return false;
                }
                if (c == ']') {
                    while (!group.empty() && isBlankOrTab(group.back())) group.pop_back();
                    // Leading blanks were skipped and trailing ones removed, so "[ ]" arrives here
                    // as empty, while "[ a b ]" gives "a b".
                    if (group.empty()) {
                        logGrammarError(110, "Bad group name\n");
                        return false;
                    }
                    state = State::LineStart;
                    break;
                }
                group += char(c);
                break;
            case State::Key:
                if (end) return true;  // an unfinished key is dropped
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                    state = State::AfterKey;
                } else if (c == '=') {
                    value.clear();
                    state = State::Value;
                } else {
                    key += char(c);
                }
                break;
            case State::AfterKey:
                // Line breaks are skipped as well, so the '=' may stand on a later line than its
                // key. Anything else, the end of input included, is an error here.
                if (!end && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) break;
                if (!end && c == '=') {
                    value.clear();
                    state = State::Value;
                    break;
                }
                logGrammarError(139, "not permitted symbols in key name\n");
                return false;
            case State::Value:
                // A last line without a line break still counts: its value is stored.
                if (end) {
                    storeEntry(entries, group, key, value);
                    return true;
                }
                // Blanks before the value are skipped; those inside or after it are kept, so "k =
                // 1 # x" stores "1 " with its trailing blank.
                if (isBlankOrTab(c) && value.empty()) break;
                if (c == '#') {
                    storeEntry(entries, group, key, value);
                    state = State::Comment;
                } else if (c == '\n' || c == '\r') {
                    storeEntry(entries, group, key, value);
                    // With "\r\n" the '\r' ends the value and LineStart then skips the '\n'.
                    state = State::LineStart;
                } else {
                    value += char(c);
                }
                break;
            case State::Comment:
                if (end) return true;
                if (c == '\n') state = State::LineStart;
                break;
        }
    }
}

// Overwrites an existing entry and leaves the current prefix alone, unlike a successful
// findStringAt.
bool Settings::setStringAt(const std::string& pfx, const std::string& group, const std::string& key,
                           const std::string& value) {
    if (key.empty()) return false;
    entries[composeKey(pfx, group, key)] = value;
    return true;
}

bool Settings::setIntAt(const std::string& pfx, const std::string& group, const std::string& key, int32_t value) {
    return setStringAt(pfx, group, key, std::to_string(value));
}

bool Settings::setInt(const std::string& group, const std::string& key, int32_t value) {
    return setIntAt(prefix, group, key, value);
}

bool Settings::setString(const std::string& group, const std::string& key, const std::string& value) {
    return setStringAt(prefix, group, key, value);
}

bool Settings::findStringAt(const std::string& pfx, const std::string& group, const std::string& key,
                            std::string& out) {
    if (key.empty()) return false;
    auto it = entries.find(composeKey(pfx, group, key));
    if (it == entries.end()) return false;
    out = it->second;
    // A hit makes pfx the current prefix, so later calls without a prefix argument, setters
    // included, work under it. A miss changes neither prefix nor out.
    if (pfx != prefix) prefix = pfx;
    return true;
}

bool Settings::findString(const std::string& group, const std::string& key, std::string& out) {
    return findStringAt(prefix, group, key, out);
}

namespace {

// Reads a signed integer the way an input stream does (leading white space,
// optional sign, digits, the rest ignored); true only when it fits a signed
// 32-bit integer, so that large values never wrap to negative ones.
bool parseInt32(const std::string& text, int32_t& out) {
    std::istringstream in(text);
    long long v = 0;
    if (!(in >> v)) return false;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

// Like parseInt32, it ignores what follows the number ("1.5x" gives 1.5). The local v keeps out
// untouched on failure, since a failed extraction may itself write to its target.
bool parseFloat(const std::string& text, float& out) {
    std::istringstream in(text);
    float v;
    if (!(in >> v)) return false;
    out = v;
    return true;
}

}  // namespace

// False means either no entry or text that is no 32-bit integer; out is unchanged in both cases.
// The prefix switch in findStringAt happens before parsing, so it stays even when parsing fails.
bool Settings::getIntAt(const std::string& pfx, const std::string& group, const std::string& key, int32_t& out) {
    std::string text;
    if (!findStringAt(pfx, group, key, text)) return false;
    return parseInt32(text, out);
}

bool Settings::getInt(const std::string& group, const std::string& key, int32_t& out) {
    return getIntAt(prefix, group, key, out);
}

bool Settings::getFloatAt(const std::string& pfx, const std::string& group, const std::string& key, float& out) {
    std::string text;
    if (!findStringAt(pfx, group, key, text)) return false;
    return parseFloat(text, out);
}

bool Settings::getFloat(const std::string& group, const std::string& key, float& out) {
    return getFloatAt(prefix, group, key, out);
}

// The result of the lookup is not needed: a missing key leaves text empty, and out ends up empty.
void Settings::getStrings(std::vector<std::string>& out, const std::string& group, const std::string& key) {
    std::string text;
    findString(group, key, text);
    out.clear();
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
}

// Appends to out without clearing it, so a caller wanting just these values passes an empty
// vector.
void Settings::getFloats(std::vector<float>& out, const std::string& group, const std::string& key) {
    std::vector<std::string> words;
    getStrings(words, group, key);
    for (const std::string& w : words) {
        float v = 0.0f;  // a word that is no number contributes 0
        parseFloat(w, v);
        out.push_back(v);
    }
}

void Settings::read_3_floats(float& a, float& b, float& c, const std::string& group, const std::string& key) {
    std::vector<float> values;
    getFloats(values, group, key);
    // A missing key gives no values and is reported here too; a, b and c then keep what they held.
    // Words that are no numbers still count, so "1 x 3" passes as 1, 0, 3.
    if (values.size() != 3) {
        logPrint("ERROR", currentLogger(), "Settings", 472, "read_3_floats",
                 "Need exactly three float values (in [%s]/%s)\n", group.c_str(), key.c_str());
        return;
    }
    a = values[0];
    b = values[1];
    c = values[2];
}

// ---- SettingsStack -----------------------------------------------------------

bool SettingsStack::findString(const std::string& group, const std::string& key, std::string& out) const {
    // Later levels win. Within a level the grouped key is tried before the ungrouped one, so an
    // ungrouped key in a later level hides a grouped one in an earlier level. Null levels are
    // skipped.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        if (!*it) continue;
        if ((*it)->findString(group, key, out) || (*it)->findString("", key, out)) return true;
    }
    return false;
}

bool SettingsStack::findInt(const std::string& group, const std::string& key, int32_t& out) const {
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        if (!*it) continue;
        // Text that does not parse counts as a miss, and the search goes on. With "abc" in the
        // last level and "5" in the one before, findInt gives 5 where findString gives "abc".
        if ((*it)->getInt(group, key, out) || (*it)->getInt("", key, out)) return true;
    }
    return false;
}

bool SettingsStack::findFloat(const std::string& group, const std::string& key, float& out) const {
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        if (!*it) continue;
        if ((*it)->getFloat(group, key, out) || (*it)->getFloat("", key, out)) return true;
    }
    return false;
}
