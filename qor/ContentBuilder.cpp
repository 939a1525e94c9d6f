// Building content texts back from named fields.
#include "qor/ContentFields.h"

namespace {

struct PercentEncodeSet {
    bool escaped[256] = {};
    PercentEncodeSet() {
        for (int c = 0x20; c <= 0x2F; ++c) escaped[c] = true;
        for (int c = 0x3A; c <= 0x40; ++c) escaped[c] = true;
        for (int c = 0x5B; c <= 0x60; ++c) escaped[c] = true;
    }
};

// Made once at load and only read afterwards.
const PercentEncodeSet percentEncodeSet;

// The value of the last pair with the key; "" when there is none.
std::string lastValue(const ContentFields& fields, const char* key) {
    std::string value;
    for (const auto& f : fields)
        if (f.key == key) value = f.value;
    return value;
}

std::string firstValue(const ContentFields& fields) { return fields.empty() ? std::string() : fields[0].value; }

// percentEncode, and a NUL as "%00" too: the parser reads a C string, so a
// NUL written as it is would end the text there. Every other byte outside the
// escaped set reads back as itself.
std::string encoded(const std::string& in) {
    std::string out;
    percentEncode(in, out);
    if (out.find('\0') == std::string::npos) return out;
    std::string escaped;
    escaped.reserve(out.size() + 8);
    for (char c : out) {
        if (c == '\0')
            escaped += "%00";
        else
            escaped += c;
    }
    return escaped;
}

const ContentFields::Field* firstWithKey(const ContentFields& fields, const char* key) {
    for (const auto& f : fields)
        if (f.key == key) return &f;
    return nullptr;
}

std::string buildUri(const ContentFields& fields) {
    const ContentFields::Field* scheme = firstWithKey(fields, "scheme");
    const ContentFields::Field* path = firstWithKey(fields, "path");
    const ContentFields::Field* fragment = firstWithKey(fields, "fragment");
    if (!scheme) return fields.empty() ? std::string() : fields[0].key + ":" + fields[0].value;

    std::string text = scheme->value + ":";
    if (path) text += encoded(path->value);
    text += '?';
    for (const auto& f : fields) {
        if (&f == scheme || &f == path || &f == fragment) continue;
        text += encoded(f.key);
        text += '=';
        text += encoded(f.value);
        text += '&';
    }
    text.pop_back();
    // A final '#' with nothing after it would be read back as part of the last
    // value: an empty fragment is left out.
    if (fragment && !fragment->value.empty()) text += "#" + encoded(fragment->value);
    return text;
}

}  // namespace

bool inPercentEncodeSet(unsigned char c) { return percentEncodeSet.escaped[c]; }

void percentEncode(const std::string& in, std::string& out) {
    static const char digits[] = "0123456789abcdef";
    out.clear();
    out.reserve(in.size());
    for (unsigned char c : in) {
        if (percentEncodeSet.escaped[c]) {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        } else {
            out.push_back(char(c));
        }
    }
}

std::string buildContent(const ContentFields& fields, int kind) {
    switch (kind) {
        case kContentNone:
            return "ERROR!";
        case kContentPhone:
            return "tel:" + firstValue(fields);
        case kContentSms:
            return "sms:" + lastValue(fields, "sms") + "?body=" + lastValue(fields, "body");
        case kContentLink: {
            const ContentFields::Field* link = firstWithKey(fields, "link");
            return link ? link->value : std::string();
        }
        case kContentGeo:
            return "geo:" + lastValue(fields, "latitude") + "," + lastValue(fields, "longtitude") + "," +
                   lastValue(fields, "altitude");
        case kContentWifi: {
            const std::string password = lastValue(fields, "password");
            const std::string hidden = lastValue(fields, "hidden");
            std::string text = "WIFI:T:" + lastValue(fields, "security") + ";S:" + lastValue(fields, "ssid") + ";";
            if (!password.empty()) text += "P:" + password;
            text += ';';
            if (!hidden.empty()) text += "H:" + hidden;
            text += ';';
            return text;
        }
        case kContentMailto:
            return "mailto:" + firstValue(fields);
        case kContentUri:
            return buildUri(fields);
        default:
            return std::string();
    }
}
