/*
 * Feeds short ini texts and single values to Settings and compares the return value, the entries
 * map and the logged text with literal expectations. The grammar tests read through readStream.
 * The others store values with the setters, then check the composed keys in the map and the
 * results of the getters. Each case works on a new Settings, or on one whose whole sequence of
 * calls is visible in the test, because a successful lookup can change the prefix that later calls
 * use.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "qor/Settings.h"

namespace {

using Entries = std::map<std::string, std::string>;

const char kGroupChars[] = "not permitted symbols in group name\n";
const char kBadGroup[] = "Bad group name\n";
const char kKeyChars[] = "not permitted symbols in key name\n";

struct IniCase {
    const char* name;
    // A std::string, because two cases hold a zero byte: the length 7 in std::string("a=1\0b=2",
    // 7) keeps the bytes behind it. The "3\n" after "a=12\0" is appended separately, since \03
    // inside one literal would be read as a single octal escape.
    std::string text;
    // False does not mean that nothing was stored: "a=1\n[]\nb=2\n" is refused at the empty group,
    // yet a=1, read before it, stays in the map.
    bool ok;
    Entries entries;
    const char* error;  // the logged message, or null
};

}  // namespace

TEST(SettingsIni, Grammar) {
    // Data that ends inside a name is accepted and the unfinished part dropped, so
    // "a=1\nunfinished" gives only a=1. A key closed by a blank must still find its equals sign,
    // so "a=1\nk \n" is refused.
    const IniCase cases[] = {
        {"key before any group", "a=1", true, {{"a", "1"}}, nullptr},
        {"blanks around the group name", "[ Camera  ]\nk=v\n", true, {{"Camera/k", "v"}}, nullptr},
        {"tabs around the group name", "[\tCam era\t]\nk=v", true, {{"Cam era/k", "v"}}, nullptr},
        {"group of blanks", "[   ]\n", false, {}, kBadGroup},
        {"empty group", "a=1\n[]\nb=2\n", false, {{"a", "1"}}, kBadGroup},
        {"line feed in group", "[Cam\nk=v\n", false, {}, kGroupChars},
        {"carriage return in group", "[Cam\r]\n", false, {}, kGroupChars},
        {"hash in group", "x=1\n[Ca#m]\n", false, {{"x", "1"}}, kGroupChars},
        {"data end in group name", "a=1\n[Unfinished", true, {{"a", "1"}}, nullptr},
        {"comment after the value", "x = 5 # five\n", true, {{"x", "5 "}}, nullptr},
        {"empty value", "x=\ny=2", true, {{"x", ""}, {"y", "2"}}, nullptr},
        {"inner and trailing blanks kept", "v=  lead  inner \t", true, {{"v", "lead  inner \t"}}, nullptr},
        {"blank inside the key", "k v=1\n", false, {}, kKeyChars},
        {"equals on the next line", "k\n= 1\n", true, {{"k", "1"}}, nullptr},
        {"equals after blank lines", "k \r\n\n\t=2", true, {{"k", "2"}}, nullptr},
        {"key alone, then the data end", "a=1\nk \n", false, {{"a", "1"}}, kKeyChars},
        {"data end inside a key", "a=1\nunfinished", true, {{"a", "1"}}, nullptr},
        {"leading equals is part of the key", "=v=1\n", true, {{"=v", "1"}}, nullptr},
        {"leading equals, data end in key", "=v", true, {}, nullptr},
        {"first value of a key stays", "[G]\nk=1\nk=2\n", true, {{"G/k", "1"}}, nullptr},
        {"key on the group line", "[G] k=1\n[H]k=2", true, {{"G/k", "1"}, {"H/k", "2"}}, nullptr},
        {"later group wins", "[G]\n[H]\nk=1", true, {{"H/k", "1"}}, nullptr},
        {"prefix written in the group", "[Pre/Grp]\nk=v", true, {{"Pre/Grp/k", "v"}}, nullptr},
        {"comments and blank lines", "# c\n\n  \t a=1\r\n#x=9\nb=2", true, {{"a", "1"}, {"b", "2"}}, nullptr},
        {"comment right after the value", "a=1#c\nb=2", true, {{"a", "1"}, {"b", "2"}}, nullptr},
        {"carriage return ends a value", "a=1\r b=2", true, {{"a", "1"}, {"b", "2"}}, nullptr},
        {"carriage return does not end a comment", "# c\r b=2\nc=3", true, {{"c", "3"}}, nullptr},
        {"equals inside the value", "a=b=c", true, {{"a", "b=c"}}, nullptr},
        {"hash inside a key", "a#b=1", true, {{"a#b", "1"}}, nullptr},
        {"zero byte ends the data", std::string("a=1\0b=2", 7), true, {{"a", "1"}}, nullptr},
        {"zero byte inside a value", std::string("a=12\0", 5) + "3\n", true, {{"a", "12"}}, nullptr},
        {"empty text", "", true, {}, nullptr},
        {"bytes above 127", "[Gr\xC3\xBC\xC3\x9F]\nk\xC3\xA9=v\xC3\xA0", true, {{"Gr\xC3\xBC\xC3\x9F/k\xC3\xA9", "v\xC3\xA0"}}, nullptr},
    };
    for (const IniCase& c : cases) {
        // Constructed anew for each case and before the read, so that the records belong to this
        // case alone. Without an argument the captured text is the bare message; with true, as in
        // the next test, it carries the source prefix.
        coretest::ScopedLogCapture log;
        Settings s;
        // No expected map contains this entry, so every case, refused or accepted, also proves
        // that reading empties the map first.
        s.entries["stale"] = "removed by reading";
        std::istringstream in(c.text);
        EXPECT_EQ(s.readStream(in), c.ok) << c.name;
        EXPECT_EQ(s.entries, c.entries) << c.name;
        auto recs = log.records();
        if (c.error) {
            // ASSERT rather than EXPECT, because recs[0] below must not be touched when nothing
            // was logged.
            ASSERT_EQ(recs.size(), 1u) << c.name;
            EXPECT_EQ(recs[0].text, c.error) << c.name;
            EXPECT_EQ(recs[0].priority, 6) << c.name;
        } else {
            EXPECT_TRUE(recs.empty()) << c.name;
        }
    }
}

// The number in brackets and the function name are part of the compared text, so moving the
// logging calls inside readStream means updating these strings. "[ ]" reaches the second message
// because trimming the blank leaves an empty name; in "a b" the blank ends the key and b stands
// where the equals sign is due.
TEST(SettingsIni, ErrorsCarryTheirSourceLocation) {
    struct Case {
        const char* text;
        const char* logged;
    } cases[] = {
        {"[a\n", "Settings(99): readStream: not permitted symbols in group name\n"},
        {"[ ]", "Settings(110): readStream: Bad group name\n"},
        {"a b", "Settings(139): readStream: not permitted symbols in key name\n"},
    };
    for (const Case& c : cases) {
        coretest::ScopedLogCapture log(true);
        Settings s;
        std::istringstream in(c.text);
        EXPECT_FALSE(s.readStream(in));
        // Comparing with a one-element vector also proves that a refused read logs exactly one
        // message.
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.logged}) << c.text;
    }
}

TEST(SettingsIni, FailedStreamIsRefused) {
    Settings s;
    s.setStringAt("", "", "k", "v");
    std::istringstream in("a=1");
    // The text is valid by itself, so only the bit set here can cause the refusal.
    in.setstate(std::ios::failbit);
    EXPECT_FALSE(s.readStream(in));
    // The entry stored beforehand is gone too: a stream that cannot be read still empties the map.
    EXPECT_TRUE(s.empty());
}

TEST(Settings, KeyCompositionAndPrefix) {
    Settings s;
    EXPECT_TRUE(s.setStringAt("P", "G", "k", "1"));
    // An empty part is left out together with its slash, so this key is P/k and not P//k.
    EXPECT_TRUE(s.setStringAt("P", "", "k", "2"));
    EXPECT_TRUE(s.setStringAt("", "G", "k", "3"));
    EXPECT_TRUE(s.setStringAt("", "", "k", "4"));
    EXPECT_FALSE(s.setStringAt("P", "G", "", "5"));
    EXPECT_EQ(s.entries, (Entries{{"P/G/k", "1"}, {"P/k", "2"}, {"G/k", "3"}, {"k", "4"}}));
    // Setting an existing key overwrites it, unlike reading a text, where the first value of a key
    // stays.
    EXPECT_TRUE(s.setStringAt("P", "G", "k", "replaced"));
    EXPECT_EQ(s.entries["P/G/k"], "replaced");

    std::string out = "untouched";
    EXPECT_FALSE(s.findString("G", "", out));
    EXPECT_FALSE(s.findString("X", "k", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(s.findString("G", "k", out));
    EXPECT_EQ(out, "3");

    // A lookup under another prefix that succeeds adopts that prefix...
    EXPECT_FALSE(s.findStringAt("Q", "G", "k", out));
    EXPECT_EQ(s.prefix, "");
    EXPECT_TRUE(s.findStringAt("P", "G", "k", out));
    EXPECT_EQ(s.prefix, "P");
    // ...so that calls without a prefix continue under it.
    EXPECT_TRUE(s.findString("", "k", out));
    // Under the adopted prefix P the empty group leads to P/k, which holds 2. With the prefix
    // still empty the same call would have found k, which holds 4.
    EXPECT_EQ(out, "2");
    EXPECT_TRUE(s.setInt("G", "n", -7));
    EXPECT_EQ(s.entries["P/G/n"], "-7");
}

// The getter takes the leading decimal number and ignores what follows, so "0x1F" gives 0 from the
// digit before the x. Values outside 32 bits are refused and not cut down: 5000000000 reduced to
// 32 bits would be 705032704, which looks like a valid setting.
TEST(Settings, IntegerGetter) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"12abc", true, 12},
        {"  42", true, 42},
        {"+7", true, 7},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"0x1F", true, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"2147483648", false, 0},
        {"4000000000", false, 0},  // would wrap to a negative number
        {"5000000000", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        Settings s;
        s.setStringAt("", "G", "k", c.text);
        // No case expects 12345, so finding it afterwards shows that a failed call left the output
        // alone.
        int32_t out = 12345;
        EXPECT_EQ(s.getInt("G", "k", out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.ok ? c.value : 12345) << '"' << c.text << '"';
    }
    Settings s;
    int32_t out = 5;
    EXPECT_FALSE(s.getInt("G", "absent", out));
    EXPECT_FALSE(s.getIntAt("P", "G", "", out));
    EXPECT_EQ(out, 5);
    EXPECT_TRUE(s.setIntAt("P", "G", "n", INT32_MIN));
    EXPECT_EQ(s.entries["P/G/n"], "-2147483648");
    EXPECT_TRUE(s.getIntAt("P", "G", "n", out));
    EXPECT_EQ(out, INT32_MIN);
}

// The comparison is exact, so " -2.5e-3" must round to the same float as the literal. 1e50 exceeds
// the float range and counts as a failure instead of giving infinity.
TEST(Settings, FloatGetter) {
    struct Case {
        const char* text;
        bool ok;
        float value;
    } cases[] = {
        {"1.5", true, 1.5f}, {" -2.5e-3", true, -2.5e-3f}, {"3", true, 3.0f}, {"2.5xyz", true, 2.5f},
        {".5", true, 0.5f},  {"abc", false, 0},            {"", false, 0},    {"1e50", false, 0},
        {"-1e50", false, 0},
    };
    for (const Case& c : cases) {
        Settings s;
        s.setStringAt("", "", "f", c.text);
        float out = -99.0f;
        EXPECT_EQ(s.getFloat("", "f", out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.ok ? c.value : -99.0f) << '"' << c.text << '"';
    }
    Settings s;
    float out = 1.0f;
    EXPECT_FALSE(s.getFloatAt("P", "G", "absent", out));
    EXPECT_EQ(out, 1.0f);
}

TEST(Settings, WordListsAndThreeFloats) {
    Settings s;
    // Uses all six standard whitespace characters, with runs of them at both ends and between
    // words, none of which may yield an empty word.
    s.setStringAt("", "G", "words", " one\ttwo\n\vthree\f\r four  ");
    s.setStringAt("", "G", "nums", "1 2.5 x -3");
    s.setStringAt("", "G", "two", "1 2");
    s.setStringAt("", "G", "three", "1 2 3");
    s.setStringAt("", "G", "four", "1 2 3 4");

    // The old content shows a difference between the two list getters: getStrings replaces the
    // list, even with nothing when the key is absent, while getFloats further down appends to it.
    std::vector<std::string> words = {"old"};
    s.getStrings(words, "G", "words");
    EXPECT_EQ(words, (std::vector<std::string>{"one", "two", "three", "four"}));
    s.getStrings(words, "G", "absent");
    EXPECT_TRUE(words.empty());

    std::vector<float> floats = {9.0f};
    s.getFloats(floats, "G", "nums");
    EXPECT_EQ(floats, (std::vector<float>{9.0f, 1.0f, 2.5f, 0.0f, -3.0f}));  // appended; a non-number gives 0

    // Started only now, so that the records counted below come from read_3_floats alone.
    coretest::ScopedLogCapture log(true);
    float a = -1, b = -1, c = -1;
    s.read_3_floats(a, b, c, "G", "three");
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 2.0f);
    EXPECT_EQ(c, 3.0f);
    EXPECT_TRUE(log.records().empty());
    // The three outputs change together or not at all: with "1 2" even the two numbers that were
    // read are not handed over.
    for (const char* key : {"two", "four", "absent"}) {
        a = b = c = -1;
        s.read_3_floats(a, b, c, "G", key);
        EXPECT_EQ(a, -1.0f);
        EXPECT_EQ(b, -1.0f);
        EXPECT_EQ(c, -1.0f);
    }
    auto recs = log.records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].priority, 6);
    EXPECT_EQ(recs[0].text, "Settings(472): read_3_floats: Need exactly three float values (in [G]/two)\n");
    EXPECT_EQ(recs[2].text, "Settings(472): read_3_floats: Need exactly three float values (in [G]/absent)\n");
}
