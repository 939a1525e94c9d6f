/*
 * Checks merging, set sizes, the set count and the successor lists of the disjoint sets, first on
 * listed cases and then on random unions. The random test keeps a plain label per element beside
 * the sets and relabels by brute force, so it shares no logic with the code under test. In a
 * successor list each entry names the next larger member of the same set, and the largest member
 * names itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "qor/DisjointSets.h"

TEST(DisjointSets, FreshSetsAndListedCases) {
    DisjointSetsWithData s(6);
    EXPECT_EQ(s.size(), 6);
    EXPECT_EQ(s.setCount, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.find(i), i);
        EXPECT_EQ(s.setSize(i), 1);
    }
    EXPECT_EQ(s.nextMembers(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(s.unite(3, 3), 3);
    EXPECT_EQ(s.setCount, 6);
    EXPECT_EQ(s.unite(1, 2), 1);  // tie: the first argument's root wins
    EXPECT_EQ(s.rank[1], 1);
    EXPECT_EQ(s.unite(4, 2), 1);  // lower rank joins the higher
    EXPECT_EQ(s.setSize(4), 3);
    // Six sets less the two unions that joined different sets; uniting 3 with itself changed
    // nothing.
    EXPECT_EQ(s.setCount, 4);
    EXPECT_TRUE(s.sameSet(1, 2));
    EXPECT_FALSE(s.sameSet(1, 5));
    EXPECT_EQ(s.setCount, 4);
    // Indices outside 0 to 5 belong to no set: their size is 0 and find hands them back, which
    // fits 6 being in the same set as itself.
    EXPECT_EQ(s.setSize(-1), 0);
    EXPECT_EQ(s.setSize(6), 0);
    EXPECT_EQ(s.find(-1), -1);
    EXPECT_EQ(s.find(6), 6);
    EXPECT_FALSE(s.sameSet(1, 6));
    EXPECT_TRUE(s.sameSet(6, 6));

    DisjointSets t(6);
    t.unite(0, 2);
    t.unite(2, 5);
    // The set {0, 2, 5} reads 0 to 2, 2 to 5, and 5 to itself; 1, 3 and 4 are alone and name
    // themselves.
    EXPECT_EQ(t.nextMembers(), (std::vector<int32_t>{2, 1, 5, 3, 4, 5}));
    EXPECT_EQ(t.labels(), t.nextMembers());
    DisjointSets none(0);
    EXPECT_EQ(none.size(), 0);
    EXPECT_TRUE(none.nextMembers().empty());
}

TEST(DisjointSets, UniteOutOfRangeIsIgnored) {
    DisjointSetsWithData s(4);
    // One bad index is enough to refuse the union; the first argument comes back and both sets
    // stay as they were.
    EXPECT_EQ(s.unite(0, 4), 0);
    EXPECT_EQ(s.unite(-1, 2), -1);
    EXPECT_EQ(s.unite(1000000, -7), 1000000);
    EXPECT_EQ(s.setCount, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.find(i), i);
    DisjointSets plain(3);
    EXPECT_EQ(plain.unite(2, 3), 2);
    EXPECT_EQ(plain.nextMembers(), (std::vector<int32_t>{0, 1, 2}));
}

TEST(DisjointSets, AgreesWithNaiveLabelling) {
    std::mt19937 rng(13);
    for (int trial = 0; trial < 20; ++trial) {
        const int n = 1 + int(rng() % 400);
        std::unique_ptr<DisjointSets> sets(new DisjointSetsWithData(n));  // through the virtual unite
        auto& data = static_cast<DisjointSetsWithData&>(*sets);
        std::vector<int> label(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) label[size_t(i)] = i;
        // Between 0 and 2n unions, so trials range from untouched singletons to heavily merged
        // sets.
        const int ops = int(rng() % (2 * n + 1));
        for (int k = 0; k < ops; ++k) {
            const int a = int(rng() % n), b = int(rng() % n);
            const int r = sets->unite(a, b);
            EXPECT_EQ(r, sets->find(a));
            // The labels are copied before the loop below, which overwrites entries of label while
            // it still compares with lb.
            const int la = label[size_t(a)], lb = label[size_t(b)];
            if (la != lb)
                for (int& l : label)
                    if (l == lb) l = la;
        }
        std::vector<int> count(size_t(n), 0);
        int distinct = 0;
        // The increment counts the members of each label, and a count that was still zero marks a
        // label met for the first time.
        for (int i = 0; i < n; ++i)
            if (count[size_t(label[size_t(i)])]++ == 0) ++distinct;
        EXPECT_EQ(data.setCount, distinct);
        for (int k = 0; k < 200; ++k) {
            const int a = int(rng() % n), b = int(rng() % n);
            EXPECT_EQ(sets->sameSet(a, b), label[size_t(a)] == label[size_t(b)]);
        }
        for (int i = 0; i < n; ++i) EXPECT_EQ(data.setSize(i), count[size_t(label[size_t(i)])]);
        // Following the successor entries from the smallest member enumerates each set in order.
        const std::vector<int32_t> next = sets->nextMembers();
        std::vector<bool> seen(size_t(n), false);
        for (int i = 0; i < n; ++i) {
            if (seen[size_t(i)]) continue;
            int prev = i, members = 1;
            seen[size_t(i)] = true;
            // The walk stops at the entry that names itself. Since i rises and visited members are
            // skipped, it starts at the smallest member. The check that j grows also ends the test
            // on a cyclic list, which would otherwise loop forever.
            for (int j = next[size_t(i)]; j != prev; prev = j, j = next[size_t(j)]) {
                ASSERT_GT(j, prev);
                ASSERT_EQ(label[size_t(j)], label[size_t(i)]);
                seen[size_t(j)] = true;
                ++members;
            }
            EXPECT_EQ(members, count[size_t(label[size_t(i)])]);
        }
        // Path compression: every element now points at its root.
        for (int i = 0; i < n; ++i) EXPECT_EQ(sets->parent[size_t(i)], sets->find(i));
    }
}
