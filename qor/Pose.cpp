/*
 * Stores a rigid transform in a heap block and converts between its rotation forms on demand.
 * Setters write one form and replace the flags, so forms left over from an earlier rotation are
 * not taken for current ones. Getters convert inside the block even on a const pose, and keep the
 * result for later calls. The combining operations work directly on a form both operands already
 * hold and fall back to matrices otherwise.
 */
#include "qor/Pose.h"

#include <cmath>

namespace {

// A pose whose block cannot be had is not made (it throws std::bad_alloc):
// poses sharing one stand-in block would silently overwrite each other.
Pose::Block* newBlock() { return new Pose::Block(); }

}  // namespace

// The product Z(a) * X(b) * Z(c) written out. At b = 0 it reduces to Z(a + c), so different angle
// triples can give the same matrix.
Matrix3x3 eulerZXZToMatrix3x3(float a, float b, float c) {
    const float s1 = std::sin(a), c1 = std::cos(a);
    const float s2 = std::sin(b), c2 = std::cos(b);
    const float s3 = std::sin(c), c3 = std::cos(c);
    return Matrix3x3(c1 * c3 - s1 * c2 * s3, -s1 * c2 * c3 - c1 * s3, s1 * s2,  //
                     s1 * c3 + c1 * c2 * s3, c1 * c2 * c3 - s1 * s3, -c1 * s2,  //
                     s2 * s3, s2 * c3, c2);
}

Pose::Pose() : block_(newBlock()) {}

// Asking for the quaternion may convert inside the other pose's block. The angles and the matrix
// are not carried over, so the copy rebuilds its matrix from the quaternion when needed.
Pose::Pose(const Pose& other) : block_(newBlock()) {
    const Quaternion q = other.quaternion();
    Block& b = block();
    b.quaternion = q;
    b.translation = other.translation();
    b.flags = kQuaternionValid;
}

Pose::Pose(Pose&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }

Pose::Pose(const Matrix4x4& m) : block_(newBlock()) { setFromMatrix4x4(m); }

Pose::Pose(const Quaternion& q, const Vector3f& t) : block_(newBlock()) { setQuaternion(q, t); }

Pose::~Pose() { delete block_; }

// A moved-from pose has no block; the first access gives it a fresh one with no form marked valid.
Pose::Block& Pose::block() const {
    if (!block_) const_cast<Pose*>(this)->block_ = newBlock();
    return *block_;
}

void Pose::setRotationMatrix(const Matrix3x3& M, const Vector3f& t) {
    Block& b = block();
    b.matrix = M;
    b.translation = t;
    b.flags = kMatrixValid;
}

void Pose::setQuaternion(const Quaternion& q, const Vector3f& t) {
    Block& b = block();
    b.quaternion = q;
    b.translation = t;
    b.flags = kQuaternionValid;
}

void Pose::setFromMatrix4x4(const Matrix4x4& m) { setRotationMatrix(m.rotationPart(), m.translationPart()); }

void Pose::setIdentity() {
    Block& b = block();
    b.matrix = kIdentityMatrix3x3;
    b.quaternion = Quaternion();
    b.angles[0] = b.angles[1] = b.angles[2] = 0.0f;
    b.translation = {0.0f, 0.0f, 0.0f};
    b.flags = kAnglesValid | kMatrixValid | kQuaternionValid;
}

// Unlike the copy constructor, this converts nothing and keeps the set of valid forms.
Pose& Pose::operator=(const Pose& other) {
    if (this != &other) block() = other.block();
    return *this;
}

// Swaps the blocks, so the old one is freed by the other pose's destructor. Self-assignment leaves
// the pointer unchanged.
Pose& Pose::operator=(Pose&& other) noexcept {
    Block* mine = block_;
    block_ = other.block_;
    other.block_ = mine;
    return *this;
}

// Angles reach the quaternion by way of the matrix, which then counts as valid too. Writing
// through the returned reference does not change the flags, so other valid forms do not follow
// such a change.
Quaternion& Pose::quaternion() const {
    Block& b = block();
    if (!(b.flags & kQuaternionValid)) {
        if ((b.flags & kAnglesValid) && !(b.flags & kMatrixValid)) {
            b.matrix = eulerZXZToMatrix3x3(b.angles[0], b.angles[1], b.angles[2]);
            b.flags |= kMatrixValid;
        }
        // From the stored matrix, whatever it holds.
        b.quaternion.fromRotationMatrix(b.matrix);
        b.flags |= kQuaternionValid;
    }
    return b.quaternion;
}

// The quaternion takes precedence over the angles. With no valid form the stored matrix is
// returned and stays unmarked.
Matrix3x3& Pose::rotationMatrix() const {
    Block& b = block();
    if (!(b.flags & kMatrixValid)) {
        if (b.flags & kQuaternionValid) {
            b.matrix = quaternionToMatrix3x3(b.quaternion);
            b.flags |= kMatrixValid;
        } else if (b.flags & kAnglesValid) {
            b.matrix = eulerZXZToMatrix3x3(b.angles[0], b.angles[1], b.angles[2]);
            b.flags |= kMatrixValid;
        }
    }
    return b.matrix;
}

Matrix4x4 Pose::toMatrix4x4() const {
    Matrix4x4 out;
    out.setRotationPart(rotationMatrix());
    out.setTranslationPart(translation());
    out[3] = out[7] = out[11] = 0.0f;
    out[15] = 1.0f;
    return out;
}

Pose Pose::inverse() const {
    Pose result;
    const Block& b = block();
    if (b.flags & kQuaternionValid) {
        Quaternion qi = b.quaternion.inverse();
        const Vector3f t = qi.rotate(-b.translation);
        result.setQuaternion(qi, t);
        return result;
    }
    // From the matrix (made valid from the angles when only they are).
    const Matrix3x3 Mt = transpose3x3(rotationMatrix());
    // From p' = p * M + t follows p = p' * M^T - t * M^T. For M = Z(90 degrees) and t = (1, 0, 0)
    // the new translation is (0, -1, 0).
    result.setRotationMatrix(Mt, transformPoint(-b.translation, Mt));
    return result;
}

// If A is Z(90 degrees) with translation (0, 0, 1) and B only shifts by (1, 0, 0), the origin goes
// to (1, 0, 0), then to (0, -1, 0) + (0, 0, 1) = (0, -1, 1).
Pose Pose::compose(const Pose& A, const Pose& B) {
    Pose result;
    Block& a = A.block();
    const Block& b = B.block();
    if ((a.flags & kQuaternionValid) && (b.flags & kQuaternionValid)) {
        Quaternion q = a.quaternion * b.quaternion;
        q.normalize();
        // Normalises A's stored quaternion in place when it is off unit length.
        const Vector3f t = a.quaternion.rotate(b.translation) + a.translation;
        result.setQuaternion(q, t);
    } else if ((a.flags & kMatrixValid) && (b.flags & kMatrixValid)) {
        // Row vectors put B's matrix on the left, whereas the quaternion product above has A's on
        // the left. Swapping either order would apply the rotations the wrong way round.
        result.setRotationMatrix(b.matrix * a.matrix, transformPoint(b.translation, a.matrix) + a.translation);
    } else {
        // Both matrices made valid in their own blocks, then the rigid
        // transforms multiplied, B's first.
        const Matrix4x4 m = B.toMatrix4x4() * A.toMatrix4x4();
        result.setRotationMatrix(m.rotationPart(), m.translationPart());
    }
    return result;
}

Pose Pose::relativeTo(const Pose& A, const Pose& B) {
    const Block& a = A.block();
    const Block& b = B.block();
    if ((a.flags & kQuaternionValid) && (b.flags & kQuaternionValid)) {
        Quaternion q = a.quaternion * b.quaternion.inverse();
        q.normalize();
        // q is already the combined rotation M_B^T * M_A, so t_B goes through it once. With A
        // equal to B, the rotation is the identity and the translation t_A - t_A = 0.
        const Vector3f t = a.translation - q.rotate(b.translation);
        return Pose(q, t);
    }
    if ((a.flags & kMatrixValid) && (b.flags & kMatrixValid)) {
        Pose result;
        const Matrix3x3 M = transpose3x3(b.matrix) * a.matrix;
        result.setRotationMatrix(M, a.translation - transformPoint(b.translation, M));
        return result;
    }
    // Mixed forms: inverse() keeps B's own form, and compose converts as needed.
    return compose(A, B.inverse());
}
