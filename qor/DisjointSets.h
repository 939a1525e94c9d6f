// Union-find over the integers 0 .. n - 1 with union by rank and path
// compression. An element outside [0, n) is a set of its own that nothing
// changes: find returns it, and unite ignores a pair that contains one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class DisjointSets {
public:
    explicit DisjointSets(int32_t n);
    virtual ~DisjointSets() {}

    int32_t size() const { return int32_t(parent.size()); }
    // The root of x's set, re-pointing every element on the way at it.
    int32_t find(int32_t x);
    // Merges the sets of x and y and returns the new root; the first
    // argument's root wins ties of rank. A pair with an element outside
    // [0, n) is ignored (the result is find(x)).
    virtual int32_t unite(int32_t x, int32_t y);
    // find(x) == find(y); merges nothing.
    bool sameSet(int32_t x, int32_t y);
    // Entry i: the next larger element of i's set; the largest maps to itself.
    std::vector<int32_t> nextMembers();
    std::vector<int32_t> labels() { return nextMembers(); }

    std::vector<int32_t> parent;
    std::vector<int32_t> rank;

protected:
    bool inRange(int32_t x) const { return x >= 0 && x < int32_t(parent.size()); }
    // Links the two different roots by rank; returns the new root.
    int32_t link(int32_t rx, int32_t ry);
};

class DisjointSetsWithData : public DisjointSets {
public:
    explicit DisjointSetsWithData(int32_t n);

    // As DisjointSets::unite, adding the sizes and counting the sets down
    // when two different sets merge.
    int32_t unite(int32_t x, int32_t y) override;
    // Size of x's set; 0 outside [0, n).
    int32_t setSize(int32_t x);

    int32_t setCount;
    std::vector<int32_t> sizes;
};
