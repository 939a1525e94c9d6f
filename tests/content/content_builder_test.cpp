/*
 * Checks that content texts are built from key and value fields by kind, and that building and
 * parsing undo each other. Fixed tables pin the exact text of each kind, then random and
 * hand-picked URI texts go from fields to text and back. The kind that parseContent answers is the
 * one buildContent takes, so both use the same numbering.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qor/ContentFields.h"

namespace {

// Keeps the order and the duplicates of the pairs, on which several of the cases below depend.
ContentFields fieldsOf(const std::vector<std::pair<std::string, std::string>>& pairs) {
    ContentFields f;
    for (const auto& p : pairs) f.append(p.first, p.second);
    return f;
}

struct BuildCase {
    int kind;
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* text;
};

// In kind 6 the scheme, first path and fragment have fixed places wherever they stand in the list,
// and a second path turns into a query pair: "s:p?path=r". Without a scheme, the pair k, v gives
// "k:v". Duplicates differ by kind: the last sms or ssid wins, but the first link does. Kind 0
// takes the first value whatever its key. Kind -1 gives "ERROR!", while 7 and -2 give an empty
// text.
const BuildCase kCases[] = {
    {6, {{"scheme", "objectInfo"}, {"name", "Cup"}, {"type", "2"}}, "objectInfo:?name=Cup&type=2"},
    {6, {{"scheme", "objectInfo"}, {"path", ""}, {"name", "Cup"}, {"type", "2"}}, "objectInfo:?name=Cup&type=2"},
    {6, {{"scheme", "s"}, {"path", "a/b c"}}, "s:a%2fb%20c"},
    {6, {{"scheme", "s"}, {"fragment", "x y"}}, "s:#x%20y"},
    {6, {{"scheme", "s"}, {"q", "a&b=c"}}, "s:?q=a%26b%3dc"},
    {6, {{"scheme", "s"}, {"path", "p"}, {"path", "r"}}, "s:p?path=r"},
    {6, {{"fragment", "f"}, {"k", "v"}, {"scheme", "s"}}, "s:?k=v#f"},
    {6, {{"k", "v"}}, "k:v"},
    {6, {}, ""},
    {1, {{"sms", "555"}}, "sms:555?body="},
    {1, {{"sms", "1"}, {"body", "a"}, {"sms", "2"}}, "sms:2?body=a"},
    {3, {{"latitude", "1"}, {"longtitude", "2"}}, "geo:1,2,"},
    {4, {{"ssid", "home"}, {"security", "WPA"}}, "WIFI:T:WPA;S:home;;;"},
    {4, {{"ssid", "a"}, {"ssid", "b"}, {"hidden", "true"}}, "WIFI:T:;S:b;;H:true;"},
    {4, {{"password", "pw"}}, "WIFI:T:;S:;P:pw;;"},
    {0, {{"x", "1"}, {"phone", "2"}}, "tel:1"},
    {5, {{"address", "a@b"}}, "mailto:a@b"},
    {2, {{"protocol", "ftp"}}, ""},
    {2, {{"link", "ftp://x"}, {"link", "y"}}, "ftp://x"},
    {-1, {{"k", "v"}}, "ERROR!"},
    {7, {{"k", "v"}}, ""},
    {-2, {{"k", "v"}}, ""},
};

TEST(ContentBuilder, TextsAsData) {
    for (const auto& c : kCases) EXPECT_EQ(buildContent(fieldsOf(c.pairs), c.kind), c.text) << "kind " << c.kind;
}

TEST(ContentBuilder, PercentEncodeSetIsExactly29Bytes) {
    int count = 0;
    for (int c = 0; c < 256; ++c) {
        // The three runs hold 16, 7 and 6 bytes, 29 together. The braces, the bar and the tilde
        // lie outside them and stay as they are.
        const bool expected = (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60);
        EXPECT_EQ(inPercentEncodeSet(uint8_t(c)), expected) << c;
        count += expected;
    }
    EXPECT_EQ(count, 29);
    std::string out;
    percentEncode("a-b.c_d~e", out);
    EXPECT_EQ(out, "a%2db%2ec%5fd~e");
    // The same string is passed again: the result replaces its content and is not appended.
    percentEncode("\x80\xff\x01{|}", out);
    EXPECT_EQ(out, "\x80\xff\x01{|}");
}

TEST(ContentBuilder, PercentEncodingDecodesBackForEveryByte) {
    std::string all;
    // Includes NUL, so both functions must go by the string's length and not by a terminator.
    for (int c = 0; c < 256; ++c) all.push_back(char(c));
    std::string enc, dec;
    percentEncode(all, enc);
    uriDecodeComponent(enc, dec);
    EXPECT_EQ(dec, all);
}

TEST(ContentBuilder, ParsedTextsBuildBack) {
    const std::pair<const char*, int> texts[] = {
        {"tel:+49 30 1234", 0},     {"sms:555?body=Hi there", 1}, {"geo:1.5,-2,3", 3},
        {"WIFI:T:WPA;S:net;P:pw;H:true;", 4}, {"mailto:a@b.c", 5},         {"https://x.y/z?q=1#f", 2},
        {"objectInfo:?name=Cup&type=2", 6}, {"abc:def", 6},
    };
    for (const auto& t : texts) {
        ContentFields f;
        ASSERT_EQ(parseContent(f, t.first), t.second) << t.first;
        EXPECT_EQ(buildContent(f, t.second), t.first);
    }
}

// Random URI-form field lists survive building and parsing: scheme, path,
// non-empty query keys with any byte values, optional non-empty fragment.
TEST(ContentBuilder, UriFormRoundTrip) {
    // A fixed seed, so a failing iteration comes back on the next run.
    std::mt19937 rng(1234);
    auto randomBytes = [&](size_t minLen, size_t maxLen) {
        // Both bounds are inclusive: with 1 and 6 the length is 1 + rng() % 6.
        std::string s(minLen + rng() % (maxLen - minLen + 1), ' ');
        for (auto& ch : s) ch = char(1 + rng() % 255);  // no NUL: texts are C strings
        return s;
    };
    for (int iter = 0; iter < 2000; ++iter) {
        ContentFields f;
        std::string scheme = "x";  // never one of the recognised prefixes
        for (int i = int(rng() % 8); i > 0; --i) scheme.push_back(char('a' + rng() % 26));
        f.append("scheme", scheme);
        // The path may be empty, yet its field is appended: the comparison below expects the
        // parser to answer one even then.
        f.append("path", randomBytes(0, 12));
        const int pairs = 1 + int(rng() % 4);
        for (int i = 0; i < pairs; ++i) {
            std::string key = randomBytes(1, 6);
            // A query key with one of these names would be taken for that part of the URI, so it
            // is made an ordinary key.
            if (key == "scheme" || key == "path" || key == "fragment") key += "x";
            f.append(key, randomBytes(0, 10));
        }
        // An empty fragment would leave a final '#', which the parser reads as
        // part of the last value.
        if (rng() % 2) f.append("fragment", randomBytes(1, 8));
        const std::string text = buildContent(f, 6);
        ContentFields back;
        ASSERT_EQ(parseContent(back, text.c_str()), 6) << text;
        ASSERT_TRUE(back == f) << text;
        EXPECT_EQ(buildContent(back, 6), text);
    }
}

}  // namespace

// Decoded query values may hold any byte. A NUL is written as "%00" (a raw one
// would end the C text there), and an empty fragment is left out (a final '#'
// would become part of the last value): parse, build and parse again keep the
// fields.
TEST(ContentBuilder, NulBytesAndEmptyFragmentsReadBack) {
    const struct {
        const char* text;
        const char* built;
    } cases[] = {
        {"x:?a=%00b", "x:?a=%00b"},
        {"x:p%00q?k%00=v&w=%00", "x:p%00q?k%00=v&w=%00"},
        {"x:?a=1#%00", "x:?a=1#%00"},
        {"x:?a=b&c#", "x:?a=b"},
    };
    for (const auto& c : cases) {
        ContentFields first;
        ASSERT_EQ(parseContent(first, c.text), kContentUri) << c.text;
        const std::string built = buildContent(first, kContentUri);
        EXPECT_EQ(built, c.built);
        // The two lengths are equal only if no raw NUL is in the text.
        EXPECT_EQ(std::strlen(built.c_str()), built.size()) << c.text;
        ContentFields second;
        ASSERT_EQ(parseContent(second, built.c_str()), kContentUri) << c.text;
        ContentFields expected;
        // What must come back is the first parse without an empty fragment. In "x:?a=b&c#" the c
        // has no '=' and is not kept either, so only the scheme, the path and a=b are left to
        // compare.
        for (const auto& f : first)
            if (f.key != "fragment" || !f.value.empty()) expected.append(f.key, f.value);
        EXPECT_TRUE(second == expected) << c.text;
    }
    ContentFields nul;
    ASSERT_EQ(parseContent(nul, "x:?a=%00b"), kContentUri);
    // The length is given because the literal starts with a NUL and would otherwise make an empty
    // string.
    EXPECT_EQ(findContentField(nul, "a"), std::string("\0b", 2));
}
