// Partial selection of the records of highest score (internal).
#pragma once

#include <cstdint>
#include <utility>

// Reorders a[0 .. n - 1] so that position k holds the record that a full
// ascending sort by score would put there, every record before it scoring at
// most as much and every record after it at least as much: quickselect with
// the Lomuto partition around the last record of the range (records scoring
// at most the pivot go to the front). The records from k on are then the
// n - k of highest score; which of equal scores end there follows from the
// partitions.
template <class T, class Score>
void selectHighest(T* a, int32_t n, int32_t k, Score score) {
    if (n <= 1 || k < 0 || k >= n) return;
    int32_t lo = 0, hi = n - 1;
    while (lo < hi) {
        const int32_t pivot = score(a[hi]);
        int32_t i = lo;
        for (int32_t j = lo; j < hi; ++j) {
            if (score(a[j]) <= pivot) {
                std::swap(a[i], a[j]);
                ++i;
            }
        }
        std::swap(a[i], a[hi]);
        if (i == k) return;
        if (k < i) hi = i - 1;
        else lo = i + 1;
    }
}
