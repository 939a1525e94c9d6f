#include "qor/PoseRefinement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qor/Cholesky.h"
#include "qor/Logger.h"
#include "qor/Pose.h"
#include "qor/Quaternion.h"
#include "qor/containers.h"

namespace {

struct Projection {
    float px, py;
    float ru, rv;  // weighted residual
    float iz;      // inverse depth
};

// Ascending, errors that are not a number last. The errors are squares'
// sums and absolute values: +0, positive or not a number, never -0. Their
// bit patterns as unsigned integers are then in that order (every pattern of
// not a number lies above infinity's, whatever its sign bit), and a middle
// element that is a number is the same value either way; one that is not a
// number makes every sample an outlier, whichever it is.
inline uint32_t errorKey(float e) {
    uint32_t bits;
    std::memcpy(&bits, &e, sizeof bits);
    return bits;
}

// The middle element (index n / 2) of v in that order; v is reordered. Only
// that element is placed (the value a full sort would put there).
float median(std::vector<float>& v) {
    const auto middle = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end(), [](float a, float b) { return errorKey(a) < errorKey(b); });
    return *middle;
}

// The Gauss-Newton normal equations of the 6-parameter pose step: the lower
// triangle of H (which the solver reads) and b, each entry summed over the
// samples in their order. With SSE2 the entries of a row are computed four
// at a time, each lane with the scalar expression's operations in its order
// (the lanes beyond the triangle are not read): the same sums.
class NormalEquations {
public:
    explicit NormalEquations(float diagonal) {
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 8; ++c) h_[r][c] = r == c ? diagonal : 0.0f;
        for (float& v : b_) v = 0.0f;
    }
    // H(r, c) += k (Ju[r] Ju[c] + Jv[r] Jv[c]), b[r] += k (Ju[r] ru + Jv[r] rv);
    // Ju and Jv have two trailing zeros.
    void add(const float Ju[8], const float Jv[8], float k, float ru, float rv) {
#if defined(__SSE2__)
        const __m128 u0 = _mm_loadu_ps(Ju), u1 = _mm_loadu_ps(Ju + 4), v0 = _mm_loadu_ps(Jv), v1 = _mm_loadu_ps(Jv + 4);
        const __m128 kk = _mm_set1_ps(k);
        for (int r = 0; r < 6; ++r) {
            const __m128 ur = _mm_set1_ps(Ju[r]), vr = _mm_set1_ps(Jv[r]);
            const __m128 low = _mm_mul_ps(kk, _mm_add_ps(_mm_mul_ps(ur, u0), _mm_mul_ps(vr, v0)));
            _mm_storeu_ps(h_[r], _mm_add_ps(_mm_loadu_ps(h_[r]), low));
            if (r >= 4) {
                const __m128 high = _mm_mul_ps(kk, _mm_add_ps(_mm_mul_ps(ur, u1), _mm_mul_ps(vr, v1)));
                _mm_storeu_ps(h_[r] + 4, _mm_add_ps(_mm_loadu_ps(h_[r] + 4), high));
            }
        }
        const __m128 ru4 = _mm_set1_ps(ru), rv4 = _mm_set1_ps(rv);
        _mm_storeu_ps(b_, _mm_add_ps(_mm_loadu_ps(b_),
                                     _mm_mul_ps(kk, _mm_add_ps(_mm_mul_ps(u0, ru4), _mm_mul_ps(v0, rv4)))));
        _mm_storeu_ps(b_ + 4, _mm_add_ps(_mm_loadu_ps(b_ + 4),
                                         _mm_mul_ps(kk, _mm_add_ps(_mm_mul_ps(u1, ru4), _mm_mul_ps(v1, rv4)))));
#else
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c <= r; ++c) h_[r][c] += k * (Ju[r] * Ju[c] + Jv[r] * Jv[c]);
            b_[r] += k * (Ju[r] * ru + Jv[r] * rv);
        }
#endif
    }
    // H's lower triangle and diagonal (the rest zero) and b.
    void copyTo(qor::matrix<float>& H, qor::vector<float>& b) const {
        H.fill(0.0f);
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c <= r; ++c) H(r, c) = h_[r][c];
            b[r] = b_[r];
        }
    }

private:
    float h_[6][8];
    float b_[8];
};

}  // namespace

int refinePoseRobust(const std::vector<PatchCorrespondence*>& samples, Matrix4x4& pose, int iterations, float& rms,
                     float minThreshold) {
    rms = 0.0f;
    const int n = int(samples.size());
    if (n < 1) return 0;
    for (const PatchCorrespondence* s : samples)
        if (!s) {
            QLOG_ERROR("Pose refinement: null correspondence record\n");
            return 0;
        }
    Pose current(pose);
    int result = n;
    if (iterations >= 1) {
        std::vector<Projection> proj(static_cast<size_t>(n));
        std::vector<float> errors(static_cast<size_t>(n)), sorted;
        qor::matrix<float> H(6, 6);
        qor::vector<float> b(6), delta(6);
        Cholesky solver;
        for (int it = 0; it < iterations; ++it) {
            const Matrix3x3& R = current.rotationMatrix();
            const Vector3f t = current.translation();
            for (int i = 0; i < n; ++i) {
                const PatchCorrespondence& s = *samples[size_t(i)];
                const Vector3f C = {s.model.x * R[0] + s.model.y * R[3] + s.model.z * (R[6] + t.x),
                                    s.model.x * R[1] + s.model.y * R[4] + s.model.z * (R[7] + t.y),
                                    s.model.x * R[2] + s.model.y * R[5] + s.model.z * (R[8] + t.z)};
                Projection& p = proj[size_t(i)];
                p.iz = 1.0f / C.z;
                p.px = C.x * p.iz;
                p.py = C.y * p.iz;
                p.ru = (s.observed.x - p.px) * s.weight;
                p.rv = (s.observed.y - p.py) * s.weight;
                errors[size_t(i)] = p.ru * p.ru + p.rv * p.rv;
            }
            sorted = errors;
            const float med = median(sorted);
            for (float& e : sorted) e = std::fabs(e - med);
            const float mad = median(sorted);
            const float sigma = std::sqrt(mad) / 1.4826f * 4.6851f;
            float tau = sigma * sigma;
            if (minThreshold > tau) tau = minThreshold;

            NormalEquations normal(100.0f * minThreshold);
            int inliers = 0;
            float errorSum = 0.0f;
            for (int i = 0; i < n; ++i) {
                const float e = errors[size_t(i)];
                PatchCorrespondence& s = *samples[size_t(i)];
                // An error that is not a number is an outlier too.
                if (!(e < tau)) {
                    s.setInlierFlag(0);
                    continue;
                }
                s.setInlierFlag(1);
                ++inliers;
                errorSum += e;
                const Projection& p = proj[size_t(i)];
                const float w = 1.0f - e / tau;
                const float k = w * w;
                const float Ju[8] = {p.iz, 0.0f, -p.px * p.iz, -p.px * p.py, 1.0f + p.px * p.px, -p.py, 0.0f, 0.0f};
                const float Jv[8] = {0.0f, p.iz, -p.py * p.iz, -(1.0f + p.py * p.py), p.px * p.py, p.px, 0.0f, 0.0f};
                normal.add(Ju, Jv, k, p.ru, p.rv);
            }
            normal.copyTo(H, b);
            if (inliers < 8) {
                result = 0;
                break;
            }
            rms = std::sqrt(errorSum / float(inliers));
            result = inliers;
            // Without a factorisation (possible only for minThreshold <= 0) the
            // pose is left as it is rather than stepped by garbage.
            if (!solver.decompose(H) || !solver.solve(b, delta)) continue;
            Quaternion q;
            q.fromRotationVector({delta[3], delta[4], delta[5]});
            const Pose step(q, {delta[0], delta[1], delta[2]});
            current = Pose::compose(step, current);
        }
    }
    pose = current.toMatrix4x4();
    return result;
}
