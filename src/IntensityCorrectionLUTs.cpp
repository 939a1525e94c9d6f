// Inverse sRGB and Lab companding tables.
#include "src/IntensityCorrectionLUTs.h"

#include <cmath>

#include "qor/Logger.h"

namespace {

constexpr int32_t kLast = kIntensityLutSize - 1;

float labCompand(int32_t i, float t) { return i <= 36 ? 7.787037f * t + 0.13793103f : powf(t, 0.33333334f); }

// Fills entries 0 .. 4094 from entry(i, i / 4094) and repeats the last one.
// False (the table left empty) when the storage cannot be had.
template <class Entry>
bool build(qor::vector<float>& table, Entry entry) {
    if (!table.resize(kIntensityLutSize)) return false;
    for (int32_t i = 0; i < kLast; ++i) table[i] = entry(i, float(i) / float(kLast - 1));
    table[kLast] = table[kLast - 1];
    return true;
}

qor::vector<float> buildInverseSrgb(float maximum, const char* failure) {
    qor::vector<float> table;
    if (!build(table, [maximum](int32_t, float x) { return maximum * srgbDecode(x); })) QLOG_ERROR("%s", failure);
    return table;
}

}  // namespace

float srgbDecode(float x) { return x <= 0.04045f ? x / 12.92f : powf((x + 0.055f) / 1.055f, 2.4f); }

const qor::vector<float>& get_sRGB_LUT_inverse(int32_t maximum) {
    static const qor::vector<float> kEmpty;
    if (maximum == 255) {
        static const qor::vector<float> table =
            buildInverseSrgb(255.0f, "Initialization sRGB_8bit_LUT inverse failed.\n");
        return table;
    }
    if (maximum == 65535) {
        static const qor::vector<float> table =
            buildInverseSrgb(65535.0f, "Initialization sRGB_16bit_LUT inverse failed.\n");
        return table;
    }
    return kEmpty;
}

const qor::vector<float>& getLabCubeRootLUT() {
    static const qor::vector<float> table = [] {
        qor::vector<float> t;
        build(t, labCompand);
        return t;
    }();
    return table;
}

float lookupInterpolated(const qor::vector<float>& table, float u) {
    const int32_t n = table.size();
    if (n == 0) return 0.0f;
    // Also catches NaN, so that the conversion to an integer stays defined.
    if (!(u < float(n - 1))) return table[n - 1];
    if (u <= -1.0f) return table[0];  // trunc(u) < 0
    const int32_t k = int32_t(u);
    const float f = u - float(k);
    return table[k] * (1.0f - f) + table[k + 1] * f;
}
