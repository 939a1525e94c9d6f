// Version-information search of QR symbols of version 7 and above.
#include <cmath>

#include "QRPatternsDetector.h"
#include "QrFinderInternal.h"
#include "QrLayout.h"

namespace {

// Cosine and sine of theta, worked out once per angle and reused for all samples taken at it.
struct Rotation {
    float c, s;
    // The vector turned by -theta.
    Point2f apply(Point2f v) const { return {v.x * c + v.y * s, -v.x * s + v.y * c}; }
};

}  // namespace

// Samples the two 18-module version blocks under small changes of angle, position and scale and
// keeps the code with the fewest differing bits. records[1] is the corner finder, records[0] ends
// the left edge and records[2] the top edge. True means that the search ran; matched tells whether
// a code was close enough, and version is v otherwise. On false both are left untouched.
bool QRPatternsDetector::readVersionInformation(const qor::matrix<uint8_t>& image, const QrFinderCandidate* records,
                                                int v, int lo, int hi, int& version, bool& matched) const {
    if (!records || !qrfinder::usableImage(image)) return false;
    const Point2f c0 = centreOf(records[0]), c1 = centreOf(records[1]), c2 = centreOf(records[2]);
    const float left = qrfinder::length(c0 - c1), top = qrfinder::length(c2 - c1);
    // Written as negated comparisons so that NaN lengths are refused too. The lengths and sizes
    // are divisors below.
    if (!(left >= 1e-6f) || !(top >= 1e-6f) || records[1].sizeA == 0 || records[1].sizeB == 0) return false;
    // Keeps cand - 1 a valid table index; a range left empty just gives no match.
    lo = maxInt(lo, 1);
    hi = minInt(hi, kQrMaxVersion);

    const Point2f e = (c0 - c1) * (1.0f / left);  // down the left edge
    const Point2f g = (c2 - c1) * (1.0f / top);   // along the top edge
    // With e = (0, 1) and g = (1, 0) these are (1, 0) and (0, 1).
    const Point2f ePerp{e.y, -e.x}, gPerp{-g.y, g.x};  // both into the symbol
    const float side = float(4 * v + 17);
    const float betaA = float(records[0].sizeA - records[1].sizeA) / (float(records[1].sizeA) * side);
    const float betaB = float(records[2].sizeB - records[1].sizeB) / (float(records[1].sizeB) * side);
    float mL[3], mT[3];
    // Finder centres lie 4v + 10 modules apart: for v = 7 and 190 pixels the pitch is 190 / 38 =
    // 5. Rows 5, 6 and 7 get their own pitch, corrected by 15, 21 or 28 times the relative size
    // change per module; finders of equal size leave it at 5.
    for (int j = 5; j <= 7; ++j) {
        const float growth = float(j * (j + 1) / 2);
        mL[j - 5] = left / float(4 * v + 10) * (1.0f - betaA * growth);
        mT[j - 5] = top / float(4 * v + 10) * (1.0f - betaB * growth);
    }

    // Samples are 1 where the pixel has the dark value of the patterns.
    uint8_t reference = 0;
    {
        // Taking the value from a finder centre lets the search work whichever pixel value stands
        // for dark.
        const int32_t x = records[0].roundedX(), y = records[0].roundedY();
        if (qrfinder::inside(image, x, y)) reference = qrfinder::pixel(image, x, y);
    }
    auto sample = [&](Point2f p) -> uint32_t {
        const int32_t x = qrfinder::roundToInt(p.x), y = qrfinder::roundToInt(p.y);
        return qrfinder::inside(image, x, y) && qrfinder::pixel(image, x, y) == reference ? 1u : 0u;
    };

    static const float kAngles[5] = {-0.2f, -0.1f, 0.0f, 0.1f, 0.2f};
    static const float kScales[5] = {0.95f, 0.975f, 1.0f, 1.025f, 1.05f};
    // A candidate must beat 3, so at most two differing bits are accepted.
    int best = 3;
    version = v;
    matched = false;
    for (int a = 0; a < 5; ++a) {
        Rotation rot;
        // The literals are the cosine and sine of kAngles[0], -0.2 degrees.
        if (a == 0) {
            rot = {0.9999939f, -0.0034906517f};
        } else {
            const float theta = kAngles[a] * 3.14159265f / 180.0f;
            rot = {std::cos(theta), std::sin(theta)};
        }
        const Point2f rePerp = rot.apply(ePerp), rgPerp = rot.apply(gPerp);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const Point2f shift{float(dx), float(dy)};
                for (float s1 : kScales)
                    for (float s2 : kScales) {
                        uint32_t lower = 0, upper = 0;
                        // The order sets the bit positions: the first sample ends in bit 17, the
                        // last in bit 0. The two that the mask drops are k = 2 with j = 5 and 6.
                        for (int k = 2; k >= -3; --k)
                            for (int j = 5; j <= 7; ++j) {
                                const float fk = s2 * float(k), fj = s1 * float(j);
                                // From the finder centre, j modules back towards the corner and k
                                // modules across the edge.
                                lower = (lower << 1) | sample(c0 + shift + (rePerp * fk - e * fj) * mL[j - 5]);
                                upper = (upper << 1) | sample(c2 + shift + (rgPerp * fk - g * fj) * mT[j - 5]);
                            }
                        // Only the low 16 of the 18 bits are compared.
                        for (int cand = lo; cand <= hi; ++cand) {
                            const uint32_t code = kQrVersionCodes[cand - 1] & 0xFFFFu;
                            // One readable block is enough, as the better of the two counts.
                            const int d = minInt(popcount16((lower & 0xFFFFu) ^ code), popcount16((upper & 0xFFFFu) ^ code));
                            // Strictly less, so on a tie the earlier trial, and within it the
                            // lower version, stays.
                            if (d < best) {
                                best = d;
                                version = cand;
                                matched = true;
                            }
                        }
                    }
            }
    }
    return true;
}
