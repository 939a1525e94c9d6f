// The content parser with the builder. A text is parsed, its fields built
// back into a text of the kind found, and that text parsed again: the second
// parse must give the same kind and the same fields, apart from what the
// forms define (see buildContent): the WIFI form's fixed fields, a missing
// path written as an empty one before the query, the first "fragment" pair
// moved to the end (and left out when empty), and a URI without query pairs, which is written without
// its '?' and so reads back in the single-pair form; an empty name cannot open
// the query. A built text is a fixed
// point of parse and build (but for query pairs named "fragment").
#include <cstring>

#include "qor/ContentFields.h"
#include "fuzz_support.h"

namespace {

std::string lastValue(const ContentFields& fields, const char* key) {
    std::string v;
    for (const auto& f : fields)
        if (f.key == key) v = f.value;
    return v;
}

// The fields the second parse must give; false when the form keeps no fields
// to compare (a URI without query pairs or with an empty first name).
bool expectedFields(const ContentFields& fields, ContentKind kind, ContentFields& out) {
    out = fields;
    if (kind == kContentWifi) {
        out.clear();
        out.append("security", lastValue(fields, "security"));
        out.append("ssid", lastValue(fields, "ssid"));
        const std::string password = lastValue(fields, "password"), hidden = lastValue(fields, "hidden");
        if (!password.empty()) out.append("password", password);
        if (!hidden.empty()) out.append("hidden", hidden);
        return true;
    }
    if (kind != kContentUri || fields.empty() || fields[0].key != "scheme") return true;
    const ContentFields::Field* path = nullptr;
    const ContentFields::Field* fragment = nullptr;
    for (const auto& f : fields) {
        if (!path && f.key == "path") path = &f;
        if (!fragment && f.key == "fragment") fragment = &f;
    }
    ContentFields pairs;
    for (const auto& f : fields)
        if (&f != &fields[0] && &f != path && &f != fragment) pairs.append(f.key, f.value);
    // The parser takes the query's first character as name text: a first
    // pair with an empty name cannot be written.
    if (pairs.empty() || pairs[0].key.empty()) return false;
    out.clear();
    out.append("scheme", fields[0].value);
    out.append("path", path ? path->value : std::string());
    for (const auto& f : pairs) out.append(f.key, f.value);
    if (fragment && !fragment->value.empty()) out.append("fragment", fragment->value);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    ContentFields first;
    const ContentKind kind = parseContent(first, text.c_str());
    if (kind == kContentNone) return 0;
    const std::string built = buildContent(first, kind);
    // Whatever the fields hold, the built text carries no NUL that would cut it.
    FUZZ_CHECK(std::strlen(built.c_str()) == built.size());
    ContentFields second, expected;
    const ContentKind again = parseContent(second, built.c_str());
    if (!expectedFields(first, kind, expected)) return 0;
    FUZZ_CHECK(again == kind);
    FUZZ_CHECK(second == expected);
    // Built texts are fixed points, unless a query pair is named "fragment":
    // the first such pair is taken as the fragment, and moves on each build.
    int fragments = 0;
    for (const auto& f : first) fragments += f.key == "fragment";
    if (fragments <= 1) FUZZ_CHECK(buildContent(second, again) == built);
    return 0;
}
