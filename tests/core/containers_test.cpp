#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "qor/containers.h"

namespace {

bool aligned64(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 63u) == 0; }

uint32_t floatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// An element that knows its own address: a byte-wise move (memmove) of it is
// detected, and the live objects are counted.
struct Tracked {
    static int live;
    static std::vector<int> destroyedValues;
    const Tracked* self;
    int value;

    Tracked() : self(this), value(0) { ++live; }
    explicit Tracked(int v) : self(this), value(v) { ++live; }
    Tracked(const Tracked& o) : self(this), value(o.value) {
        EXPECT_EQ(o.self, &o);
        ++live;
    }
    Tracked(Tracked&& o) noexcept : self(this), value(o.value) {
        EXPECT_EQ(o.self, &o);
        o.value = -1;
        ++live;
    }
    Tracked& operator=(const Tracked& o) {
        EXPECT_EQ(self, this);
        value = o.value;
        return *this;
    }
    Tracked& operator=(Tracked&& o) noexcept {
        EXPECT_EQ(self, this);
        value = o.value;
        o.value = -1;
        return *this;
    }
    ~Tracked() {
        EXPECT_EQ(self, this) << "element was moved byte-wise";
        destroyedValues.push_back(value);
        --live;
    }
};
int Tracked::live = 0;
std::vector<int> Tracked::destroyedValues;

}  // namespace

TEST(Containers, DefaultAndSizedConstruction) {
    qor::vector<float> v;
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.capacity, 0);
    EXPECT_EQ(v.stride, 1);
    EXPECT_EQ(v.length, 0);

    qor::matrix<float> m;
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.cols, 0);
    EXPECT_EQ(m.colStride, 1);

    qor::vector<double> sized(7);
    ASSERT_NE(sized.data, nullptr);
    EXPECT_TRUE(aligned64(sized.data));
    EXPECT_EQ(sized.capacity, 7);
    EXPECT_EQ(sized.owned, 1);
    EXPECT_EQ(sized.length, 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(sized[i], 0.0);

    qor::matrix<int32_t> grid(3, 5);
    ASSERT_NE(grid.data, nullptr);
    EXPECT_TRUE(aligned64(grid.data));
    EXPECT_EQ(grid.capacity, 15);
    EXPECT_EQ(grid.rowStride, 5);
    EXPECT_EQ(grid.colStride, 1);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(grid.data[i], 0);

    qor::matrix<float> flat(4, 0);  // shape without storage
    EXPECT_EQ(flat.rows, 4);
    EXPECT_EQ(flat.cols, 0);
    EXPECT_EQ(flat.data, nullptr);
    EXPECT_EQ(flat.capacity, 0);
}

TEST(Containers, WrappingBorrowsAndNeverFrees) {
    float storage[6] = {1, 2, 3, 4, 5, 6};
    {
        qor::matrix<float> view(2, 3, storage);
        EXPECT_EQ(view.owned, 0);
        EXPECT_EQ(view.capacity, 6);
        EXPECT_EQ(view.rowStride, 3);
        EXPECT_EQ(view.colStride, 1);
        EXPECT_EQ(view(1, 2), 6.0f);
        view(0, 0) = 10.0f;
    }
    // Still ours (ASan reports a free of stack memory otherwise).
    EXPECT_EQ(storage[0], 10.0f);
    EXPECT_EQ(storage[5], 6.0f);

    qor::matrix<float> none(2, 3, nullptr);
    EXPECT_EQ(none.rows, 2);
    EXPECT_EQ(none.cols, 3);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.capacity, 0);
}

TEST(Containers, ResizeOfBorrowedStorageMovesToOwnedExactStorage) {
    float borrowed[5] = {1, 2, 3, 4, 5};
    qor::vector<float> v(borrowed, 5);
    EXPECT_EQ(v.owned, 0);
    ASSERT_TRUE(v.resize(8));
    EXPECT_EQ(v.owned, 1);
    EXPECT_EQ(v.capacity, 8);
    EXPECT_EQ(v.length, 8);
    EXPECT_NE(v.data, borrowed);
    EXPECT_TRUE(aligned64(v.data));
    const float expected[8] = {1, 2, 3, 4, 5, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], expected[i]) << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(borrowed[i], float(i + 1));
}

TEST(Containers, StridedWrapGrowsWithoutReadingPastTheCallersLastElement) {
    // Three elements at stride 2 span five floats: exactly what the caller has.
    std::vector<float> storage = {1, -1, 2, -1, 3};
    qor::vector<float> v(storage.data(), 3, 2);
    EXPECT_EQ(v.capacity, 5);
    ASSERT_TRUE(v.resize(4));
    EXPECT_EQ(v.owned, 1);
    EXPECT_EQ(v.capacity, 8);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[2], 3.0f);
    EXPECT_EQ(v[3], 0.0f);
}

TEST(Containers, GrowthIsExact) {
    qor::vector<int32_t> v;
    ASSERT_TRUE(v.resize(3));
    EXPECT_EQ(v.capacity, 3);
    ASSERT_TRUE(v.push_back(7));
    EXPECT_EQ(v.capacity, 4);
    ASSERT_TRUE(v.push_back(8));
    EXPECT_EQ(v.capacity, 5);
    EXPECT_EQ(v.length, 5);
    EXPECT_TRUE(aligned64(v.data));
    const int32_t expected[5] = {0, 0, 0, 7, 8};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], expected[i]);

    // Shrinking and negative lengths keep the storage.
    int32_t* before = v.data;
    ASSERT_TRUE(v.resize(2));
    EXPECT_EQ(v.length, 2);
    EXPECT_EQ(v.capacity, 5);
    ASSERT_TRUE(v.resize(-4));
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(v.capacity, 5);
    EXPECT_EQ(v.data, before);
    // Growing again within the capacity allocates nothing.
    ASSERT_TRUE(v.resize(5));
    EXPECT_EQ(v.data, before);
}

TEST(Containers, PushBackOfItsOwnElementWhileGrowing) {
    qor::vector<double> v;
    ASSERT_TRUE(v.push_back(1.5));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(v.push_back(v[0]));  // every append reallocates
    for (int i = 0; i < v.length; ++i) EXPECT_EQ(v[i], 1.5);

    qor::vector<std::string> s;
    ASSERT_TRUE(s.push_back(std::string(40, 'x')));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(s.push_back(s[0]));
    for (int i = 0; i < s.length; ++i) EXPECT_EQ(s[i], std::string(40, 'x'));
}

TEST(Containers, NonTrivialElementsAreMovedAndDestroyedInIndexOrder) {
    Tracked::live = 0;
    Tracked::destroyedValues.clear();
    {
        qor::vector<Tracked> v;
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(v.push_back(Tracked(i)));
        EXPECT_EQ(v.capacity, 6);
        EXPECT_EQ(Tracked::live, 6);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(v[i].value, i);
            EXPECT_EQ(v[i].self, &v[i]);
        }
        Tracked::destroyedValues.clear();
        ASSERT_TRUE(v.resize(3));  // keeps capacity: nothing destroyed
        EXPECT_TRUE(Tracked::destroyedValues.empty());
    }
    EXPECT_EQ(Tracked::live, 0);
    // The storage's six elements, in index order.
    EXPECT_EQ(Tracked::destroyedValues, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    // Borrowed non-trivial storage is copied, never taken.
    Tracked::destroyedValues.clear();
    {
        Tracked outside[2] = {Tracked(10), Tracked(11)};
        {
            qor::vector<Tracked> view(outside, 2);
            ASSERT_TRUE(view.resize(3));
            EXPECT_EQ(view[0].value, 10);
            EXPECT_EQ(view[1].value, 11);
            EXPECT_EQ(view[2].value, 0);
        }
        EXPECT_EQ(outside[0].value, 10);
        EXPECT_EQ(outside[1].value, 11);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(Containers, AllocationFailureIsReportedAndLeavesTheContainerUsable) {
    struct Big {
        char bytes[1 << 20];
    };
    qor::vector<Big> v;
    EXPECT_FALSE(v.resize(1 << 21));  // two terabytes
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_TRUE(v.resize(1));
    EXPECT_EQ(v.capacity, 1);
    EXPECT_FALSE(v.resize(1 << 21));  // an owned block that cannot grow stays
    EXPECT_EQ(v.length, 1);
    EXPECT_EQ(v.capacity, 1);
    EXPECT_NE(v.data, nullptr);

    qor::matrix<Big> m;
    EXPECT_FALSE(m.create(1 << 11, 1 << 10));
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.rows, 0);
}

TEST(Containers, CheckedReadReturnsAValueOutsideTheMatrix) {
    float storage[4] = {1, 2, 3, 4};
    const qor::matrix<float> m(2, 2, storage);
    static_assert(!std::is_reference<decltype(m.get(0, 0))>::value, "checked read must not hand out a reference");
    EXPECT_EQ(m.get(1, 0), 3.0f);
    struct Pos {
        int r, c;
    };
    for (Pos p : {Pos{-1, 0}, Pos{0, -1}, Pos{2, 0}, Pos{0, 2}, Pos{100, 100}}) {
        float f = m.get(p.r, p.c);
        EXPECT_TRUE(std::isnan(f));
        EXPECT_EQ(floatBits(f), 0x7F810000u);
    }
    EXPECT_EQ(floatBits(invalidFloat()), 0x7F810000u);

    qor::matrix<int32_t> ints(2, 2);
    ints(1, 1) = 9;
    EXPECT_EQ(ints.get(1, 1), 9);
    EXPECT_EQ(ints.get(2, 1), 0);
    EXPECT_EQ(ints.get(-1, 0), 0);
    qor::matrix<uint8_t> bytes(1, 1);
    EXPECT_EQ(bytes.get(0, 5), 0);
}

namespace {

struct Layout {
    const char* name;
    int32_t rowStride, colStride;  // over a 3 x 4 matrix, with room for gaps
};

// A 3 x 4 view over storage with the given strides, element (r, c) = base + 10 r + c.
qor::matrix<float> makeView(std::vector<float>& storage, Layout l, float base) {
    storage.assign(64, -999.0f);
    qor::matrix<float> m(3, 4, storage.data(), l.rowStride, l.colStride);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = base + 10.0f * float(r) + float(c);
    return m;
}

}  // namespace

TEST(Containers, AssignOfSameShapeCopiesThroughTheStrides) {
    const Layout layouts[] = {
        {"row-major", 4, 1}, {"row gaps", 6, 1}, {"column-major", 1, 3}, {"column gaps", 1, 5}, {"scattered", 9, 2},
    };
    for (Layout dst : layouts)
        for (Layout src : layouts) {
            std::vector<float> dstStore, srcStore;
            qor::matrix<float> d = makeView(dstStore, dst, 0.0f);
            qor::matrix<float> s = makeView(srcStore, src, 100.0f);
            float* data = d.data;
            int32_t capacity = d.capacity;
            d.assign(s);
            EXPECT_EQ(d.data, data);
            EXPECT_EQ(d.capacity, capacity);
            EXPECT_EQ(d.rowStride, dst.rowStride);
            EXPECT_EQ(d.colStride, dst.colStride);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(d(r, c), 100.0f + 10.0f * float(r) + float(c)) << dst.name << " <- " << src.name;
            // Nothing outside the destination's elements was written.
            int touched = 0;
            for (float f : dstStore) touched += f != -999.0f;
            EXPECT_EQ(touched, 12) << dst.name << " <- " << src.name;
        }
}

TEST(Containers, AssignOfAnotherShapeReplacesTheStorage) {
    // 2 x 2 into an owned 4 x 4: the existing storage is reused.
    qor::matrix<float> big(4, 4);
    float* storage = big.data;
    float src[4] = {1, 2, 3, 4};
    qor::matrix<float> small(2, 2, src);
    big.assign(small);
    EXPECT_EQ(big.data, storage);
    EXPECT_EQ(big.capacity, 16);
    EXPECT_EQ(big.rows, 2);
    EXPECT_EQ(big.cols, 2);
    EXPECT_EQ(big.rowStride, 2);
    EXPECT_EQ(big.colStride, 1);
    EXPECT_EQ(big(1, 1), 4.0f);

    // Into a smaller or borrowed matrix: new owned storage of the source's size.
    float tiny[1] = {0};
    qor::matrix<float> borrowed(1, 1, tiny);
    qor::matrix<float> five(5, 3);
    five(4, 2) = 7.0f;
    borrowed.assign(five);
    EXPECT_EQ(borrowed.owned, 1);
    EXPECT_NE(borrowed.data, tiny);
    EXPECT_TRUE(aligned64(borrowed.data));
    EXPECT_EQ(borrowed.capacity, 15);
    EXPECT_EQ(borrowed(4, 2), 7.0f);
    EXPECT_EQ(tiny[0], 0.0f);

    // From a matrix without storage: owned storage is freed.
    qor::matrix<float> empty;
    five.assign(empty);
    EXPECT_EQ(five.data, nullptr);
    EXPECT_EQ(five.capacity, 0);
    EXPECT_EQ(five.owned, 0);
    EXPECT_EQ(five.rows, 0);

    // A column-major source keeps its layout in the copy.
    float colMajor[6] = {1, 4, 2, 5, 3, 6};  // 2 x 3, element (r, c) at r + 2c
    qor::matrix<float> cm(2, 3, colMajor, 1, 2);
    qor::matrix<float> copy;
    copy.assign(cm);
    EXPECT_EQ(copy.rowStride, 1);
    EXPECT_EQ(copy.colStride, 2);
    EXPECT_EQ(copy(1, 2), 6.0f);
    EXPECT_EQ(copy(0, 1), 2.0f);
}

TEST(Containers, AssignOfAViewWithRowGapsStaysInsideTheCopy) {
    // A 2 x 2 window of a 4 x 4 image: rows are four elements apart.
    float image[16];
    for (int i = 0; i < 16; ++i) image[i] = float(i);
    qor::matrix<float> window(2, 2, image + 5, 4, 1);
    EXPECT_EQ(window.capacity, 6);  // the span from (0,0) to (1,1)
    qor::matrix<float> copy;
    copy.assign(window);
    ASSERT_NE(copy.data, nullptr);
    EXPECT_EQ(copy(0, 0), 5.0f);
    EXPECT_EQ(copy(0, 1), 6.0f);
    EXPECT_EQ(copy(1, 0), 9.0f);
    EXPECT_EQ(copy(1, 1), 10.0f);
}

TEST(Containers, MultiplyAccumulatesInDoublePrecision) {
    qor::matrix<float> a(2, 0), b(0, 3);
    qor::matrix<float> z = qor::multiply(a, b);
    EXPECT_EQ(z.rows, 2);
    EXPECT_EQ(z.cols, 3);
    EXPECT_EQ(z.rowStride, 3);
    ASSERT_NE(z.data, nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(z.data[i], 0.0f);

    // 1e8 + 1 - 1e8 is 0 in single precision, 1 with a double accumulator.
    float row[3] = {1e8f, 1.0f, -1e8f};
    float col[3] = {1.0f, 1.0f, 1.0f};
    qor::matrix<float> r(1, 3, row), c(3, 1, col);
    EXPECT_EQ(qor::multiply(r, c)(0, 0), 1.0f);

    // Against a plain reference, with a column-major right operand.
    float av[6] = {1, 2, 3, 4, 5, 6};      // 2 x 3
    float bv[6] = {7, 9, 11, 8, 10, 12};  // 3 x 2 column-major
    qor::matrix<float> A(2, 3, av), B(3, 2, bv, 1, 3);
    qor::matrix<float> P = qor::multiply(A, B);
    EXPECT_EQ(P(0, 0), 58.0f);
    EXPECT_EQ(P(0, 1), 64.0f);
    EXPECT_EQ(P(1, 0), 139.0f);
    EXPECT_EQ(P(1, 1), 154.0f);
    EXPECT_TRUE(aligned64(P.data));

    // An operand with a shape but no storage gives zeros, not a crash.
    qor::matrix<float> shapeOnly(3, 2, nullptr);
    qor::matrix<float> Q = qor::multiply(A, shapeOnly);
    EXPECT_EQ(Q.rows, 2);
    EXPECT_EQ(Q.cols, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Q.data[i], 0.0f);
}
