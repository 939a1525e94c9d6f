#include "qor/PoseRefinement.h"

#include <algorithm>
#include <cmath>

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

// Ascending, errors that are not a number last.
inline bool errorLess(float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// The middle element (index n / 2) of v in that order; v is reordered. Only
// that element is placed (the value a full sort would put there).
float median(std::vector<float>& v) {
    const auto middle = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end(), [](float a, float b) { return errorLess(a, b); });
    return *middle;
}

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

            H.fill(0.0f);
            for (int i = 0; i < 6; ++i) {
                H(i, i) = 100.0f * minThreshold;
                b[i] = 0.0f;
            }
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
                const float Ju[6] = {p.iz, 0.0f, -p.px * p.iz, -p.px * p.py, 1.0f + p.px * p.px, -p.py};
                const float Jv[6] = {0.0f, p.iz, -p.py * p.iz, -(1.0f + p.py * p.py), p.px * p.py, p.px};
                // The lower triangle, which the solver reads.
                for (int r = 0; r < 6; ++r) {
                    for (int c = 0; c <= r; ++c) H(r, c) += k * (Ju[r] * Ju[c] + Jv[r] * Jv[c]);
                    b[r] += k * (Ju[r] * p.ru + Jv[r] * p.rv);
                }
            }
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
