/*
 * Keeps each set as a tree in parent, where a root is its own parent. Both unite methods reduce
 * their elements to roots with find, then join the roots with link; setSize and nextMembers group
 * by the same roots. Since find rewrites parent as it walks, even the queries change the object.
 */
#include "qor/DisjointSets.h"

DisjointSets::DisjointSets(int32_t n) : parent(size_t(n > 0 ? n : 0)), rank(size_t(n > 0 ? n : 0), 0) {
    for (int32_t i = 0; i < int32_t(parent.size()); ++i) parent[size_t(i)] = i;
}

int32_t DisjointSets::find(int32_t x) {
    if (!inRange(x)) return x;
    // Walk to the root (an entry pointing outside the range counts as one),
    // then re-point the path at it.
    int32_t root = x;
    while (inRange(parent[size_t(root)]) && parent[size_t(root)] != root) root = parent[size_t(root)];
    while (x != root) {
        // Read before the entry is overwritten, or the rest of the path is lost. With parents 3 ->
        // 2 -> 1, find(3) leaves 3 and 2 both pointing at 1.
        const int32_t next = parent[size_t(x)];
        parent[size_t(x)] = root;
        x = next;
    }
    return root;
}

int32_t DisjointSets::link(int32_t rx, int32_t ry) {
    if (rank[size_t(rx)] < rank[size_t(ry)]) {
        parent[size_t(rx)] = ry;
        return ry;
    }
    parent[size_t(ry)] = rx;
    // Only a tie can make the tree higher: two single elements give rank 1.
    if (rank[size_t(rx)] == rank[size_t(ry)]) ++rank[size_t(rx)];
    return rx;
}

int32_t DisjointSets::unite(int32_t x, int32_t y) {
    const int32_t rx = find(x), ry = find(y);
    if (!inRange(x) || !inRange(y) || !inRange(rx) || !inRange(ry) || rx == ry) return rx;
    return link(rx, ry);
}

bool DisjointSets::sameSet(int32_t x, int32_t y) { return find(x) == find(y); }

std::vector<int32_t> DisjointSets::nextMembers() {
    const int32_t n = size();
    std::vector<int32_t> result(size_t(n), -1);
    std::vector<int32_t> last(size_t(n), -1);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t r = find(i);
        if (!inRange(r)) continue;
        // For the set {0, 2, 3} this writes 2 into entry 0 and 3 into entry 2; entry 3 stays -1
        // until the loop below.
        if (last[size_t(r)] >= 0) result[size_t(last[size_t(r)])] = i;
        last[size_t(r)] = i;
    }
    for (int32_t i = 0; i < n; ++i)
        if (result[size_t(i)] < 0) result[size_t(i)] = i;
    return result;
}

DisjointSetsWithData::DisjointSetsWithData(int32_t n) : DisjointSets(n), setCount(size()), sizes(size_t(size()), 1) {}

int32_t DisjointSetsWithData::unite(int32_t x, int32_t y) {
    const int32_t rx = find(x), ry = find(y);
    if (!inRange(x) || !inRange(y) || !inRange(rx) || !inRange(ry) || rx == ry) return rx;
    const int32_t r = link(rx, ry);
    // r is rx or ry, so both sizes are read before one is overwritten.
    sizes[size_t(r)] = sizes[size_t(rx)] + sizes[size_t(ry)];
    --setCount;
    return r;
}

int32_t DisjointSetsWithData::setSize(int32_t x) {
    if (!inRange(x)) return 0;
    const int32_t r = find(x);
    return inRange(r) ? sizes[size_t(r)] : 0;
}
