// INI settings and the string trie.
// - First byte even: the rest is INI text for Settings::readStream; every entry
//   read must be found again under its group and key.
// - Odd: the rest is a program of set and get operations on a trie and on a
//   std::map; both must agree on every key.
#include <map>
#include <sstream>

#include "qor/Settings.h"
#include "fuzz_support.h"

namespace {

void readIni(fuzz::Input& in) {
    const std::vector<uint8_t> bytes = in.restBytes();
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    Settings settings;
    settings.readStream(stream);
    for (const auto& entry : settings.entries) {
        std::string out;
        FUZZ_CHECK(settings.findStringAt("", "", entry.first, out));
        FUZZ_CHECK(out == entry.second);
        // The typed getters over the entry's own group and key.
        const size_t slash = entry.first.find('/');
        const std::string group = slash == std::string::npos ? std::string() : entry.first.substr(0, slash);
        const std::string key = slash == std::string::npos ? entry.first : entry.first.substr(slash + 1);
        int32_t i;
        float f, a, b, c;
        std::vector<float> floats;
        std::vector<std::string> strings;
        settings.getInt(group, key, i);
        settings.getFloat(group, key, f);
        settings.getFloats(floats, group, key);
        settings.getStrings(strings, group, key);
        settings.read_3_floats(a, b, c, group, key);
    }
}

void trieProgram(fuzz::Input& in) {
    StringTrie trie;
    StringTrie::init(trie);
    std::map<std::string, uint64_t> reference;
    std::vector<std::string> keys;
    while (in.remaining() > 0) {
        const uint8_t op = in.byte();
        std::string key;
        if (op & 0x80 && !keys.empty()) {
            key = keys[in.byte() % keys.size()];
        } else {
            const int length = in.smallRange(0, 12);
            for (int i = 0; i < length; ++i) {
                const char c = char(in.byte() % 8 + 'a');
                key += c;
            }
        }
        if (op & 1) {
            const uint64_t value = in.u32() | uint64_t(in.u32()) << 32;
            if (StringTrie::set(trie, key.c_str(), value)) {
                reference[key] = value;
                keys.push_back(key);
            }
        }
        uint64_t got = 0;
        const bool found = StringTrie::get(trie, key.c_str(), got);
        const auto it = reference.find(key);
        FUZZ_CHECK(found == (it != reference.end()));
        if (found) FUZZ_CHECK(got == it->second);
    }
    for (const auto& kv : reference) {
        uint64_t got = 0;
        FUZZ_CHECK(StringTrie::get(trie, kv.first.c_str(), got));
        FUZZ_CHECK(got == kv.second);
    }
    StringTrie::release(trie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    if (in.byte() % 2 == 0)
        readIni(in);
    else
        trieProgram(in);
    return 0;
}
