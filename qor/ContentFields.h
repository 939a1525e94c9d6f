// Named text fields of a decoded barcode content, and the parser and builder
// of the content forms (telephone, short message, link, place, wireless
// network, e-mail address, generic URI).
//
// Texts are byte strings: no character set is assumed and nothing is logged.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Form of a content text: the result of parseContent and the kind argument
// of buildContent. Any other value given to buildContent yields "".
enum ContentKind : int {
    kContentNone = -1,
    kContentPhone = 0,
    kContentSms = 1,
    kContentLink = 2,
    kContentGeo = 3,
    kContentWifi = 4,
    kContentMailto = 5,
    kContentUri = 6,
};

// Ordered (key, value) pairs; a key may occur more than once.
class ContentFields {
public:
    struct Field {
        std::string key;
        std::string value;
    };

    void clear() { fields_.clear(); }
    void append(std::string key, std::string value) { fields_.push_back({std::move(key), std::move(value)}); }
    size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }
    const Field& operator[](size_t i) const { return fields_[i]; }
    std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
    std::vector<Field>::const_iterator end() const { return fields_.end(); }

    bool operator==(const ContentFields& o) const;
    bool operator!=(const ContentFields& o) const { return !(*this == o); }

private:
    std::vector<Field> fields_;
};

// Empties fields and fills it from text (NUL-terminated, or null).
ContentKind parseContent(ContentFields& fields, const char* text);

// The value of the first pair with the key; "" when there is none.
std::string findContentField(const ContentFields& fields, const std::string& key);

// out = percent-decoded in. "%hh" with two hexadecimal digits (either case)
// becomes that byte; any other '%' is kept as it stands. '+' stays '+'.
void uriDecodeComponent(const std::string& in, std::string& out);

// The steps of parseContent: each takes the whole text and appends its pairs.
void parsePhoneContent(ContentFields& fields, const std::string& text);
void parseSmsContent(ContentFields& fields, const std::string& text);
void parseLinkContent(ContentFields& fields, const std::string& text);
void parseGeoContent(ContentFields& fields, const std::string& text);
void parseWifiContent(ContentFields& fields, const std::string& text);
void parseMailtoContent(ContentFields& fields, const std::string& text);
void parseUriContent(ContentFields& fields, const std::string& text);

// The content text of the given kind made from fields (unchanged).
// A text built from parsed fields parses back to the same kind and fields,
// except where the forms themselves differ:
// - WIFI: always T and S, then P and H only when not empty, each with the last
//   value of its key; other pairs are dropped.
// - URI (kind 6): a missing "path" comes back as an empty one, since '?' is
//   always written before query pairs; the first "fragment" pair comes back
//   last and an empty one is not written (a final '#' would join the last
//   value); without query pairs no '?' is written, and the text reads back in
//   the single-pair form (key = scheme). The parser takes the query's first
//   character as name text, so a first query pair with an empty name does not
//   read back. Path, query names and values and the fragment are
//   percent-encoded, a NUL as "%00".
// - Telephone, SMS, place, link and e-mail take the values of the pairs their
//   form names (the first or the last of a key) and drop the others.
std::string buildContent(const ContentFields& fields, int kind);

// out = in with every byte of the escaped set written as "%hh" (lower-case
// hexadecimal): 0x20-0x2F, 0x3A-0x40 and 0x5B-0x60. Other bytes pass unchanged.
void percentEncode(const std::string& in, std::string& out);
// True when percentEncode escapes the byte.
bool inPercentEncodeSet(unsigned char c);
