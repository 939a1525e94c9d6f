// Splitting decoded barcode texts into named fields.
#include "qor/ContentFields.h"

#include <cstring>

namespace {

// compare clips the range to the text's length, so a text shorter than the prefix just compares
// unequal.
bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decoded(const std::string& in) {
    std::string out;
    uriDecodeComponent(in, out);
    return out;
}

// hash is the index of the '#'. If it is the last character, substr starts at the end and the
// value is empty.
void appendFragment(ContentFields& fields, const std::string& text, size_t hash) {
    fields.append("fragment", decoded(text.substr(hash + 1)));
}

}  // namespace

// Order counts: the same pairs in another sequence are not equal.
bool ContentFields::operator==(const ContentFields& o) const {
    if (fields_.size() != o.fields_.size()) return false;
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].key != o.fields_[i].key || fields_[i].value != o.fields_[i].value) return false;
    return true;
}

// Decodes in one pass and does not rescan its output: "%2541" becomes "%41", not "A". in and out
// must be different strings, since out is emptied before in is read.
void uriDecodeComponent(const std::string& in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hexValue(in[i + 1]);
            int lo = hexValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char((hi << 4) | lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
}

std::string findContentField(const ContentFields& fields, const std::string& key) {
    for (const auto& f : fields)
        if (f.key == key) return f.value;
    return std::string();
}

// The prefix is cut by length without a check. The caller must have matched "tel:", since substr
// throws on a text shorter than 4 bytes; parseMailtoContent relies on its 7-byte prefix likewise.
void parsePhoneContent(ContentFields& fields, const std::string& text) { fields.append("phone", text.substr(4)); }

void parseMailtoContent(ContentFields& fields, const std::string& text) { fields.append("address", text.substr(7)); }

void parseLinkContent(ContentFields& fields, const std::string& text) {
    fields.append("protocol", text.substr(0, text.find("://")));
    fields.append("link", text);
}

void parseSmsContent(ContentFields& fields, const std::string& text) {
    const size_t p = text.find(':');
    if (p == std::string::npos) return;
    std::string number, body;
    const size_t b = text.find("?body=", p + 1);
    const size_t q = text.find(':', p + 1);
    // "?body=" takes precedence over a second colon, so "sms:12?body=a:b" gives number "12" and
    // body "a:b". The colon form "smsto:12:hi" is tried next; with neither, the body is empty.
    // Nothing is percent-decoded here.
    if (b != std::string::npos) {
        number = text.substr(p + 1, b - (p + 1));
        body = text.substr(b + 6);
    } else if (q != std::string::npos) {
        number = text.substr(p + 1, q - (p + 1));
        body = text.substr(q + 1);
    } else {
        number = text.substr(p + 1);
    }
    fields.append("sms", number);
    fields.append("body", body);
}

void parseGeoContent(ContentFields& fields, const std::string& text) {
    // buildContent looks these keys up by the same spelling, so both places must change together.
    static const char* const keys[3] = {"latitude", "longtitude", "altitude"};
    const std::string rest = text.substr(4);
    std::string parts[3];
    size_t start = 0;
    // After the last part, start is one past the end and the loop stops. "geo:1,2" leaves the
    // altitude empty, yet three pairs are still appended; anything after a third comma is dropped.
    for (int i = 0; i < 3 && start <= rest.size(); ++i) {
        size_t comma = rest.find(',', start);
        if (comma == std::string::npos) comma = rest.size();
        parts[i] = rest.substr(start, comma - start);
        start = comma + 1;
    }
    for (int i = 0; i < 3; ++i) fields.append(keys[i], parts[i]);
}

void parseWifiContent(ContentFields& fields, const std::string& text) {
    const std::string rest = text.substr(5);
    size_t start = 0;
    while (start <= rest.size()) {
        size_t semi = rest.find(';', start);
        if (semi == std::string::npos) semi = rest.size();
        const std::string token = rest.substr(start, semi - start);
        start = semi + 1;
        // Skips the empty tokens that ";;" or a final ';' produce, which also makes token[0] below
        // valid. start has already moved on, so the loop still ends.
        if (token.empty()) continue;
        const char* key = nullptr;
        // The first letter alone picks the key, and the character after it is skipped as the
        // separator: "S:net" gives ssid "net". Pairs keep the order of the text, and repeated
        // letters give repeated pairs.
        switch (token[0]) {
            case 'H': key = "hidden"; break;
            case 'P': key = "password"; break;
            case 'S': key = "ssid"; break;
            case 'T': key = "security"; break;
            default: break;
        }
        // A one-letter token has no value text: it gives an empty value.
        if (key) fields.append(key, token.size() > 2 ? token.substr(2) : std::string());
    }
}

// Here k marks the start of the current name and i scans for its '='. "app:do?x=1&y=2#z" gives
// scheme "app", path "do", x "1", y "2" and fragment "z".
void parseUriContent(ContentFields& fields, const std::string& text) {
    const size_t c = text.find(':');
    if (c == std::string::npos) return;
    fields.append("scheme", text.substr(0, c));

    // The query mark is looked for after the scheme, so a '?' inside the
    // scheme text cannot give a path that ends before it starts.
    const size_t q = text.find('?', c + 1);
    size_t k;
    if (q != std::string::npos) {
        fields.append("path", decoded(text.substr(c + 1, q - (c + 1))));
        k = q + 1;
    } else {
        // Without a '?' no path is appended, and the names start right after the colon.
        k = c + 1;
    }
    const size_t n = text.size();
    if (k >= n) return;

    // The first character of the first key is key text whatever it is.
    size_t i = k + 1;
    while (i < n) {
        const char ch = text[i];
        // A '#' met before any '=' ends the query; the name text collected since k gives no pair.
        if (ch == '#') {
            appendFragment(fields, text, i);
            return;
        }
        if (ch != '=') {
            ++i;
            continue;
        }
        const size_t v = i + 1;
        size_t j = text.find_first_of("&#", v);
        // A separator that is the very last character counts as value text: "x=1&" gives x the
        // value "1&".
        const bool toEnd = j == std::string::npos || j + 1 >= n;
        if (toEnd) j = n;
        // Splitting comes before decoding, so an encoded "%26" or "%3D" inside a name or value
        // does not act as a separator.
        fields.append(decoded(text.substr(k, i - k)), decoded(text.substr(v, j - v)));
        if (toEnd) return;
        if (text[j] == '#') {
            appendFragment(fields, text, j);
            return;
        }
        k = j + 1;
        // Unlike the first name, later ones are scanned from their first character, so "&=v" gives
        // an empty name.
        i = k;
    }
}

ContentKind parseContent(ContentFields& fields, const char* cText) {
    fields.clear();
    if (!cText) return kContentNone;
    const std::string text(cText);
    // The order of tests decides the kind: the known prefixes, matched case-sensitively, go before
    // the "://" search, so a WIFI text containing "://" is still read as WIFI.
    if (startsWith(text, "tel:")) {
        parsePhoneContent(fields, text);
        return kContentPhone;
    }
    if (startsWith(text, "sms:") || startsWith(text, "smsto:")) {
        parseSmsContent(fields, text);
        return kContentSms;
    }
    if (startsWith(text, "geo:")) {
        parseGeoContent(fields, text);
        return kContentGeo;
    }
    if (startsWith(text, "mailto:")) {
        parseMailtoContent(fields, text);
        return kContentMailto;
    }
    if (startsWith(text, "WIFI:")) {
        parseWifiContent(fields, text);
        return kContentWifi;
    }
    if (text.find("://") != std::string::npos) {
        parseLinkContent(fields, text);
        return kContentLink;
    }
    const size_t c = text.find(':');
    if (c == std::string::npos) return kContentNone;
    const std::string rest = text.substr(c + 1);
    // Without an '=' after the colon the text becomes a single undecoded pair: "foo:bar" gives key
    // "foo" with value "bar" and no "scheme" field, a form that buildContent writes back as key,
    // colon, value.
    if (!rest.empty() && rest.find('=') != std::string::npos)
        parseUriContent(fields, text);
    else
        fields.append(text.substr(0, c), rest);
    return kContentUri;
}
