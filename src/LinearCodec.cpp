/*
 * Carries text into and out of barcode codecs, matches measured bar and space widths to pattern
 * tables, and paints symbols as gray rows. A text owns one C heap buffer that grows on demand, and
 * a failed growth leaves the old buffer in place. Pattern matching corrects and scales six widths,
 * then measures them against table rows several at a time, with each path settling ties by the
 * lowest row. Rendering runs in a fixed order: the codec's renderBars draws row 0 and sets the
 * caption width, that row is copied down, and the caption goes into the white rows below.
 */
#include "LinearCodec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qor/CaptionFont.h"
#include "qor/Logger.h"
#include "qor/VectorTypes.h"
#include "qor/numeric.h"

#if QOR_WIDTH_VERSIONS
#include <immintrin.h>
#endif

namespace {
constexpr int32_t kInitialCapacity = 32;

// The lowest row of the smallest distance among the lanes' nearest rows
// (a row below 0: the lane has none), -1 when no lane has one.
inline int nearestOfLanes(const float* distances, const int32_t* rows, int lanes) {
    int best = -1;
    for (int lane = 0; lane < lanes; ++lane) {
        if (rows[lane] < 0) continue;
        // Lanes hold interleaved rows, so a tie between lanes needs the row comparison: distances
        // 2, 1, 1, 5 with rows 0, 5, 2, 3 give row 2, although row 5 is met first.
        if (best < 0 || distances[lane] < distances[best] ||
            (distances[lane] == distances[best] && rows[lane] < rows[best]))
            best = lane;
    }
    return best < 0 ? -1 : rows[best];
}

// The row nearest to the scaled widths s, the lowest row of the smallest
// distance (-1 when none is a number below infinity), eight rows at a time:
// the copy for processors with AVX2. Each lane sums the same six differences
// in the same order as the four-lane search, and the lowest row of the
// smallest distance is the same whatever lanes the rows fall in.
#if QOR_WIDTH_VERSIONS
__attribute__((target("avx2"), noinline)) int nearestRowAvx2(const float* s, const LinearCodec::PatternColumns& table) {
    // Masking off the sign bit of a float gives its absolute value.
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 s0 = _mm256_set1_ps(s[0]), s1 = _mm256_set1_ps(s[1]), s2 = _mm256_set1_ps(s[2]);
    const __m256 s3 = _mm256_set1_ps(s[3]), s4 = _mm256_set1_ps(s[4]), s5 = _mm256_set1_ps(s[5]);
    __m256 bestDistance = _mm256_set1_ps(INFINITY);
    // Row numbers travel as raw bits in a float vector so that the float blend below can select
    // them; no float arithmetic ever touches them.
    __m256 bestRow = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    __m256i row = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i eight = _mm256_set1_epi32(8);
    // The last group may reach past the row count but must stay inside the array: with 101 rows it
    // reads 96 to 103, and rows 101 to 103 hold infinity.
    static_assert(LinearCodec::PatternColumns::kMaxRows % 8 == 0, "rows are read eight at a time");
    const int rowCount = table.rows;
    for (int v = 0; v < rowCount; v += 8) {
        __m256 d = _mm256_and_ps(_mm256_sub_ps(s0, _mm256_loadu_ps(&table.columns[0][v])), magnitude);
        d = _mm256_add_ps(d, _mm256_and_ps(_mm256_sub_ps(s1, _mm256_loadu_ps(&table.columns[1][v])), magnitude));
        d = _mm256_add_ps(d, _mm256_and_ps(_mm256_sub_ps(s2, _mm256_loadu_ps(&table.columns[2][v])), magnitude));
        d = _mm256_add_ps(d, _mm256_and_ps(_mm256_sub_ps(s3, _mm256_loadu_ps(&table.columns[3][v])), magnitude));
        d = _mm256_add_ps(d, _mm256_and_ps(_mm256_sub_ps(s4, _mm256_loadu_ps(&table.columns[4][v])), magnitude));
        d = _mm256_add_ps(d, _mm256_and_ps(_mm256_sub_ps(s5, _mm256_loadu_ps(&table.columns[5][v])), magnitude));
        // The strict, ordered comparison keeps the earlier row of a lane on a tie, and is false
        // for NaN and for infinity against the initial infinity, so such a row is never recorded.
        const __m256 less = _mm256_cmp_ps(d, bestDistance, _CMP_LT_OQ);
        bestDistance = _mm256_blendv_ps(bestDistance, d, less);
        bestRow = _mm256_blendv_ps(bestRow, _mm256_castsi256_ps(row), less);
        row = _mm256_add_epi32(row, eight);
    }
    alignas(32) float distances[8];
    alignas(32) int32_t rows[8];
    _mm256_store_ps(distances, bestDistance);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows), _mm256_castps_si256(bestRow));
    return nearestOfLanes(distances, rows, 8);
}
#endif
}  // namespace

// When the allocation fails, chars stays null and capacity 0; the other constructor and the
// methods test for that state.
DecodedText::DecodedText()
    : type(0), chars(nullptr), length(0), moduleCount(0), capacity(0), captionCharWidth(0) {
    chars = static_cast<uint8_t*>(std::malloc(kInitialCapacity));
    if (chars) {
        chars[0] = 0;
        capacity = kInitialCapacity;
    }
}

// On any failure the object remains a valid empty text of the given type with length 0, so a
// caller detects the failure by comparing length with what it passed.
DecodedText::DecodedText(BarcodeType textType, const uint8_t* bytes, int32_t n) : DecodedText() {
    type = textType;
    if (n < 0 || (n > 0 && !bytes)) {
        QLOG_ERROR("Text of %d bytes without its bytes\n", int(n));
        return;
    }
    if (!chars) return;
    // One byte is kept for the NUL: 31 bytes fit the initial 32, while 32 bytes grow the buffer to
    // 64 and 100 bytes to 101.
    if (n >= capacity) {
        int32_t want = n + 1 > 64 ? n + 1 : 64;
        uint8_t* grown = n < INT32_MAX ? static_cast<uint8_t*>(std::realloc(chars, size_t(want))) : nullptr;
        if (!grown) {
            QLOG_ERROR("Cannot hold a text of %d bytes\n", int(n));
            return;
        }
        chars = grown;
        capacity = want;
    }
    if (n > 0) std::memcpy(chars, bytes, size_t(n));
    chars[n] = 0;
    length = n;
}

DecodedText::~DecodedText() { std::free(chars); }

// The bytes are not cleared, so textLength() still counts the old text until a NUL or new bytes
// are stored.
void DecodedText::reset() {
    type = 0;
    length = 0;
    moduleCount = 0;
    captionCharWidth = 0;
}

// Neither length nor a terminating NUL is updated here; the caller stores the NUL itself. Growth
// may move the buffer, so pointers taken earlier from text() or chars must be fetched again.
bool DecodedText::setChar(int32_t index, uint8_t byte) {
    if (index < 0) return false;
    if (index >= capacity) {
        // Computed in 64 bits because doubling could overflow int32_t. From capacity 32, index 32
        // gives 64 and index 100 gives 101.
        int64_t want = int64_t(capacity) * 2;
        if (want < int64_t(index) + 1) want = int64_t(index) + 1;
        if (want > INT32_MAX) want = INT32_MAX;
        // True only for index INT32_MAX, whose required size exceeds the clamped capacity.
        if (want <= index) return false;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(chars, size_t(want)));
        if (!grown) return false;
        chars = grown;
        capacity = int32_t(want);
    }
    chars[index] = byte;
    return true;
}

// Searches the buffer rather than reading length, since decoders write characters without updating
// length. The search stops at capacity when there is no NUL.
int32_t DecodedText::textLength() const {
    if (!chars || capacity <= 0) return 0;
    const void* nul = std::memchr(chars, 0, size_t(capacity));
    return nul ? int32_t(static_cast<const uint8_t*>(nul) - chars) : capacity;
}

bool LinearCodec::textUsable(const DecodedText& text, const char* function) {
    // The strict comparison with capacity leaves room for the NUL at chars[length].
    if (text.length >= 0 && text.chars && text.length < text.capacity) return true;
    logPrint("ERROR", currentLogger(), __FILE__, __LINE__, function,
             "Text of %d characters does not fit its buffer of %d bytes\n", int(text.length), int(text.capacity));
    return false;
}

bool LinearCodec::imageUsable(const uint8_t* image, Size16 size, const char* function) {
    if (image && size.width > 0 && size.height > 0) return true;
    logPrint("ERROR", currentLogger(), __FILE__, __LINE__, function, "No image to render into (%dx%d)\n",
             int(size.width), int(size.height));
    return false;
}

bool LinearCodec::widthsUsable(const float* widths, int32_t count, const char* function) {
    // An empty run is refused without a log entry; only null widths or an oversized count are
    // reported.
    if (count <= 0) return false;
    if (widths && count <= INT16_MAX) return true;
    logPrint("ERROR", currentLogger(), __FILE__, __LINE__, function, "Cannot read %d element widths%s\n", int(count),
             widths ? "" : " (no widths given)");
    return false;
}

// The row count is clamped to 0 .. kMaxRows, so the fill below cannot write past the columns.
LinearCodec::PatternColumns::PatternColumns(const uint8_t (*patterns)[6], int rowCount)
    : rows(rowCount < 0 ? 0 : rowCount > kMaxRows ? kMaxRows : rowCount) {
    // Rows past the table are infinitely far, so the four-row steps never pick them.
    for (auto& column : columns)
        for (float& v : column) v = INFINITY;
    for (int v = 0; v < rows; ++v)
        for (int k = 0; k < 6; ++k) columns[k][v] = float(patterns[v][k]);
}

int LinearCodec::nearestPattern(const float* e, float ratio, const PatternColumns& table, float modules) {
    float s[6];
    float total = 0;
    for (int k = 0; k < 6; ++k) {
        // Odd elements are spaces; the ratio brings them to the scale of the bars before the total
        // is taken.
        s[k] = (k & 1) ? e[k] * ratio : e[k];
        total += s[k];
    }
    // Written as a negation so that a NaN total is refused along with zero and negative ones,
    // before the division.
    if (!(total > 0)) return -1;
    // For 11 modules, widths 4, 2, 2, 4, 2, 8 at ratio 1 total 22, so the scale is 0.5 and they
    // become 2, 1, 1, 2, 1, 4.
    const float scale = modules / total;
    for (float& v : s) v *= scale;
    // Each row's distance is the sum of its six absolute differences in
    // element order; the lowest row of the smallest distance wins, and row 0
    // when no distance is a number below infinity (widths not finite).
#if QOR_WIDTH_VERSIONS
    const qor::simd::Copy copy = qor::simd::activeCopy();
    if (copy == qor::simd::Copy::Avx2 || copy == qor::simd::Copy::Avx512) {
        const int row = nearestRowAvx2(s, table);
        return row < 0 ? 0 : row;
    }
#endif
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // The six widths held in registers, one named vector each (an array of
    // them was kept in memory and reloaded for every row group).
    const __m128 s0 = _mm_set1_ps(s[0]), s1 = _mm_set1_ps(s[1]), s2 = _mm_set1_ps(s[2]);
    const __m128 s3 = _mm_set1_ps(s[3]), s4 = _mm_set1_ps(s[4]), s5 = _mm_set1_ps(s[5]);
    const auto term = [&](__m128 sk, const float* column) {
        // The aligned load needs 16-byte addresses: each column takes 112 floats, or 448 bytes,
        // from an aligned start, and v moves in steps of four.
        return _mm_and_ps(_mm_sub_ps(sk, _mm_load_ps(column)), magnitude);
    };
    __m128 bestDistance = _mm_set1_ps(INFINITY);
    __m128i bestRow = _mm_set1_epi32(-1);
    __m128i row = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i four = _mm_set1_epi32(4);
    const int rowCount = table.rows;
    for (int v = 0; v < rowCount; v += 4) {
        __m128 d = term(s0, &table.columns[0][v]);
        d = _mm_add_ps(d, term(s1, &table.columns[1][v]));
        d = _mm_add_ps(d, term(s2, &table.columns[2][v]));
        d = _mm_add_ps(d, term(s3, &table.columns[3][v]));
        d = _mm_add_ps(d, term(s4, &table.columns[4][v]));
        d = _mm_add_ps(d, term(s5, &table.columns[5][v]));
        const __m128 less = _mm_cmplt_ps(d, bestDistance);
        // SSE2 has no blend instruction, so the and/andnot pair picks the new value where the mask
        // is set and the old one elsewhere.
        bestDistance = _mm_or_ps(_mm_and_ps(less, d), _mm_andnot_ps(less, bestDistance));
        const __m128i lessRows = _mm_castps_si128(less);
        bestRow = _mm_or_si128(_mm_and_si128(lessRows, row), _mm_andnot_si128(lessRows, bestRow));
        row = _mm_add_epi32(row, four);
    }
    alignas(16) float distances[4];
    alignas(16) int32_t rows[4];
    _mm_store_ps(distances, bestDistance);
    _mm_store_si128(reinterpret_cast<__m128i*>(rows), bestRow);
    const int nearest = nearestOfLanes(distances, rows, 4);
    return nearest < 0 ? 0 : nearest;
#else
    int best = -1;
    float bestSum = 0;
    for (int v = 0; v < table.rows; ++v) {
        float d = 0;
        for (int k = 0; k < 6; ++k) d += absDiff(s[k], table.columns[k][v]);
        // The first row is taken unconditionally, then only a strictly smaller sum replaces it,
        // which keeps the lower row on ties.
        if (best < 0 || d < bestSum) {
            best = v;
            bestSum = d;
        }
    }
    return best < 0 ? 0 : best;
#endif
}

// Nothing is checked against the row's end, so the caller must make the elements fit. With x 10,
// module width 2 and modules 2, 1, 1, bars cover 10 to 13 and 16 to 17, and 18 is returned.
int32_t LinearCodec::drawElements(uint8_t* row, int32_t x, int32_t moduleWidth, const uint8_t* modules, int count) {
    for (int k = 0; k < count; ++k) {
        const int32_t run = moduleWidth * modules[k];
        if (!(k & 1)) std::memset(row + x, 0, size_t(run));
        x += run;
    }
    return x;
}

// Row 0 must be drawn beforehand. With rows at 0 or below, row 0 is painted white as well.
void LinearCodec::repeatRow(uint8_t* image, Size16 size, int32_t rows) {
    if (!image) return;
    const size_t w = size.width;
    const int32_t h = size.height;
    if (rows > h) rows = h;
    for (int32_t r = 1; r < rows; ++r) std::memcpy(image + size_t(r) * w, image, w);
    int32_t firstWhite = rows > 0 ? rows : 0;
    if (firstWhite < h) std::memset(image + size_t(firstWhite) * w, 255, size_t(h - firstWhite) * w);
}

bool LinearCodec::drawCaption(const char* caption, int32_t x, int32_t y, Size16 box, uint8_t* image, Size16 size) {
    // The writer is declared before the font that holds its address, so it is destroyed after it.
    GrayPixelWriter writer;
    CaptionFont font(&writer);
    font.setPosition(uint32_t(x), uint32_t(y));
    font.setSize(box.width, box.height);
    font.setText(caption);
    return font.render(image, size.width, size.height);
}

bool LinearCodec::renderSymbol(DecodedText& text, Size16 size, uint8_t* image) {
    if (!imageUsable(image, size, "renderSymbol")) return false;
    // Must precede the caption layout, because renderBars sets captionCharWidth.
    if (!renderBars(text, size, image)) return false;
    const int32_t width = size.width;
    const int32_t height = size.height;
    int32_t n = text.textLength();
    int32_t g = text.captionCharWidth;
    int32_t total = g * n;
    if (total > width) {
        // A total above the width implies n is not zero, so the division is defined. Width 100
        // with 13 characters of 9 gives 117, so the character width drops to 7 and the total to
        // 91.
        g = width / n;
        text.captionCharWidth = g;
        total = g * n;
    }
    int32_t captionHeight = (3 * g) / 2;
    int32_t barsHeight = height - captionHeight;
    // The caption is drawn only if it takes less than half the height; otherwise the bars fill the
    // whole image.
    if (captionHeight < barsHeight && captionFlag && captionRenderingAvailable()) {
        // Leaves a white gap above the caption that grows with its height. At height 60 and
        // character width 7, the caption takes 10 rows from row 50, bars fill rows 0 to 47, and
        // rows 48 and 49 stay white.
        int32_t barRows = barsHeight - 1 - (captionHeight - 1) / 5;
        repeatRow(image, size, barRows);
        return drawCaption(text.text(), (width - total) / 2, barsHeight, Size16(total, captionHeight), image, size);
    }
    repeatRow(image, size, height);
    return true;
}
