#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qor/ContentFields.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const ContentFields& f) {
    Pairs p;
    for (const auto& x : f) p.emplace_back(x.key, x.value);
    return p;
}

struct ParseCase {
    const char* text;
    int kind;
    Pairs pairs;
};

// The content forms as data. The two rows with upper-case and trailing '%'
// escapes show the decoding that accepts either hex case and keeps a stray '%'.
const ParseCase kCases[] = {
    {"tel:+123", 0, {{"phone", "+123"}}},
    {"call tel:1", 6, {{"call tel", "1"}}},
    {"TEL:123", 6, {{"TEL", "123"}}},
    {"sms:555?body=Hello", 1, {{"sms", "555"}, {"body", "Hello"}}},
    {"smsto:555:Hi there", 1, {{"sms", "555"}, {"body", "Hi there"}}},
    {"sms:555", 1, {{"sms", "555"}, {"body", ""}}},
    {"sms:1:2?body=x", 1, {{"sms", "1:2"}, {"body", "x"}}},
    {"geo:48.85,2.35", 3, {{"latitude", "48.85"}, {"longtitude", "2.35"}, {"altitude", ""}}},
    {"geo:1,2,3,4", 3, {{"latitude", "1"}, {"longtitude", "2"}, {"altitude", "3"}}},
    {"geo:", 3, {{"latitude", ""}, {"longtitude", ""}, {"altitude", ""}}},
    {"geo:1, 2;u=35", 3, {{"latitude", "1"}, {"longtitude", " 2;u=35"}, {"altitude", ""}}},
    {"WIFI:T:WPA;S:home;H:true;;", 4, {{"security", "WPA"}, {"ssid", "home"}, {"hidden", "true"}}},
    {"WIFI:X:1", 4, {}},
    {"WIFI:S:a;S:b;P:pw", 4, {{"ssid", "a"}, {"ssid", "b"}, {"password", "pw"}}},
    // One-letter tokens give an empty value and the parse goes on.
    {"WIFI:P;S;T:WEP", 4, {{"password", ""}, {"ssid", ""}, {"security", "WEP"}}},
    {"mailto:someone", 5, {{"address", "someone"}}},
    {"mailto:a@b?subject=x", 5, {{"address", "a@b?subject=x"}}},
    {"ftp://files/readme", 2, {{"protocol", "ftp"}, {"link", "ftp://files/readme"}}},
    {"ftp://files/?q=tel:1", 2, {{"protocol", "ftp"}, {"link", "ftp://files/?q=tel:1"}}},
    {"objectInfo:?name=Cup&type=2", 6, {{"scheme", "objectInfo"}, {"path", ""}, {"name", "Cup"}, {"type", "2"}}},
    {"abc:x=1&y=2#top", 6, {{"scheme", "abc"}, {"x", "1"}, {"y", "2"}, {"fragment", "top"}}},
    {"abc:def", 6, {{"abc", "def"}}},
    {"abc:", 6, {{"abc", ""}}},
    {"a:p?k=1&", 6, {{"scheme", "a"}, {"path", "p"}, {"k", "1&"}}},
    {"a:p?=1&=2", 6, {{"scheme", "a"}, {"path", "p"}, {"=1&", "2"}}},
    {"a:p%2fq?k=x%2fy", 6, {{"scheme", "a"}, {"path", "p/q"}, {"k", "x/y"}}},
    {"a:p?k=x%2Fy", 6, {{"scheme", "a"}, {"path", "p"}, {"k", "x/y"}}},
    {"a:p?k=50%", 6, {{"scheme", "a"}, {"path", "p"}, {"k", "50%"}}},
    {"a:p?k=%zz%4", 6, {{"scheme", "a"}, {"path", "p"}, {"k", "%zz%4"}}},
    {"a:x=1?", 6, {{"scheme", "a"}, {"path", "x=1"}}},
    {"a:p?k=v#", 6, {{"scheme", "a"}, {"path", "p"}, {"k", "v#"}}},
    {"a:p?k=v#f#g", 6, {{"scheme", "a"}, {"path", "p"}, {"k", "v"}, {"fragment", "f#g"}}},
    {"a:p?key#frag=1", 6, {{"scheme", "a"}, {"path", "p"}, {"fragment", "frag=1"}}},
    {"a:p?only&x=", 6, {{"scheme", "a"}, {"path", "p"}, {"only&x", ""}}},
    {"a:p?key", 6, {{"a", "p?key"}}},
    {"a:p?k=a+b", 6, {{"scheme", "a"}, {"path", "p"}, {"k", "a+b"}}},
    {"plain text", -1, {}},
    {"", -1, {}},
};

TEST(ContentParser, FormsAsData) {
    for (const auto& c : kCases) {
        ContentFields f;
        EXPECT_EQ(parseContent(f, c.text), c.kind) << c.text;
        EXPECT_EQ(pairsOf(f), c.pairs) << c.text;
    }
}

TEST(ContentParser, NullAndRepeatedCallsEmptyTheList) {
    ContentFields f;
    ASSERT_EQ(parseContent(f, "tel:1"), 0);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(parseContent(f, nullptr), -1);
    EXPECT_TRUE(f.empty());
    ASSERT_EQ(parseContent(f, "geo:1,2"), 3);
    EXPECT_EQ(parseContent(f, "no colon"), -1);
    EXPECT_TRUE(f.empty());
}

TEST(ContentParser, FindFieldTakesTheFirstPair) {
    ContentFields f;
    parseContent(f, "WIFI:S:first;S:second;P:");
    EXPECT_EQ(findContentField(f, "ssid"), "first");
    EXPECT_EQ(findContentField(f, "password"), "");
    EXPECT_EQ(findContentField(f, "missing"), "");
}

TEST(ContentParser, PercentDecoding) {
    struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"%41%62%7e", "Ab~"},
        {"%e2%82%AC", "\xe2\x82\xac"},
        {"%00x", std::string("\0x", 2)},
        {"%", "%"},
        {"%4", "%4"},
        {"%G1%1", "%G1%1"},
        {"100%%41", "100%A"},
        {"a+b", "a+b"},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        uriDecodeComponent(c.in, out);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(ContentParser, BytesAboveAsciiPassThrough) {
    ContentFields f;
    ASSERT_EQ(parseContent(f, "objectInfo:\xc3\xa9?n\xff=\x80%c3%a9"), 6);
    EXPECT_EQ(findContentField(f, "path"), "\xc3\xa9");
    EXPECT_EQ(findContentField(f, "n\xff"), "\x80\xc3\xa9");
}

}  // namespace
