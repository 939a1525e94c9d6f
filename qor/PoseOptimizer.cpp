/*
 * Refines a rigid pose by damped least squares until model points match their image points.
 * optimizePose picks one of two residual models from the depths under the starting pose and keeps
 * it for the whole run. Each iteration solves the damped normal equations for a trial step, which
 * is kept only if the cost falls. An accepted rotation is folded into the base R0 and the
 * increment returns to zero, the state both Jacobians are written for. solveNPointPose runs this
 * with a fixed scale and tolerance.
 */
#include "qor/PoseOptimizer.h"

#include <cmath>

#include "qor/LU.h"
#include "qor/Pose.h"
#include "qor/Quaternion.h"

namespace {

// Bound on the damped steps of one optimisation. Alternating accepted and
// rejected steps keep the damping where it is and can reset the stall count
// for ever; converging runs take a few dozen steps.
constexpr int kMaxIterations = 200;

Vector3f translationOf(const qor::vector<float>& p) { return {p[4], p[5], p[6]}; }

// Zero p1..p3 give (0, 0, 0, 1), no rotation. The constant fourth component keeps the length at 1
// or more before normalising.
Quaternion incrementOf(const qor::vector<float>& p) {
    Quaternion q;
    q.set(p[1], p[2], p[3], 1.0f, true);
    return q;
}

// Both residual models share these signatures, so a cost and its Jacobian can be chosen together.
// They must match, or the step would not belong to the cost being compared.
typedef float (*CostFunction)(const std::vector<Correspondence>&, const qor::vector<float>&, const Matrix3x3&,
                              qor::vector<float>&);
typedef void (*JacobianFunction)(const std::vector<Correspondence>&, const qor::vector<float>&, const Matrix3x3&,
                                 qor::matrix<float>&);

// Stores the residual pair of correspondence i; returns its squared length.
float storePair(qor::vector<float>& residuals, size_t i, float rx, float ry) {
    // The Jacobians use the same layout: rows 2i and 2i + 1 belong to correspondence i.
    residuals[int32_t(2 * i)] = rx;
    residuals[int32_t(2 * i + 1)] = ry;
    return rx * rx + ry * ry;
}

// g <- J^T r.
void gradient(const qor::matrix<float>& J, const qor::vector<float>& r, qor::vector<float>& g) {
    // This is half the gradient of the squared cost. The factor 2 is also left out of J^T J, so it
    // cancels in the step.
    for (int32_t c = 0; c < J.cols; ++c) {
        float s = 0.0f;
        for (int32_t i = 0; i < J.rows; ++i) s += J(i, c) * r[i];
        g[c] = s;
    }
}

// The ray rho and the translation in the model frame (M = R^T), and the
// factor lambda that takes lambda * rho to the model plane Z = 1.
struct BackProjection {
    Vector3f A;  // rho * M
    Vector3f B;  // t * M
    float lambda;
};

BackProjection backProject(Vector3f rho, Vector3f t, const Matrix3x3& M) {
    BackProjection b;
    b.A = transformPoint(rho, M);
    b.B = transformPoint(t, M);
    // The model point is lambda * A - B, and setting its z to 1 gives this quotient. With no
    // rotation, t = (0, 0, 4) and rho = (0.5, 0, 1), lambda is (1 + 4) / 1 = 5 and the point is
    // (2.5, 0, 1), which projects back to 2.5 / 5 = 0.5.
    b.lambda = (1.0f + b.B.z) / b.A.z;
    return b;
}

}  // namespace

Matrix3x3 incrementedRotation(const qor::vector<float>& p, const Matrix3x3& R0) {
    return R0 * quaternionToMatrix3x3(incrementOf(p));
}

float projectionCost(const std::vector<Correspondence>& correspondences, const qor::vector<float>& p,
                     const Matrix3x3& R0, qor::vector<float>& residuals) {
    const Matrix3x3 R = incrementedRotation(p, R0);
    const Vector3f t = translationOf(p);
    float cost = 0.0f;
    for (size_t i = 0; i < correspondences.size(); ++i) {
        const Correspondence& c = correspondences[i];
        const Vector3f C = transformPoint(c.model, R) + t;
        // With scale 1, C = (2, 1, 4) projects to (0.5, 0.25), from which the measured image point
        // is subtracted.
        const float rx = p[0] * C.x / C.z - c.image.x;
        const float ry = p[0] * C.y / C.z - c.image.y;
        cost += storePair(residuals, i, rx, ry);
    }
    return cost;
}

float backProjectionCost(const std::vector<Correspondence>& correspondences, const qor::vector<float>& p,
                         const Matrix3x3& R0, qor::vector<float>& residuals) {
    // The transpose of a rotation is its inverse, so M takes camera coordinates back to the model
    // frame.
    const Matrix3x3 M = transpose3x3(incrementedRotation(p, R0));
    const Vector3f t = translationOf(p);
    float cost = 0.0f;
    for (size_t i = 0; i < correspondences.size(); ++i) {
        const Correspondence& c = correspondences[i];
        const BackProjection b = backProject({c.image.x, c.image.y, p[0]}, t, M);
        const float rx = b.lambda * b.A.x - b.B.x - c.model.x;
        const float ry = b.lambda * b.A.y - b.B.y - c.model.y;
        cost += storePair(residuals, i, rx, ry);
    }
    return cost;
}

void projectionJacobian(const std::vector<Correspondence>& correspondences, const qor::vector<float>& p,
                        const Matrix3x3& R0, qor::matrix<float>& J) {
    const Matrix3x3 R = incrementedRotation(p, R0);
    const Vector3f t = translationOf(p);
    const Vector3f axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (size_t i = 0; i < correspondences.size(); ++i) {
        // The turned point is kept apart from the translated one: the increment acts before t is
        // added, so its derivative depends on Y alone.
        const Vector3f Y = transformPoint(correspondences[i].model, R);
        const Vector3f C = Y + t;
        const float iz = 1.0f / C.z;
        const int32_t rx = int32_t(2 * i), ry = rx + 1;
        // d(C.x / C.z) = dC.x / C.z - C.x dC.z / C.z^2, likewise for y.
        auto put = [&](int col, Vector3f dC) {
            J(rx, col) = (dC.x - C.x * iz * dC.z) * iz;
            J(ry, col) = (dC.y - C.y * iz * dC.z) * iz;
        };
        // A zero column makes the gradient entry for the scale zero, so the step leaves p0
        // unchanged.
        J(rx, 0) = 0.0f;
        J(ry, 0) = 0.0f;
        // A change of p_k turns the rotated point by 2 e_k x Y.
        for (int k = 0; k < 3; ++k) put(1 + k, cross3(axes[k], Y) * 2.0f);
        for (int k = 0; k < 3; ++k) put(4 + k, axes[k]);
    }
}

void backProjectionJacobian(const std::vector<Correspondence>& correspondences, const qor::vector<float>& p,
                            const Matrix3x3& R0, qor::matrix<float>& J) {
    const Matrix3x3 R = incrementedRotation(p, R0);
    const Matrix3x3 M = transpose3x3(R);
    const Vector3f t = translationOf(p);
    Matrix3x3 D[4];
    // The fourth derivative goes unused because that quaternion component is fixed at 1.
    incrementOf(p).rotationDerivatives(D[0], D[1], D[2], D[3]);
    // d(R^T) / dp_k = (R0 D_k)^T.
    Matrix3x3 dM[3];
    for (int k = 0; k < 3; ++k) dM[k] = transpose3x3(R0 * D[k]);
    for (size_t i = 0; i < correspondences.size(); ++i) {
        const Correspondence& c = correspondences[i];
        const Vector3f rho = {c.image.x, c.image.y, 1.0f};
        const BackProjection b = backProject(rho, t, M);
        const int32_t rx = int32_t(2 * i), ry = rx + 1;
        auto put = [&](int col, Vector3f dA, Vector3f dB) {
            // Quotient rule on lambda = (1 + B.z) / A.z; the residual derivatives below then apply
            // the product rule to lambda * A - B.
            const float dLambda = (dB.z * b.A.z - (1.0f + b.B.z) * dA.z) / (b.A.z * b.A.z);
            J(rx, col) = dLambda * b.A.x + b.lambda * dA.x - dB.x;
            J(ry, col) = dLambda * b.A.y + b.lambda * dA.y - dB.y;
        };
        J(rx, 0) = 0.0f;
        J(ry, 0) = 0.0f;
        for (int k = 0; k < 3; ++k) put(1 + k, transformPoint(rho, dM[k]), transformPoint(t, dM[k]));
        // d(t M) / dt_j is row j of M.
        for (int k = 0; k < 3; ++k)
            put(4 + k, {0.0f, 0.0f, 0.0f}, {M.m[3 * k], M.m[3 * k + 1], M.m[3 * k + 2]});
    }
}

bool preferBackProjection(const std::vector<Correspondence>& correspondences, const Matrix4x4& pose) {
    const Matrix3x3 R = pose.rotationPart();
    const Vector3f t = pose.translationPart();
    size_t near = 0;
    for (const Correspondence& c : correspondences)
        if ((transformPoint(c.model, R) + t).z < 1.0f) ++near;
    // A strict majority is needed: 2 near points of 4 keep the projection residuals, 3 of 4 switch
    // to back-projection.
    return correspondences.size() - near < near;
}

bool optimizePose(const std::vector<Correspondence>& correspondences, Matrix4x4& pose, float& scale,
                  float tolerance) {
    const size_t count = correspondences.size();
    // Six parameters are free, and three correspondences supply just six residuals.
    if (count < 3) return false;
    const int32_t n = int32_t(count);

    const bool back = preferBackProjection(correspondences, pose);
    const CostFunction cost = back ? backProjectionCost : projectionCost;
    const JacobianFunction jacobian = back ? backProjectionJacobian : projectionJacobian;

    const PoseHolder start(pose);
    Matrix3x3 R0 = start.pose.rotationMatrix();
    const Vector3f t0 = start.pose.translation();
    qor::vector<float> p(kPoseParameterCount), trial(kPoseParameterCount);
    p[0] = scale;
    p[4] = t0.x;
    p[5] = t0.y;
    p[6] = t0.z;

    // Small sets may stall more often before the loop ends: 15 correspondences allow 3 stalls, 16
    // allow 2 and 32 allow 1.
    const int stallLimit = n <= 15 ? 3 : (n <= 31 ? 2 : 1);
    float lambda = 0.01f;
    int stalls = 0;

    qor::vector<float> residuals(2 * n), g(kPoseParameterCount), delta(kPoseParameterCount);
    qor::matrix<float> J(2 * n, kPoseParameterCount), H(kPoseParameterCount, kPoseParameterCount),
        A(kPoseParameterCount, kPoseParameterCount);
    float c = cost(correspondences, p, R0, residuals);
    jacobian(correspondences, p, R0, J);
    gradient(J, residuals, g);
    gramMatrix(J, H);

    LUP lup;
    for (int iteration = 0; stalls < stallLimit && iteration < kMaxIterations; ++iteration) {
        A.assign(H);
        // The scale's row and column of H are zero, so without damping A would be singular. With
        // it, A(0, 0) is lambda and the scale's step is 0 / lambda = 0.
        for (int i = 0; i < kPoseParameterCount; ++i) A(i, i) += lambda;
        // A failed solve leaves no usable step: it counts as a rejected one.
        const bool solved = lup.decompose(A) && lup.solve(g, delta);
        float cNew = 0.0f;
        if (solved) {
            // The solve yields A^-1 g with g pointing uphill, hence the subtraction.
            for (int i = 0; i < kPoseParameterCount; ++i) trial[i] = p[i] - delta[i];
            cNew = cost(correspondences, trial, R0, residuals);
        }
        // A cost that is not a number is no improvement either.
        if (!solved || !(cNew < c)) {
            // A rejected trial overwrites residuals, but p, R0, c, g and H still describe the last
            // accepted pose, so the next pass only needs a larger lambda. A practically equal cost
            // counts as a stall; any other rejection resets the count.
            stalls = (solved && std::fabs(cNew - c) < 1e-30f) ? stalls + 1 : 0;
            // A lambda that has underflowed to zero cannot be raised by multiplying. A float
            // cannot hold 1e44, so the second test is met once lambda has overflowed to infinity.
            if (lambda <= 0.0f || double(lambda) > 1e44) break;
            lambda *= 10.0f;
            continue;
        }
        // R0 has to absorb the increment before it is zeroed, or the accepted rotation would be
        // lost. The pose stays the same, so the residuals from the trial remain valid for the
        // gradient below.
        R0 = incrementedRotation(trial, R0);
        trial[1] = trial[2] = trial[3] = 0.0f;
        p = trial;
        // Counts an accepted step as a stall when the relative gain is under n * 1e-6, for 20
        // correspondences 0.00002. The division is sound because c > cNew >= 0 here. Larger gains
        // do not reset the count.
        if (float(n) * 1e-6f > 1.0f - cNew / c) ++stalls;
        jacobian(correspondences, p, R0, J);
        gradient(J, residuals, g);
        gramMatrix(J, H);
        // Less damping after a success moves the next step closer to plain Gauss-Newton.
        lambda *= 0.1f;
        c = cNew;
    }

    scale = p[0];
    pose.setRotationPart(R0);
    pose.setTranslationPart(translationOf(p));
    pose[3] = pose[7] = pose[11] = 0.0f;
    pose[15] = 1.0f;
    // The test uses the mean squared residual per correspondence: a cost of 0.002 over 4 gives
    // 0.0005, which passes a tolerance of 0.001. A NaN cost compares false and so reports failure.
    return c / float(n) < tolerance;
}

// candidates[0] must hold a starting pose on entry, as it is both input and output. The refined
// scale is dropped.
int solveNPointPose(const std::vector<Correspondence>& correspondences, Matrix4x4* candidates) {
    float scale = 1.0f;
    return optimizePose(correspondences, candidates[0], scale, 0.001f) ? 1 : 0;
}
