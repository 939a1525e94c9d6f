/*
 * Checks the lookup order of SettingsStack and the storage of StringTrie. The stack searches its
 * levels from the last pushed to the first and leaves the caller's variable alone when nothing is
 * found. The trie keeps one character per node in a growing array, links nodes by index and ends
 * each new chain with an extra node. Its tests cover node counts, shared beginnings, agreement
 * with std::map, and keys surviving when growth is refused or fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qor/Settings.h"

TEST(SettingsStack, MostRecentLevelWinsAndGroupBeforeGroupless) {
    SettingsStack empty;
    // The starting values act as defaults: a failed find must leave them as they are.
    std::string text = "default";
    int32_t n = -1;
    float f = -1.0f;
    EXPECT_FALSE(empty.findString("G", "k", text));
    EXPECT_FALSE(empty.findInt("G", "k", n));
    EXPECT_FALSE(empty.findFloat("G", "k", f));
    EXPECT_EQ(text, "default");
    EXPECT_EQ(n, -1);

    Settings base, top;
    base.setStringAt("", "G", "k", "1");
    base.setStringAt("", "", "k", "2");
    base.setStringAt("", "G", "only", "3.5");
    top.setStringAt("", "", "k", "10");  // top has the key only without a group
    top.setStringAt("", "H", "k", "20");
    SettingsStack stack;
    stack.push(&base);
    stack.push(&top);

    // The top level has no k in group G, but its groupless k already answers, so the search never
    // reaches the 1 in base.
    EXPECT_TRUE(stack.findInt("G", "k", n));
    EXPECT_EQ(n, 10);  // top's groupless value before base's grouped one
    EXPECT_TRUE(stack.findInt("H", "k", n));
    EXPECT_EQ(n, 20);  // the grouped value before the groupless one of the same level
    // The value was stored as text; the find function that is called decides whether it is
    // converted.
    EXPECT_TRUE(stack.findFloat("G", "only", f));
    EXPECT_EQ(f, 3.5f);
    EXPECT_TRUE(stack.findString("G", "only", text));
    EXPECT_EQ(text, "3.5");
    text = "kept";
    EXPECT_FALSE(stack.findString("G", "missing", text));
    EXPECT_EQ(text, "kept");

    stack.pop();
    EXPECT_TRUE(stack.findInt("G", "k", n));
    EXPECT_EQ(n, 1);
    // No level has a group named Other, so the groupless value 2 of base answers.
    EXPECT_TRUE(stack.findInt("Other", "k", n));
    EXPECT_EQ(n, 2);
    stack.pop();
    stack.pop();  // popping an empty stack does nothing
    EXPECT_FALSE(stack.findInt("G", "k", n));
}

namespace {

StringTrieNode* nodeOf(StringTrie& t, const char* key) { return StringTrie::find(t, key); }

// The length runs from 1 to maxLen. A name is never empty, which matters because set refuses an
// empty key.
std::string randomName(std::mt19937& rng, const char* alphabet, int maxLen) {
    size_t letters = std::strlen(alphabet);
    int len = 1 + int(rng() % unsigned(maxLen));
    std::string s;
    for (int i = 0; i < len; ++i) s += alphabet[rng() % letters];
    return s;
}

}  // namespace

TEST(StringTrie, InitAndFirstKey) {
    StringTrie t;
    StringTrie::init(t);
    EXPECT_EQ(t.capacity, 10u);
    EXPECT_EQ(t.used, 0u);
    EXPECT_EQ(t.keyCount, 0u);
    ASSERT_NE(t.nodes, nullptr);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(t.nodes[i].character, 0);
        EXPECT_EQ(t.nodes[i].nextSibling, 0);
        EXPECT_EQ(t.nodes[i].value, 0u);
    }
    ASSERT_TRUE(StringTrie::set(t, "Config", 77));
    EXPECT_EQ(t.used, 7u);  // six characters and an end node
    EXPECT_EQ(t.capacity, 10u);
    EXPECT_EQ(t.keyCount, 1u);
    // The value sits on the node of the last character, index 5, and not on the end node at index
    // 6.
    EXPECT_EQ(t.nodes[5].character, 'g');
    EXPECT_EQ(t.nodes[5].value, 77u);
    EXPECT_EQ(t.nodes[6].character, 0);

    // The next chain needs growth: capacity + 2 + 2 x its length.
    ASSERT_TRUE(StringTrie::set(t, "Xylophones", 1));
    // The chain needs 10 characters and an end node: 7 + 11 = 18 nodes, more than the 10
    // available. The new capacity is 32.
    EXPECT_EQ(t.capacity, 10u + 2 + 20);
    // X differs from C, so its chain starts at the first unused node, 7, and the node of C links
    // to it as a sibling.
    EXPECT_EQ(t.nodes[0].nextSibling, 7u);
    StringTrie::release(t);
    EXPECT_EQ(t.nodes, nullptr);
}

TEST(StringTrie, SetGetAndSharedLeadingParts) {
    StringTrie t;
    StringTrie::init(t);
    ASSERT_TRUE(StringTrie::set(t, "UseTracker", 1));
    ASSERT_TRUE(StringTrie::set(t, "UsePatchTracking", 2));
    // Replacing a value must use no node and count no new key.
    uint16_t used = t.used;
    uint32_t keys = t.keyCount;
    ASSERT_TRUE(StringTrie::set(t, "UseTracker", 11));  // replaced in place
    EXPECT_EQ(t.used, used);
    EXPECT_EQ(t.keyCount, keys);

    uint64_t v = 999;
    EXPECT_TRUE(StringTrie::get(t, "UseTracker", v));
    EXPECT_EQ(v, 11u);
    EXPECT_TRUE(StringTrie::get(t, "UsePatchTracking", v));
    EXPECT_EQ(v, 2u);
    v = 999;
    // These miss in different ways: a branch that does not exist, a leading part never set as a
    // key, a key with an extra letter, a different case, and the empty string.
    for (const char* absent : {"UseX", "Use", "U", "UseTrackerX", "UsePatch", "useTracker", ""}) {
        EXPECT_FALSE(StringTrie::get(t, absent, v)) << absent;
        EXPECT_EQ(nodeOf(t, absent), nullptr) << absent;
    }
    EXPECT_FALSE(StringTrie::get(t, nullptr, v));
    EXPECT_FALSE(StringTrie::set(t, nullptr, 1));
    EXPECT_FALSE(StringTrie::set(t, "", 1));
    EXPECT_EQ(StringTrie::insert(t, ""), nullptr);
    EXPECT_EQ(v, 999u);

    // A leading part becomes a key of its own only when it is set.
    ASSERT_TRUE(StringTrie::set(t, "Use", 5));
    EXPECT_TRUE(StringTrie::get(t, "Use", v));
    EXPECT_EQ(v, 5u);
    EXPECT_FALSE(StringTrie::get(t, "Us", v));
    EXPECT_TRUE(StringTrie::get(t, "UseTracker", v));
    EXPECT_EQ(v, 11u);
    ASSERT_TRUE(StringTrie::set(t, "UseTrack", 6));
    EXPECT_TRUE(StringTrie::get(t, "UseTrack", v));
    EXPECT_EQ(v, 6u);
    EXPECT_TRUE(StringTrie::get(t, "UseTracker", v));
    EXPECT_EQ(v, 11u);
    // The four keys are UseTracker, UsePatchTracking, Use and UseTrack.
    EXPECT_EQ(t.keyCount, 4u);
    StringTrie::release(t);
}

TEST(StringTrie, AgreesWithAMapOnRandomNames) {
    std::mt19937 rng(12345);
    // Tiny alphabets force many shared beginnings and repeated names. The last one holds bytes
    // above 0x7F, which are negative where char is signed and must still compare correctly.
    for (const char* alphabet : {"ab", "abc", "Trackerus/_", "\x01\x7F\x80\xFF z"}) {
        StringTrie t;
        StringTrie::init(t);
        std::map<std::string, uint64_t> truth;
        for (int i = 0; i < 1500; ++i) {
            std::string name = randomName(rng, alphabet, 10);
            // Two 32-bit draws fill the value, so losing its upper half would be noticed.
            uint64_t value = (uint64_t(rng()) << 32) | rng();
            ASSERT_TRUE(StringTrie::set(t, name.c_str(), value)) << name;
            // A repeated name overwrites its entry, as in the trie, so the map's size is the
            // expected keyCount.
            truth[name] = value;
        }
        EXPECT_EQ(t.keyCount, truth.size());
        for (const auto& kv : truth) {
            uint64_t v = 0;
            ASSERT_TRUE(StringTrie::get(t, kv.first.c_str(), v)) << kv.first;
            EXPECT_EQ(v, kv.second) << kv.first;
        }
        // Other names, many of them leading parts or extensions of stored ones.
        for (int i = 0; i < 3000; ++i) {
            std::string name = randomName(rng, alphabet, 12);
            // 7 marks an untouched result: after a miss v must still hold it.
            uint64_t v = 7;
            bool found = StringTrie::get(t, name.c_str(), v);
            auto it = truth.find(name);
            ASSERT_EQ(found, it != truth.end()) << name;
            EXPECT_EQ(v, found ? it->second : 7u) << name;
        }
        StringTrie::release(t);
    }
}

TEST(StringTrie, GrowthStopsAt65535NodesKeepingTheKeys) {
    std::mt19937 rng(99);
    StringTrie t;
    StringTrie::init(t);
    std::map<std::string, uint64_t> stored;
    std::string refused;
    for (int i = 0; i < 1000 && refused.empty(); ++i) {
        // Names average about 100 letters and share little, so 1000 of them need more than 65535
        // nodes and a refusal comes before the loop ends.
        std::string name = randomName(rng, "abcdefghijklmnopqrstuvwxyz", 200);
        if (StringTrie::set(t, name.c_str(), uint64_t(i)))
            stored[name] = uint64_t(i);
        else
            refused = name;
    }
    ASSERT_FALSE(refused.empty()) << "the trie never reached its node limit";
    EXPECT_LE(t.capacity, 65535u);
    EXPECT_LE(t.used, 65535u);
    // A refused name needs at most 200 characters plus an end node, 201 nodes. If it did not fit,
    // more than 65535 - 201 = 65334 were in use.
    EXPECT_GT(t.used, 65535u - 201);
    uint64_t v = 0;
    // The refused name must not be found, not even in part as a key with a value.
    EXPECT_FALSE(StringTrie::get(t, refused.c_str(), v));
    for (const auto& kv : stored) {
        ASSERT_TRUE(StringTrie::get(t, kv.first.c_str(), v)) << kv.first;
        ASSERT_EQ(v, kv.second);
    }
    // Keys that need no new node can still be set.
    const std::string& some = stored.begin()->first;
    EXPECT_TRUE(StringTrie::set(t, some.c_str(), 4242));
    EXPECT_TRUE(StringTrie::get(t, some.c_str(), v));
    EXPECT_EQ(v, 4242u);
    // Short new keys fill what is left, then are refused as well.
    int added = 0;
    for (int i = 0; i < 100000; ++i) {
        // No stored name contains '#', so these keys share nodes only with each other.
        std::string name = "#" + std::to_string(i);
        if (!StringTrie::set(t, name.c_str(), 1)) break;
        ++added;
    }
    EXPECT_LE(t.used, 65535u);
    // This shows that the loop ended with a refusal and not by running out of names.
    EXPECT_LT(added, 100000);
    for (const auto& kv : stored) ASSERT_TRUE(StringTrie::get(t, kv.first.c_str(), v)) << kv.first;
    StringTrie::release(t);
}

TEST(StringTrie, FailedGrowthKeepsTheStoredKeys) {
    StringTrie t;
    StringTrie::init(t);
    ASSERT_TRUE(StringTrie::set(t, "Mode", 1));
    uint32_t capacity = t.capacity;
    StringTrieNode* nodes = t.nodes;
    // The argument makes just the next growth fail, so the same set succeeds when repeated below.
    stringTrieFailGrowthForTest(1);
    // "Mode" uses 5 nodes and this key needs 11 more, which exceeds the capacity of 10.
    EXPECT_FALSE(StringTrie::set(t, "SelectMode", 2));  // needs growth, which fails
    EXPECT_EQ(t.capacity, capacity);
    // The same array must stay in place, since it still holds the nodes of "Mode".
    EXPECT_EQ(t.nodes, nodes);
    EXPECT_EQ(t.used, 5u);
    uint64_t v = 0;
    EXPECT_TRUE(StringTrie::get(t, "Mode", v));
    EXPECT_EQ(v, 1u);
    EXPECT_FALSE(StringTrie::get(t, "SelectMode", v));
    EXPECT_TRUE(StringTrie::set(t, "SelectMode", 2));  // growth works again
    EXPECT_TRUE(StringTrie::get(t, "SelectMode", v));
    EXPECT_EQ(v, 2u);
    EXPECT_TRUE(StringTrie::get(t, "Mode", v));
    EXPECT_EQ(v, 1u);
    stringTrieFailGrowthForTest(0);
    StringTrie::release(t);

    // A trie whose first growth failed starts empty and grows on first use.
    stringTrieFailGrowthForTest(1);
    StringTrie u;
    // init gets its first nodes through the same growth step and reports no error; the failure
    // shows only as capacity 0 and null nodes.
    StringTrie::init(u);
    EXPECT_EQ(u.capacity, 0u);
    EXPECT_EQ(u.nodes, nullptr);
    // A lookup has to cope with the null array and simply find nothing.
    EXPECT_FALSE(StringTrie::get(u, "x", v));
    EXPECT_TRUE(StringTrie::set(u, "x", 3));
    EXPECT_TRUE(StringTrie::get(u, "x", v));
    EXPECT_EQ(v, 3u);
    StringTrie::release(u);
}
