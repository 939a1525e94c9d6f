// Small fixed-size vectors and matrices of the numeric layer.
//
// Matrices are stored row by row and act on row vectors: p' = p * M, the
// element of row r and column c of a 3 x 3 matrix being at index 3r + c. In a
// product the transform applied first stands on the left. Read column by column
// the same floats form the transposed (column-vector) matrix. A 4 x 4 rigid
// transform keeps its rotation in indices 0-2, 4-6, 8-10 and its translation in
// indices 12, 13, 14; indices 3, 7, 11 are 0 and index 15 is 1.
//
// Everything is single precision, allocation-free and returned by value.
#pragma once

#include <cmath>
#include <cstdint>

#include "qor/containers.h"  // invalidFloat(), qor::matrix

struct Point2f {
    float x, y;
};

inline Point2f operator+(Point2f a, Point2f b) { return {a.x + b.x, a.y + b.y}; }
inline Point2f operator-(Point2f a, Point2f b) { return {a.x - b.x, a.y - b.y}; }
inline Point2f operator*(Point2f a, float s) { return {a.x * s, a.y * s}; }
inline Point2f operator*(float s, Point2f a) { return {a.x * s, a.y * s}; }
inline bool operator==(Point2f a, Point2f b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(Point2f a, Point2f b) { return !(a == b); }

struct Vector3f {
    float x, y, z;
};

inline Vector3f operator+(Vector3f a, Vector3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3f operator-(Vector3f a, Vector3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3f operator-(Vector3f a) { return {-a.x, -a.y, -a.z}; }
inline Vector3f operator*(Vector3f a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vector3f operator*(float s, Vector3f a) { return {a.x * s, a.y * s, a.z * s}; }
inline bool operator==(Vector3f a, Vector3f b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(Vector3f a, Vector3f b) { return !(a == b); }

// [[a, b], [c, d]] stored as (a, b, c, d). Default: the identity.
struct Matrix2x2 {
    float m[4];

    constexpr Matrix2x2() : m{1.0f, 0.0f, 0.0f, 1.0f} {}
    constexpr Matrix2x2(float a, float b, float c, float d) : m{a, b, c, d} {}

    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
    float& at(int r, int c) { return m[2 * r + c]; }
    float at(int r, int c) const { return m[2 * r + c]; }
};

// Row-major 3 x 3 matrix. Default: the identity.
struct Matrix3x3 {
    float m[9];

    constexpr Matrix3x3() : m{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f} {}
    constexpr Matrix3x3(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8)
        : m{m0, m1, m2, m3, m4, m5, m6, m7, m8} {}
    // Nine row-major floats.
    explicit Matrix3x3(const float* p) {
        for (int i = 0; i < 9; ++i) m[i] = p[i];
    }

    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
    float& at(int r, int c) { return m[3 * r + c]; }
    float at(int r, int c) const { return m[3 * r + c]; }
    float* data() { return m; }
    const float* data() const { return m; }
};

// Row-major 4 x 4 matrix. Default: the identity.
struct Matrix4x4 {
    float m[16];

    constexpr Matrix4x4()
        : m{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f} {}
    // Sixteen floats in storage order.
    explicit Matrix4x4(const float* p) {
        for (int i = 0; i < 16; ++i) m[i] = p[i];
    }

    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
    float& at(int r, int c) { return m[4 * r + c]; }
    float at(int r, int c) const { return m[4 * r + c]; }
    float* data() { return m; }
    const float* data() const { return m; }

    // Indices 0-2, 4-6, 8-10 as a 3 x 3 matrix.
    Matrix3x3 rotationPart() const;
    void setRotationPart(const Matrix3x3& r);
    // Indices 12, 13, 14.
    Vector3f translationPart() const { return {m[12], m[13], m[14]}; }
    void setTranslationPart(Vector3f t) {
        m[12] = t.x;
        m[13] = t.y;
        m[14] = t.z;
    }
};

// Process-wide constant matrices.
inline constexpr Matrix3x3 kZeroMatrix3x3(0, 0, 0, 0, 0, 0, 0, 0, 0);
inline constexpr Matrix3x3 kIdentityMatrix3x3{};
inline constexpr Matrix4x4 kIdentityMatrix4x4{};

// Matrix products (a applied first for row vectors).
Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b);
Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b);
bool operator==(const Matrix3x3& a, const Matrix3x3& b);
inline bool operator!=(const Matrix3x3& a, const Matrix3x3& b) { return !(a == b); }

// ---- 2 x 2 ----
float det2x2(const Matrix2x2& a);
// (d, -b, -c, a) / det; the identity unless abs(det) > 1e-10.
Matrix2x2 inverse2x2(const Matrix2x2& a);

// ---- 3 x 3 ----
// The identity with row 2 = (a, b, 1 + c): (x, y, 1) * M = (x + a, y + b, 1 + c).
Matrix3x3 perspectiveMatrix3x3(float a, float b, float c);
// M <- Q * M, Q the rotation by the angle (degrees) about the axis (x, y, z).
void rotationMatrixDegrees(Matrix3x3& M, float degrees, float x, float y, float z);
// The rotation itself: rotationMatrixDegrees applied to the identity.
Matrix3x3 rotationMatrixDegrees(float degrees, float x, float y, float z);
// M <- Q * M, Q the rotation by the angle (radians) about the axis.
void rotationMatrix(Matrix3x3& M, Vector3f axis, float radians);
// Rows (0, z, -y), (-z, 0, x), (y, -x, 0): w * S = v x w.
Matrix3x3 skewMatrix(Vector3f v);
float det3x3(const Matrix3x3& a);
// The adjugate divided by the determinant; the zero matrix unless |det| > 1e-6.
Matrix3x3 inverse3x3(const Matrix3x3& a);
// True and the matrix inverted; false and the matrix untouched unless |det| > 1e-6.
bool invert3x3InPlace(Matrix3x3& a);
// The 2 x 2 matrix left after deleting column c and row r.
Matrix2x2 minor2x2(const Matrix3x3& a, int column, int row);
// Re-bases a homography: H becomes proportional to P(p, a) * H * P(q, b)^-1,
// P(u, v, w) being the identity with row 2 = (u, v, w). False when one of the
// two intermediate inversions fails (H is then left in the intermediate state).
bool adjustMatrix3x3(Matrix3x3& H, Point2f p, Point2f q, float a, float b);
// The row vector (x, y, w) times m, no division.
inline Vector3f transformPoint(Vector3f v, const Matrix3x3& m) {
    return {v.x * m.m[0] + v.y * m.m[3] + v.z * m.m[6], v.x * m.m[1] + v.y * m.m[4] + v.z * m.m[7],
            v.x * m.m[2] + v.y * m.m[5] + v.z * m.m[8]};
}
inline Vector3f transformPoint(const Matrix3x3& m, Vector3f v) { return transformPoint(v, m); }
Matrix3x3 transpose3x3(const Matrix3x3& a);

// ---- 4 x 4 ----
// M <- T * M, T the translation by t: indices 12-15 += t.x * (0-3) + t.y * (4-7) + t.z * (8-11).
void translate4x4(Matrix4x4& M, Vector3f t);
float det4x4(const Matrix4x4& a);
// The adjugate divided by the determinant; the identity when abs(det) < 1e-10.
Matrix4x4 inverse4x4(const Matrix4x4& a);
Matrix4x4 transpose4x4(const Matrix4x4& a);
// True when every element pair differs by at most 1.1920929e-7.
bool equal4x4(const Matrix4x4& a, const Matrix4x4& b);

// ---- shared by the linear solvers ----
// G <- A^T * A (G(i, j) = sum_k A(k, i) * A(k, j)). G is not resized; when it
// is smaller than n x n (n = A.cols) or A has rows but no storage nothing is
// written. Returns G.
qor::matrix<float>& gramMatrix(const qor::matrix<float>& A, qor::matrix<float>& G);

// ---- point and vector geometry ----
float hypot2(Point2f v);
float angle2(Point2f v);
// cross(b - a, p - a): twice the signed area of the triangle a, b, p.
float orientation2(Point2f a, Point2f b, Point2f p);
Vector3f cross3(Vector3f a, Vector3f b);
float norm3(Vector3f v);
float dot3(Vector3f a, Vector3f b);
// A point drawn from a normal distribution of deviation sigma around (cx, cy)
// (polar method on two values of draws.next() per attempt, each from 0 to
// 2^31 - 3, as RandomDraws gives them).
template <class Draws>
Point2f gaussianPoint(float sigma, float cx, float cy, Draws& draws) {
    const float scale = 4.656612873077393e-10f;  // 2^-31
    float u, v, s;
    // A pair at the origin (s = 0) would give a non-finite factor: draw again.
    do {
        u = 2.0f * float(draws.next()) * scale - 1.0f;
        v = 2.0f * float(draws.next()) * scale - 1.0f;
        s = u * u + v * v;
    } while (s > 1.0f || s == 0.0f);
    const float f = std::sqrt(-2.0f * std::log(s) / s);
    return {sigma * u * f + cx, sigma * v * f + cy};
}
