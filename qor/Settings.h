// INI-style settings: value texts under keys composed as prefix/group/key.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

class Settings {
public:
    // Removes every entry, then reads INI text; false for a stream already in
    // a failed state or a grammar error (entries read before it stay).
    bool readStream(std::istream& in);

    bool setStringAt(const std::string& prefix, const std::string& group, const std::string& key,
                     const std::string& value);
    bool setIntAt(const std::string& prefix, const std::string& group, const std::string& key, int32_t value);
    bool setInt(const std::string& group, const std::string& key, int32_t value);
    bool setString(const std::string& group, const std::string& key, const std::string& value);

    bool findStringAt(const std::string& prefix, const std::string& group, const std::string& key,
                      std::string& out);
    bool findString(const std::string& group, const std::string& key, std::string& out);
    // False, out unchanged, when the key is absent or its text is not an
    // integer that fits in 32 bits.
    bool getIntAt(const std::string& prefix, const std::string& group, const std::string& key, int32_t& out);
    bool getInt(const std::string& group, const std::string& key, int32_t& out);
    // False, out unchanged, when the key is absent or no float can be read.
    bool getFloatAt(const std::string& prefix, const std::string& group, const std::string& key, float& out);
    bool getFloat(const std::string& group, const std::string& key, float& out);
    void getStrings(std::vector<std::string>& out, const std::string& group, const std::string& key);
    void getFloats(std::vector<float>& out, const std::string& group, const std::string& key);
    void read_3_floats(float& a, float& b, float& c, const std::string& group, const std::string& key);

    bool empty() const { return entries.empty(); }
    void clear() { entries.clear(); }
    static std::string composeKey(const std::string& prefix, const std::string& group, const std::string& key);

    std::map<std::string, std::string> entries;
    std::string prefix;
};

// Layered lookup through stacked Settings, the most recently pushed first.
class SettingsStack {
public:
    void push(Settings* s) { levels.push_back(s); }
    void pop() {
        if (!levels.empty()) levels.pop_back();
    }
    bool findString(const std::string& group, const std::string& key, std::string& out) const;
    bool findInt(const std::string& group, const std::string& key, int32_t& out) const;
    bool findFloat(const std::string& group, const std::string& key, float& out) const;

    std::vector<Settings*> levels;
};

struct StringTrieNode {
    uint8_t character;
    uint16_t nextSibling;
    uint64_t value;
};

// Name texts to 64-bit values in one growable node array.
struct StringTrie {
    uint32_t capacity = 0;
    uint32_t keyCount = 0;
    StringTrieNode* nodes = nullptr;
    uint16_t used = 0;

    static void init(StringTrie& trie);
    static void release(StringTrie& trie);
    static StringTrieNode* insert(StringTrie& trie, const char* key);
    static bool set(StringTrie& trie, const char* key, uint64_t value);
    static StringTrieNode* find(const StringTrie& trie, const char* key);
    static bool get(const StringTrie& trie, const char* key, uint64_t& out);
};

// Test hook: the next count growths of a trie's node array fail as if realloc
// had refused (0 restores normal growth).
void stringTrieFailGrowthForTest(int count);
