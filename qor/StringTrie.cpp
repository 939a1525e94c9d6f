#include <cstdlib>
#include <cstring>

#include "qor/Settings.h"

namespace {

// 16-bit sibling links address at most this many nodes.
constexpr uint32_t kMaxNodes = 65535;

int gFailGrowths = 0;  // test hook: growths still to refuse

// Grows the node array to n nodes, zero-filling the added ones. On failure the
// old array (and every key in it) is kept.
bool growTrie(StringTrie& trie, uint32_t n) {
    if (n <= trie.capacity) return true;
    if (gFailGrowths > 0) {
        --gFailGrowths;
        return false;
    }
    void* p = std::realloc(trie.nodes, size_t(n) * sizeof(StringTrieNode));
    if (!p) return false;
    trie.nodes = static_cast<StringTrieNode*>(p);
    std::memset(trie.nodes + trie.capacity, 0, size_t(n - trie.capacity) * sizeof(StringTrieNode));
    trie.capacity = n;
    return true;
}

// Walks the trie along key. Returns the node of the last key character when the
// key is stored as a whole; otherwise null, with *stop set to the node without
// sibling where the walk ended (or null) and *matched to the matched length.
StringTrieNode* walk(const StringTrie& trie, const uint8_t* key, size_t len, StringTrieNode** stop, size_t* matched) {
    *stop = nullptr;
    *matched = 0;
    if (trie.used == 0 || !trie.nodes) return nullptr;
    uint32_t index = 0;
    size_t i = 0;
    for (;;) {
        StringTrieNode* node = &trie.nodes[index];
        if (node->character == key[i]) {
            if (i + 1 == len) {
                // The key's last character: it is stored when an end node (or a
                // value set on it) marks a key ending here. The first child of a
                // key's last character is its end node.
                *matched = len;
                return node;
            }
            ++i;
            index = index + 1;
            if (index >= trie.used) {
                *stop = nullptr;
                *matched = i;
                return nullptr;
            }
        } else if (node->nextSibling) {
            index = node->nextSibling;
        } else {
            *stop = node;
            *matched = i;
            return nullptr;
        }
    }
}

// True when the node of a key's last character ends a stored key: one of its
// children (the node after it and that node's siblings) is an end node.
bool endsKey(const StringTrie& trie, const StringTrieNode* node) {
    uint32_t index = uint32_t(node - trie.nodes) + 1;
    while (index < trie.used) {
        const StringTrieNode& child = trie.nodes[index];
        if (child.character == 0) return true;
        if (!child.nextSibling) break;
        index = child.nextSibling;
    }
    return false;
}

}  // namespace

void stringTrieFailGrowthForTest(int count) { gFailGrowths = count; }

void StringTrie::init(StringTrie& trie) {
    trie.capacity = 0;
    trie.keyCount = 0;
    trie.nodes = nullptr;
    trie.used = 0;
    growTrie(trie, 10);
}

void StringTrie::release(StringTrie& trie) {
    std::free(trie.nodes);
    trie.nodes = nullptr;
    trie.capacity = 0;
    trie.used = 0;
    trie.keyCount = 0;
}

StringTrieNode* StringTrie::insert(StringTrie& trie, const char* key) {
    if (!key || !*key) return nullptr;
    const uint8_t* k = reinterpret_cast<const uint8_t*>(key);
    size_t len = std::strlen(key);
    StringTrieNode* stop = nullptr;
    size_t matched = 0;
    StringTrieNode* found = walk(trie, k, len, &stop, &matched);
    if (found && endsKey(trie, found)) return found;
    size_t restStart = 0;
    uint32_t attachIndex = 0;  // node whose first child or sibling the new chain becomes
    enum { kNone, kSibling, kEndNodeSibling } attach = kNone;
    if (trie.used != 0) {
        if (found) {
            // The key is a leading part of stored keys: add its end node as a
            // new sibling below its last character.
            attach = kEndNodeSibling;
            attachIndex = uint32_t(found - trie.nodes);
            restStart = len;
        } else if (stop) {
            attach = kSibling;
            attachIndex = uint32_t(stop - trie.nodes);
            restStart = matched;
        } else {
            return nullptr;
        }
    }
    // Growth may move the array: keep the found node as an index.
    int64_t foundIndex = found ? int64_t(found - trie.nodes) : -1;
    size_t rest = len - restStart;
    uint64_t needed = uint64_t(trie.used) + rest + 1;
    if (needed > kMaxNodes) return nullptr;
    if (uint64_t(trie.used) + 1 + len >= trie.capacity) {
        uint64_t grown = uint64_t(trie.capacity) + 2 + 2 * uint64_t(len);
        if (grown > kMaxNodes) grown = kMaxNodes;
        if (grown < needed || !growTrie(trie, uint32_t(grown))) return nullptr;
    }
    uint16_t first = trie.used;
    if (attach == kSibling) {
        trie.nodes[attachIndex].nextSibling = first;
    } else if (attach == kEndNodeSibling) {
        // Hang the new end node off the last sibling of the character's children.
        uint32_t index = attachIndex + 1;
        while (trie.nodes[index].nextSibling) index = trie.nodes[index].nextSibling;
        trie.nodes[index].nextSibling = first;
    }
    StringTrieNode* last = foundIndex >= 0 ? &trie.nodes[foundIndex] : nullptr;
    for (size_t i = restStart; i < len; ++i) {
        StringTrieNode& n = trie.nodes[trie.used];
        n.character = k[i];
        n.nextSibling = 0;
        n.value = 0;
        last = &n;
        ++trie.used;
    }
    StringTrieNode& end = trie.nodes[trie.used];
    end.character = 0;
    end.nextSibling = 0;
    end.value = 0;
    ++trie.used;
    ++trie.keyCount;
    return last;
}

bool StringTrie::set(StringTrie& trie, const char* key, uint64_t value) {
    StringTrieNode* node = insert(trie, key);
    if (!node) return false;
    node->value = value;
    return true;
}

StringTrieNode* StringTrie::find(const StringTrie& trie, const char* key) {
    if (!key || !*key) return nullptr;
    StringTrieNode* stop = nullptr;
    size_t matched = 0;
    StringTrieNode* found = walk(trie, reinterpret_cast<const uint8_t*>(key), std::strlen(key), &stop, &matched);
    if (found && endsKey(trie, found)) return found;
    return nullptr;
}

bool StringTrie::get(const StringTrie& trie, const char* key, uint64_t& out) {
    StringTrieNode* node = find(trie, key);
    if (!node) return false;
    out = node->value;
    return true;
}
