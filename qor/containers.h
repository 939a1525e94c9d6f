// Owning containers of the core library: qor::buffer, qor::vector, qor::matrix.
//
// Storage a container allocates itself is 64-byte aligned, zero-filled (value
// initialised) and exactly as large as the last size change asked for. Storage
// borrowed from a caller is never freed; the first growth moves it to owned
// storage. Element (r, c) of a matrix is data[r * rowStride + c * colStride].
// A size change that cannot have its storage answers false; a construction
// with a size and a copy, which have no answer, throw std::bad_alloc instead
// of coming out empty (a container copied to is then unchanged).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "qor/memory.h"

// The process-wide NaN (bit pattern 0x7F810000) that checked reads of float
// matrices yield outside the matrix.
inline float invalidFloat() {
    static const uint32_t bits = 0x7F810000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

namespace qor {

constexpr size_t kAlignment = 64;

template <class T>
class buffer {
public:
    T* data = nullptr;
    int32_t capacity = 0;
    uint8_t owned = 0;

    buffer() = default;
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;
    virtual ~buffer() { releaseStorage(); }

protected:
    // Destroys the elements of owned storage and frees it; borrowed storage is left alone.
    void releaseStorage() {
        if (owned && data && capacity) {
            if (!std::is_trivially_destructible<T>::value)
                for (int32_t i = 0; i < capacity; ++i) data[i].~T();
            alignedFree(data);
        }
        data = nullptr;
        capacity = 0;
        owned = 0;
    }

    // New owned storage of n value-initialised elements, or null.
    static T* allocateValueInitialised(int32_t n) {
        if (n <= 0) return nullptr;
        T* p = static_cast<T*>(alignedMalloc(size_t(n) * sizeof(T), kAlignment));
        if (!p) return nullptr;
        if (std::is_trivially_default_constructible<T>::value)
            std::memset(static_cast<void*>(p), 0, size_t(n) * sizeof(T));
        else
            for (int32_t i = 0; i < n; ++i) new (p + i) T();
        return p;
    }

    // Grows the storage to exactly needed elements keeping the first elements.
    // Returns false (storage unchanged) when memory cannot be had.
    bool growTo(int32_t needed) {
        if (needed <= capacity) return true;
        if (owned && data && std::is_trivially_copyable<T>::value) {
            void* p = aligned_realloc(data, size_t(capacity) * sizeof(T), size_t(needed) * sizeof(T), kAlignment);
            if (!p) return false;
            std::memset(static_cast<uint8_t*>(p) + size_t(capacity) * sizeof(T), 0,
                        size_t(needed - capacity) * sizeof(T));
            data = static_cast<T*>(p);
            capacity = needed;
            return true;
        }
        T* p = static_cast<T*>(alignedMalloc(size_t(needed) * sizeof(T), kAlignment));
        if (!p) return false;
        int32_t keep = (data && capacity > 0) ? capacity : 0;
        if (std::is_trivially_copyable<T>::value) {
            if (keep) std::memcpy(static_cast<void*>(p), data, size_t(keep) * sizeof(T));
            std::memset(static_cast<void*>(p + keep), 0, size_t(uint32_t(needed - keep)) * sizeof(T));
        } else {
            for (int32_t i = 0; i < keep; ++i) {
                if (owned)
                    new (p + i) T(std::move(data[i]));
                else
                    new (p + i) T(data[i]);
            }
            for (int32_t i = keep; i < needed; ++i) new (p + i) T();
        }
        releaseStorage();
        data = p;
        capacity = needed;
        owned = 1;
        return true;
    }
};

template <class T>
class vector : public buffer<T> {
public:
    int32_t stride = 1;
    int32_t length = 0;

    vector() = default;
    // Owned, zero-filled storage of n elements.
    explicit vector(int32_t n) {
        if (!resize(n)) throw std::bad_alloc();
    }
    // Borrows n elements of caller storage at the given stride. The capacity is
    // the span the n elements cover, so a later growth copies nothing beyond
    // the caller's last element.
    vector(T* p, int32_t n, int32_t elementStride = 1) {
        stride = elementStride;
        if (!p || n <= 0 || elementStride < 1) return;
        this->data = p;
        this->capacity = int32_t((int64_t(n) - 1) * elementStride + 1);
        this->owned = 0;
        length = n;
    }
    vector(const vector& other) { copyFrom(other); }
    vector(vector&& other) noexcept { take(other); }
    vector& operator=(const vector& other) {
        if (this != &other) {
            vector copy(other);  // may throw: this vector is then unchanged
            *this = std::move(copy);
        }
        return *this;
    }
    vector& operator=(vector&& other) noexcept {
        if (this != &other) {
            this->releaseStorage();
            take(other);
        }
        return *this;
    }

    int32_t size() const { return length; }
    bool empty() const { return length == 0; }
    T& operator[](int32_t i) { return this->data[int64_t(i) * stride]; }
    const T& operator[](int32_t i) const { return this->data[int64_t(i) * stride]; }
    // Checked read: a default value outside the vector.
    T get(int32_t i) const { return (i >= 0 && i < length) ? (*this)[i] : T(); }
    T* begin() { return this->data; }
    T* end() { return this->data + length; }
    const T* begin() const { return this->data; }
    const T* end() const { return this->data + length; }
    T& back() { return (*this)[length - 1]; }

    // length = max(n, 0); grows the storage to exactly length * stride elements
    // when needed, value-initialising the added ones. False when memory ran out
    // (the vector is then unchanged).
    bool resize(int32_t n) {
        if (n < 0) n = 0;
        int64_t needed = int64_t(n) * stride;
        if (needed > INT32_MAX) return false;
        if (!this->growTo(int32_t(needed))) return false;
        length = n;
        return true;
    }
    // Appends one element, growing the storage by exactly one element. The
    // value is taken first: it may be an element of this vector, which the
    // growth moves.
    bool push_back(const T& value) {
        T copy(value);
        if (!resize(length + 1)) return false;
        (*this)[length - 1] = std::move(copy);
        return true;
    }
    bool push_back(T&& value) {
        T moved(std::move(value));
        if (!resize(length + 1)) return false;
        (*this)[length - 1] = std::move(moved);
        return true;
    }
    // Empties the vector, keeping its storage.
    void clear() { length = 0; }
    void fill(const T& value) {
        for (int32_t i = 0; i < length; ++i) (*this)[i] = value;
    }

private:
    void copyFrom(const vector& other) {
        stride = 1;
        length = 0;
        if (other.length <= 0) return;
        if (!this->growTo(other.length)) throw std::bad_alloc();
        length = other.length;
        for (int32_t i = 0; i < length; ++i) (*this)[i] = other[i];
    }
    void take(vector& other) {
        this->data = other.data;
        this->capacity = other.capacity;
        this->owned = other.owned;
        stride = other.stride;
        length = other.length;
        other.data = nullptr;
        other.capacity = 0;
        other.owned = 0;
        other.length = 0;
        other.stride = 1;
    }
};

template <class T>
class matrix : public buffer<T> {
public:
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t rowStride = 0;
    int32_t colStride = 1;

    matrix() = default;
    // Owned, zero-filled, row-major storage; no storage for a zero count, nor
    // for more than INT32_MAX elements (an empty matrix then).
    matrix(int32_t r, int32_t c) {
        if (!create(r, c) && int64_t(r) * c <= INT32_MAX) throw std::bad_alloc();
    }
    // Borrows caller storage laid out row-major (or with the given strides).
    // The capacity is the span of the elements (rows x cols without gaps), so
    // that copying the storage with the strides stays inside it.
    matrix(int32_t r, int32_t c, T* p) : matrix(r, c, p, c, 1) {}
    matrix(int32_t r, int32_t c, T* p, int32_t rStride, int32_t cStride) {
        rows = r;
        cols = c;
        rowStride = rStride;
        colStride = cStride;
        this->data = p;
        this->owned = 0;
        int64_t span = int64_t(r) * c;
        if (r > 0 && c > 0 && rStride >= 0 && cStride >= 0) {
            int64_t extent = (int64_t(r) - 1) * rStride + (int64_t(c) - 1) * cStride + 1;
            if (extent > span) span = extent;
        }
        this->capacity = (p && span > 0 && span <= INT32_MAX) ? int32_t(span) : 0;
        if (!this->capacity) this->data = nullptr;
    }
    matrix(const matrix& other) { assign(other); }
    matrix(matrix&& other) noexcept { take(other); }
    matrix& operator=(const matrix& other) { return assign(other); }
    matrix& operator=(matrix&& other) noexcept {
        if (this != &other) {
            this->releaseStorage();
            take(other);
        }
        return *this;
    }

    // Replaces the storage by owned, zero-filled row-major storage of r x c
    // elements. False (and an empty 0 x 0 matrix) when memory ran out.
    bool create(int32_t r, int32_t c) {
        this->releaseStorage();
        if (r < 0) r = 0;
        if (c < 0) c = 0;
        int64_t n = int64_t(r) * c;
        rows = r;
        cols = c;
        rowStride = c;
        colStride = 1;
        if (n == 0) return true;
        if (n > INT32_MAX || !(this->data = this->allocateValueInitialised(int32_t(n)))) {
            rows = cols = rowStride = 0;
            return false;
        }
        this->capacity = int32_t(n);
        this->owned = 1;
        return true;
    }
    // Re-creates the matrix only when its shape differs (or it has no storage).
    bool ensure(int32_t r, int32_t c) {
        if (r == rows && c == cols && (this->data || int64_t(r) * c == 0)) return true;
        return create(r, c);
    }

    bool empty() const { return rows == 0 || cols == 0; }
    T* row(int32_t r) { return this->data + int64_t(r) * rowStride; }
    const T* row(int32_t r) const { return this->data + int64_t(r) * rowStride; }
    T& operator()(int32_t r, int32_t c) { return this->data[int64_t(r) * rowStride + int64_t(c) * colStride]; }
    const T& operator()(int32_t r, int32_t c) const {
        return this->data[int64_t(r) * rowStride + int64_t(c) * colStride];
    }
    bool inside(int32_t r, int32_t c) const { return r >= 0 && r < rows && c >= 0 && c < cols && this->data; }
    // Checked read: the element inside the matrix; outside it invalidFloat()
    // for float matrices and a zero (default) value for the other kinds.
    T get(int32_t r, int32_t c) const {
        if (inside(r, c)) return (*this)(r, c);
        return outsideValue();
    }
    void fill(const T& value) {
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c) (*this)(r, c) = value;
    }

    // Copies source into this matrix (see the class comment for the layout rules).
    matrix& assign(const matrix& src) {
        if (&src == this) return *this;
        if (rows == src.rows && cols == src.cols && this->data && src.data) {
            copyElements(src);
            return *this;
        }
        if (src.capacity == 0 || (!src.data && src.capacity == 0)) {
            this->releaseStorage();
        } else if (src.capacity <= this->capacity && this->owned && this->data) {
            copyStorage(src, this->data);
        } else {
            // Trivially copyable storage is copied whole: no fill before it.
            T* p = src.data && std::is_trivially_copyable<T>::value && std::is_trivially_default_constructible<T>::value
                       ? static_cast<T*>(alignedMalloc(size_t(src.capacity) * sizeof(T), kAlignment))
                       : this->allocateValueInitialised(src.capacity);
            if (!p) throw std::bad_alloc();
            this->releaseStorage();
            this->data = p;
            this->capacity = src.capacity;
            this->owned = 1;
            copyStorage(src, p);
        }
        rows = src.rows;
        cols = src.cols;
        rowStride = src.rowStride;
        colStride = src.colStride;
        return *this;
    }

private:
    static T outsideValue() {
        if constexpr (std::is_same<T, float>::value)
            return invalidFloat();
        else
            return T();
    }
    void copyStorage(const matrix& src, T* dst) {
        if (src.data && std::is_trivially_copyable<T>::value) {
            std::memmove(static_cast<void*>(dst), src.data, size_t(src.capacity) * sizeof(T));
            return;
        }
        for (int32_t i = 0; i < src.capacity; ++i) dst[i] = src.data ? src.data[i] : T();
    }
    void copyElements(const matrix& src) {
        if (colStride == 1 && src.colStride == 1 && std::is_trivially_copyable<T>::value) {
            for (int32_t r = 0; r < rows; ++r)
                std::memcpy(static_cast<void*>(row(r)), src.row(r), size_t(cols) * sizeof(T));
        } else if (rowStride == 1 && src.rowStride == 1 && std::is_trivially_copyable<T>::value) {
            for (int32_t c = 0; c < cols; ++c)
                std::memcpy(static_cast<void*>(this->data + int64_t(c) * colStride),
                            src.data + int64_t(c) * src.colStride, size_t(rows) * sizeof(T));
        } else {
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t c = 0; c < cols; ++c) (*this)(r, c) = src(r, c);
        }
    }
    void take(matrix& other) {
        this->data = other.data;
        this->capacity = other.capacity;
        this->owned = other.owned;
        rows = other.rows;
        cols = other.cols;
        rowStride = other.rowStride;
        colStride = other.colStride;
        other.data = nullptr;
        other.capacity = 0;
        other.owned = 0;
        other.rows = other.cols = other.rowStride = 0;
        other.colStride = 1;
    }
};

// A * B with products in single precision summed in double precision.
// B.rows is not consulted: callers pass A.cols == B.rows.
inline matrix<float> multiply(const matrix<float>& A, const matrix<float>& B) {
    matrix<float> out(A.rows, B.cols);
    // An operand with a shape but no storage contributes zeros.
    if (!out.data || !A.data || !B.data) return out;
    for (int32_t i = 0; i < A.rows; ++i)
        for (int32_t j = 0; j < B.cols; ++j) {
            double sum = 0.0;
            for (int32_t k = 0; k < A.cols; ++k) sum += double(A(i, k) * B(k, j));
            out(i, j) = float(sum);
        }
    return out;
}

}  // namespace qor
