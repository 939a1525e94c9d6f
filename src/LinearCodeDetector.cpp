// The linear code detector: scanline bands over the candidate region, the
// codecs on every scanline, voting among the reads.
#include "LinearCodeDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Code128Codec.h"
#include "Code39Codec.h"
#include "Code93Codec.h"
#include "Interleaved2of5Codec.h"
#include "LinearEAN.h"
#include "qor/Logger.h"
#include "qor/Mutex.h"
#include "qor/numeric.h"

namespace {

constexpr int32_t kMinScanlineSamples = 18;
constexpr int32_t kMinElements = 19;
constexpr int32_t kAcceptedVoteWidths = 296;  // votes x widthCount must exceed it
constexpr float kFirstPassFactor = 1.56f;
constexpr float kSecondPassFactor = 0.84f;
// A hinted call whose first angles (both passes each) decode nothing at all
// gives up. A read accepted after this many empty angles is rare (one call of
// some 700 on the hard test frames, whose frame is read all the same); after
// two, a photographed UPC-E strip is still read at the third angle.
constexpr int32_t kEmptyHintedAngles = 3;
// After its third and fourth angles a hinted call also gives up when its
// reads show no sign of a code (readsShowACode): only single reads that
// disagree, mostly UPC-E numbers of 33 widths and two-digit Interleaved 2 of 5
// found in texture. Over the photographs, the hard test frames and the
// tracking clips, every call that accepted a read at a later angle showed a
// sign by then (the weakest: two single EAN-13 reads agreeing in 10 of their
// 13 digits; an Interleaved 2 of 5 read "66" before a UPC-E read on 23
// scanlines at the last angle, inside the box of bars narrowed from the
// image). Over the whole image given, short Interleaved 2 of 5 reads come
// from its texture and are no sign.
constexpr int32_t kFirstSignedAngle = 3, kLastSignedAngle = 4;
// Code 128, Code 39 and Code 93 reads this wide are a sign on their own.
constexpr int32_t kSignificantWidths = 40;

// A float coordinate truncated toward zero into int16 range (0 for NaN).
int32_t truncCoordinate(float v) {
    if (!(v == v)) return 0;
    if (v <= -32768.0f) return -32768;
    if (v >= 32767.0f) return 32767;
    return int32_t(v);
}

bool insideImage(const qor::matrix<uint8_t>& image, Point16 p) {
    return p.x >= 0 && p.y >= 0 && p.x < image.cols && p.y < image.rows;
}

// The gray levels along the segment a-b at one-pixel steps (nearest pixel),
// up to where it leaves the image.
int32_t sampleSegment(const qor::matrix<uint8_t>& image, float ax, float ay, float bx, float by, uint8_t* out,
                      int32_t capacity) {
    const float length = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    const int32_t n = std::min(capacity, int32_t(length) + 1);
    const float dx = n > 1 ? (bx - ax) / float(n - 1) : 0.0f, dy = n > 1 ? (by - ay) / float(n - 1) : 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = int32_t(std::floor(ax + dx * float(i) + 0.5f));
        const int32_t y = int32_t(std::floor(ay + dy * float(i) + 0.5f));
        if (x < 0 || y < 0 || x >= image.cols || y >= image.rows) return i;
        out[i] = image(y, x);
    }
    return n;
}

// Level swings of at least `h` along a profile (hysteresis: a swing counts
// once the level has moved h from the last extreme).
int32_t countSwings(const uint8_t* v, int32_t n, int32_t h) {
    if (n <= 0) return 0;
    int32_t swings = 0, low = v[0], high = v[0], direction = 0;
    for (int32_t i = 1; i < n; ++i) {
        const int32_t x = v[i];
        if (direction >= 0) {
            if (x > high) high = x;
            if (high - x >= h) { ++swings; direction = -1; low = x; }
        }
        if (direction <= 0) {
            if (x < low) low = x;
            if (x - low >= h) { ++swings; direction = 1; high = x; }
        }
    }
    return swings;
}

// Whether an EAN/UPC read may have an add-on beside it. An add-on starts 7 to
// 12 modules past the end guard; a window from 2 to 40 modules beyond each
// end of the read holds its start guard and first digit. The read's own
// line and lines beside it (the add-on's bars are shorter than the number's)
// are looked at; a window whose level swings by a fifth of the symbol's own
// contrast fewer than four times on every line holds no add-on. Either end is
// looked at, whichever way the symbol was read.
bool mayHoldAddOn(const qor::matrix<uint8_t>& image, const LinearResult& r) {
    if (r.votes <= 0 || r.modules < 2) return true;
    const float sx = float(r.startSum.x) / float(r.votes), sy = float(r.startSum.y) / float(r.votes);
    const float ex = float(r.endSum.x) / float(r.votes), ey = float(r.endSum.y) / float(r.votes);
    const float length = std::sqrt((ex - sx) * (ex - sx) + (ey - sy) * (ey - sy));
    if (!(length >= 8.0f)) return true;
    const float ux = (ex - sx) / length, uy = (ey - sy) / length;  // along the read
    const float module = length / float(r.modules - 1);
    constexpr int32_t kCapacity = 1024;
    uint8_t samples[kCapacity];
    // The symbol's contrast along its own line: levels at 10 % and 90 %.
    int32_t n = sampleSegment(image, sx, sy, ex, ey, samples, kCapacity);
    if (n < 8) return true;
    int32_t histogram[256] = {};
    for (int32_t i = 0; i < n; ++i) ++histogram[samples[i]];
    int32_t low = 0, high = 255, seen = 0;
    while (low < 255 && (seen += histogram[low]) < n / 10) ++low;
    seen = 0;
    while (high > 0 && (seen += histogram[high]) < n / 10) --high;
    const int32_t h = std::max(2, (high - low) / 5);
    const float offsets[5] = {0.0f, -0.12f, 0.12f, -0.24f, 0.24f};
    for (float offset : offsets) {
        const float ox = -uy * offset * length, oy = ux * offset * length;
        for (int32_t side = 0; side < 2; ++side) {
            const float px = (side ? ex : sx) + ox, py = (side ? ey : sy) + oy;
            const float dx = side ? ux : -ux, dy = side ? uy : -uy;
            n = sampleSegment(image, px + dx * 2.0f * module, py + dy * 2.0f * module, px + dx * 40.0f * module,
                              py + dy * 40.0f * module, samples, kCapacity);
            if (countSwings(samples, n, h) >= 4) return true;
        }
    }
    return false;
}

// Reverses n floats, four from each end at a time.
void reverseWidths(float* w, int32_t n) {
    float* lo = w;
    float* hi = w + n;
#if defined(__SSE2__)
    for (; hi - lo >= 8; lo += 4, hi -= 4) {
        const __m128 a = _mm_loadu_ps(lo), b = _mm_loadu_ps(hi - 4);
        _mm_storeu_ps(lo, _mm_shuffle_ps(b, b, 0x1B));
        _mm_storeu_ps(hi - 4, _mm_shuffle_ps(a, a, 0x1B));
    }
#endif
    std::reverse(lo, hi);
}

// Reverses n bytes, sixteen from each end at a time.
void reverseBytes(uint8_t* c, int32_t n) {
    uint8_t* lo = c;
    uint8_t* hi = c + n;
#if defined(__SSE2__)
    // The sixteen bytes in reverse order: double words, then words, then bytes.
    const auto reversed = [](__m128i x) {
        x = _mm_shuffle_epi32(x, 0x1B);
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
        return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    };
    for (; hi - lo >= 32; lo += 16, hi -= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), reversed(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hi - 16), reversed(a));
    }
#endif
    std::reverse(lo, hi);
}

// The run read from the other side: widths and colours reversed, ends swapped.
void reverseRecord(ScanlineRecord& r) {
    reverseWidths(r.widths, r.elementCount);
    reverseBytes(r.colours, r.elementCount);
    std::swap(r.start, r.end);
    r.step = {-r.step.x, -r.step.y};
}

bool resultLess(const LinearResult& a, const LinearResult& b) {
    const int c = a.text.compare(b.text);
    if (c != 0) return c < 0;
    return a.type > b.type;
}

}  // namespace

// ---- construction ----------------------------------------------------------------

LinearCodeDetector::LinearCodeDetector(uint8_t eanFlag)
    : profiles(size_t(2 * ScanBand::kLinePairs)), pairReads(size_t(ScanBand::kLinePairs) * kReadsPerPair) {
    // Every codec or no detector: the codecs are held until the list has room.
    std::unique_ptr<LinearCodec> made[] = {
        std::unique_ptr<LinearCodec>(new Code128Codec()), std::unique_ptr<LinearCodec>(new LinearEAN(eanFlag != 0)),
        std::unique_ptr<LinearCodec>(new Code93Codec()), std::unique_ptr<LinearCodec>(new Code39Codec()),
        std::unique_ptr<LinearCodec>(new Interleaved2of5Codec())};
    if (!codecs.resize(int32_t(sizeof made / sizeof made[0]))) throw std::bad_alloc();
    for (int32_t i = 0; i < codecs.size(); ++i) codecs[i] = made[i].release();
}

void LinearCodeDetector::readCode128ByEdges(bool on) {
    for (int32_t i = 0; i < codecs.size(); ++i)
        if (Code128Codec* c = dynamic_cast<Code128Codec*>(codecs[i])) c->edgeDistances = on;
}

LinearCodeDetector::~LinearCodeDetector() {
    for (int32_t i = 0; i < codecs.size(); ++i) delete codecs[i];
    codecs.clear();
}

// ---- band geometry -----------------------------------------------------------------

bool ScanBand::lines(BandLines& out) const {
    const int32_t x0 = region.x0, y0 = region.y0, x1 = region.x1, y1 = region.y1;
    const int32_t hw = halfWidth, hh = halfHeight, dx = directionX, dy = directionY;
    if (hw <= 0 || hh <= 0 || (dx == 0 && dy == 0)) return false;
    int32_t ax0, ay0, ax1, ay1, sx, sy;
    if (xMajor) {
        if (dx == 0) return false;
        const int32_t q = hh / 2, t = (hw * dy) / dx;
        if (q >= std::abs(t)) {
            const int32_t cy = y0 - 1 + hh;
            ax0 = x0, ay0 = cy - t, ax1 = x1 - 1, ay1 = cy + t;
            sx = 0, sy = (hh - std::abs(t) - 1) / 20 + 1;
        } else {
            const int32_t u = (dx * q) / dy, a = hw - u;
            ax0 = x0 + a, ay0 = y0 + q - 1, ax1 = x1 - 1 - a, ay1 = y1 - 1 - q;
            // Across the lines: for a direction that falls to the left (u < 0)
            // the mirror image of the rising case, so the band stays in the region.
            sx = u >= 0 ? -(a / 20) : (hw + u) / 20, sy = (q - 1) / 20 + 1;
        }
        out.b0 = Point16(ax0, ay0 + 2);
        out.b1 = Point16(ax1, ay1 + 2);
    } else {
        if (dy == 0) return false;
        const int32_t q = hw / 2, t = (hh * dx) / dy;
        if (q >= std::abs(t)) {
            const int32_t cx = x0 - 1 + hw;
            ax0 = cx - t, ay0 = y0, ax1 = cx + t, ay1 = y1 - 1;
            sx = (hw - std::abs(t) - 1) / 20 + 1, sy = 0;
        } else {
            const int32_t u = (dy * q) / dx, a = hh - u;
            ax0 = x0 + q - 1, ay0 = y0 + a, ax1 = x1 - 1 - q, ay1 = y1 - 1 - a;
            sx = (q - 1) / 20 + 1, sy = u >= 0 ? -(a / 20) : (hh + u) / 20;
        }
        out.b0 = Point16(ax0 + 2, ay0);
        out.b1 = Point16(ax1 + 2, ay1);
    }
    out.a0 = Point16(ax0, ay0);
    out.a1 = Point16(ax1, ay1);
    out.shift = Point16(sx, sy);
    return sx > 0 || sy > 0;
}

void ScanBand::linePair(const BandLines& l, int32_t k, Point16 a[2], Point16 b[2]) {
    const Point16 d(int32_t(l.shift.x) * k, int32_t(l.shift.y) * k);
    a[0] = l.a0 - d;
    a[1] = l.a1 - d;
    b[0] = l.b0 + d;
    b[1] = l.b1 + d;
}

// ---- one pass ----------------------------------------------------------------------

namespace {

// Samples one scanline (or takes its profile from the cache, when the cache
// holds this line of this generation; a negative generation never reuses
// one) and measures its elements; elementCount stays 0 when the line does
// not lie inside the image or is too short.
void measureScanline(const qor::matrix<uint8_t>& image, ScanlineRecord& record, Point16 p0, Point16 p1,
                     CachedProfile& cache, int32_t generation) {
    record.setEndpoints(p0.x, p0.y, p1.x, p1.y);
    record.elementCount = 0;
    if (!insideImage(image, p0) || !insideImage(image, p1) || record.sampleCount < kMinScanlineSamples) return;
    const qor::vector<uint8_t>& profile = cache.samples;
    if (generation >= 0 && cache.generation == generation && cache.start == p0 && cache.end == p1) {
        record.threshold = int32_t(record.profileThreshold(cache.variation));
    } else {
        record.threshold = int32_t(record.sampleProfile(image, cache.samples, &cache.variation));
        cache.start = p0;
        cache.end = p1;
        cache.generation = generation;
    }
    if (profile.size() <= 1) return;
    record.buildRuns(profile);
    record.threshold = int32_t(float(record.threshold) * (2.0f - record.regionContrast) + 0.5f);
    record.elementCount = record.extractElements();
}

}  // namespace

void LinearCodeDetector::processScanlineBand(const qor::matrix<uint8_t>* image, const ScanBand* band,
                                             qor::WorkItems& items) {
    BandLines lines;
    if (!image || !band || !band->lines(lines)) return;
    // resultCount does not change during a pass: the reads take their slots afterwards.
    if (resultCount >= kResultSlots) return;
    ScanlineRecord record;
    record.passFactor = band->passFactor;
    record.regionContrast = band->regionContrast;
    for (size_t next; items.next(next);) {
        if (next >= size_t(ScanBand::kLinePairs)) break;
        const int32_t k = int32_t(next);
        if (pairReads.size() < size_t(k + 1) * kReadsPerPair || profiles.size() < size_t(2 * k + 2)) break;
        int32_t& count = pairReadCount[k];
        count = 0;
        LinearResult* reads = pairReads.data() + int64_t(k) * kReadsPerPair;
        // The read each width set gave in each direction (-1: none).
        int32_t readOf[4][2];
        auto decodeInto = [&](int s, int direction) {
            readOf[s][direction] = -1;
            if (count < kReadsPerPair && decodeRead(record, reads[count])) readOf[s][direction] = count++;
        };
        Point16 a[2], b[2];
        ScanBand::linePair(lines, k, a, b);
        const Point16* ends[2] = {a, b};
        for (int side = 0; side < 2; ++side) {
            const Point16* line = ends[side];
            measureScanline(*image, record, line[0], line[1], profiles[size_t(2 * k + side)], profileGeneration);
            if (record.elementCount < kMinElements) continue;
            const int32_t first = count;
            const int sets = record.hasAlternatives ? 4 : 2;
            for (int s = 0; s < sets; ++s) {
                // A set equal to an earlier one reads as that one did: its
                // reads are repeated (they count as votes) without decoding.
                const float* widths = record.widthSets[s];
                int same = 0;
                while (same < s &&
                       std::memcmp(widths, record.widthSets[same], sizeof(float) * size_t(record.elementCount)) != 0)
                    ++same;
                if (same < s) {
                    for (int direction = 0; direction < 2; ++direction) {
                        readOf[s][direction] = -1;
                        if (readOf[same][direction] >= 0 && count < kReadsPerPair) {
                            reads[count] = reads[readOf[same][direction]];
                            readOf[s][direction] = count++;
                        }
                    }
                    continue;
                }
                record.widths = record.widthSets[s];
                decodeInto(s, 0);
                reverseRecord(record);
                decodeInto(s, 1);
                reverseRecord(record);
            }
            for (int32_t i = first; i < count; ++i) reads[i].addLine(band->firstLine + 2 * k + side);
        }
    }
}

void LinearCodeDetector::decodeCandidate(ScanlineRecord& record) {
    if (resultCount >= kResultSlots) return;
    LinearResult read;
    if (!decodeRead(record, read)) return;
    const int32_t slot = resultCount++;
    if (slot < 0 || slot >= kResultSlots) return;
    results[slot] = read;
}

bool LinearCodeDetector::decodeRead(ScanlineRecord& record, LinearResult& r) {
    // One text buffer per thread for every scanline, emptied as a new one is.
    thread_local DecodedText text;
    text.reset();
    if (text.chars) text.chars[0] = 0;
    SymbolRange range;
    bool decoded = false;
    for (int32_t c = 0; c < codecs.size() && !decoded; ++c)
        decoded = codecs[c]->decodeWidths(record.widths, record.elementCount, range, text);
    if (!decoded) return false;
    const int32_t a = range.symbolStart, b = range.symbolEnd;
    if (a < 0 || b <= a || b > record.elementCount) return false;
    // The codecs read the widths as bars and spaces in turn: a run whose
    // measured colours do not alternate (steps of noise on a flat line) is
    // no symbol.
    for (int32_t i = a + 1; i < b; ++i)
        if (record.colours[i] == record.colours[i - 1]) return false;

    float pa = 0.0f, pb = 0.0f;
    for (int32_t i = 0; i < a; ++i) pa += record.widths[i];
    pa += record.widths[a] / 2.0f;
    for (int32_t i = 0; i < b - 1; ++i) pb += record.widths[i];
    pb += record.widths[b - 1] / 2.0f;

    r.text.assign(text.text() ? text.text() : "", text.text() ? size_t(text.textLength()) : 0);
    r.type = text.type;
    r.votes = 1;
    r.widthCount = std::min(b - a, LinearResult::kMaxWidths);
    std::copy(record.widths + a, record.widths + a + r.widthCount, r.widths);
    r.modules = text.moduleCount;
    r.threshold = record.threshold;
    r.firstColour = record.colours[a];
    const float x0 = record.start.x, y0 = record.start.y;
    r.start = Point16(truncCoordinate(x0 + pa * record.step.x), truncCoordinate(y0 + pa * record.step.y));
    r.end = Point16(truncCoordinate(x0 + pb * record.step.x), truncCoordinate(y0 + pb * record.step.y));
    r.startSum = {r.start.x, r.start.y};
    r.endSum = {r.end.x, r.end.y};
    std::fill(r.lines, r.lines + LinearResult::kLineWords, uint64_t(0));
    return true;
}

namespace {

// Scanline samples worth a pool runner of their own. Waking workers and
// their lock waits cost more than short passes: every free worker on every
// pass took up to twice the CPU time of the caller alone for the same wall
// time or more (bench_frame_costs_vs_zxing, 640 x 480 and 1280 x 720 frames),
// and a runner per 8,192 samples still a third more on 640 x 480 EAN-13
// frames. So a pass takes a runner per this many samples, and runs on the
// caller below two (scanlines shorter than about 800 pixels).
constexpr size_t kSamplesPerRunner = 16384;

// The samples of a pass's 40 scanlines.
size_t passSamples(const ScanBand& band) {
    BandLines lines;
    if (!band.lines(lines)) return 0;
    const int32_t length = std::max(std::abs(int32_t(lines.a1.x) - lines.a0.x), std::abs(int32_t(lines.a1.y) - lines.a0.y));
    return size_t(2 * ScanBand::kLinePairs) * size_t(length + 1);
}

}  // namespace

void LinearCodeDetector::runPass(const qor::matrix<uint8_t>& image, const ScanBand& passBand) {
    std::fill(pairReadCount, pairReadCount + ScanBand::kLinePairs, 0);
    ScanBand band = passBand;
    band.firstLine = linesNumbered;
    linesNumbered += 2 * ScanBand::kLinePairs;
    // parallelFor returns once every runner has left, so the pair slots are
    // complete without watching the rest of the pool; the reads do not depend
    // on how many run.
    const int32_t runners =
        poolRunnersFor(passSamples(band), kSamplesPerRunner, ThreadPool::instance().threadCount());
    qor::parallelFor(size_t(ScanBand::kLinePairs), runners,
                     [&](qor::WorkItems& items) { processScanlineBand(&image, &band, items); });
    // The reads take their result slots in the order of the pair index (as a
    // single reader would have met them), up to the last slot.
    int32_t n = resultCount;
    for (int32_t k = 0; k < ScanBand::kLinePairs; ++k)
        for (int32_t i = 0; i < pairReadCount[k] && n < kResultSlots; ++i)
            results[n++] = pairReads[size_t(k) * kReadsPerPair + size_t(i)];
    resultCount = n;
}

// ---- merging and voting -------------------------------------------------------------

void LinearCodeDetector::scoreHead(int32_t head) {
    const LinearResult& h = results[head];
    if (h.type == 0) return;  // merged away or discarded: its reads count elsewhere
    const int64_t score = int64_t(h.votes) * h.votes * h.modules;
    const int64_t best = int64_t(bestVotes) * bestVotes * results[workingBestIndex].modules;
    if (score > best) {
        bestVotes = h.votes;
        workingBestIndex = head;
        meanThreshold = h.votes != 0 ? h.threshold / h.votes : 0;
    }
}

int32_t LinearCodeDetector::mergeResults() {
    int32_t n = resultCount;
    if (n <= 0) return -1;
    if (n >= kResultSlots) {
        resultCount = kResultSlots - 1;
        n = kResultSlots - 1;
    }
    if (workingBestIndex < 0 || workingBestIndex >= kResultSlots) workingBestIndex = 0;
    std::sort(results, results + n, resultLess);
    int32_t head = 0;
    for (int32_t k = 1; k < n; ++k) {
        LinearResult& h = results[head];
        LinearResult& r = results[k];
        if (r.text != h.text) {
            scoreHead(head);
            head = k;
            continue;
        }
        if (h.type != r.type || h.type == 0 || r.votes != 1) continue;
        h.votes += 1;
        h.threshold += r.threshold;
        for (int32_t i = 0; i < h.widthCount; ++i) h.widths[i] += r.widths[i];
        h.startSum.x += r.start.x;
        h.startSum.y += r.start.y;
        h.endSum.x += r.end.x;
        h.endSum.y += r.end.y;
        for (int32_t w = 0; w < LinearResult::kLineWords; ++w) h.lines[w] |= r.lines[w];
        h.start = Point16(h.startSum.x / h.votes, h.startSum.y / h.votes);
        h.end = Point16(h.endSum.x / h.votes, h.endSum.y / h.votes);
        r.type = 0;
    }
    scoreHead(head);
    const LinearResult& best = results[workingBestIndex];
    if (best.type != 0 && int64_t(best.votes) * best.widthCount > kAcceptedVoteWidths) return workingBestIndex;
    return -1;
}

void LinearCodeDetector::plainReadPlaces(std::vector<Point2f>& out, size_t limit) const {
    const int32_t n = std::min(resultCount, kResultSlots);
    for (int32_t h = 0; h < n; ++h) {
        const LinearResult& head = results[h];
        if (head.type == 0 || !(int64_t(head.votes) * head.widthCount > kAcceptedVoteWidths)) continue;
        for (int32_t k = 0; k < n && out.size() < limit; ++k) {
            const LinearResult& r = results[k];
            if (r.text == head.text)
                out.push_back(Point2f{0.5f * float(r.start.x + r.end.x), 0.5f * float(r.start.y + r.end.y)});
        }
    }
}

bool LinearCodeDetector::doubtfulRead(int32_t best) const {
    if (best < 0 || best >= kResultSlots) return false;
    const LinearResult& b = results[best];
    const int32_t claimed = resultCount;
    const int32_t n = std::min(claimed, kResultSlots);
    for (int32_t k = 0; k < n; ++k) {
        const LinearResult& other = results[k];
        if (k != best && other.type != 0 && other.modules == b.modules && other.text != b.text &&
            2 * other.votes >= b.votes)
            return true;
    }
    return false;
}

bool LinearCodeDetector::readsShowACode(bool interleaved) const {
    const int32_t n = std::min(resultCount, kResultSlots);
    for (int32_t k = 0; k < n; ++k) {
        const LinearResult& r = results[k];
        if (r.type == 0) continue;
        if (r.votes >= 2 || (interleaved && r.type == kBarcodeCode25)) return true;
        if ((r.type == kBarcodeCode128 || r.type == kBarcodeCode39 || r.type == kBarcodeCode93) &&
            r.widthCount >= kSignificantWidths)
            return true;
        if (r.type != kBarcodeEAN8 && r.type != kBarcodeEAN13 && r.type != kBarcodeUPCA) continue;
        for (int32_t j = k + 1; j < n; ++j) {
            const LinearResult& o = results[j];
            if (o.type != r.type || o.text.size() != r.text.size()) continue;
            size_t same = 0;
            for (size_t i = 0; i < r.text.size(); ++i) same += r.text[i] == o.text[i];
            if (2 * same >= r.text.size()) return true;
        }
    }
    return false;
}

int32_t LinearCodeDetector::scanlinesReading(const std::string& text, BarcodeType type) const {
    uint64_t lines[LinearResult::kLineWords] = {};
    const int32_t n = std::min(resultCount, kResultSlots);
    for (int32_t k = 0; k < n; ++k)
        if (results[k].type == type && results[k].text == text)
            for (int32_t w = 0; w < LinearResult::kLineWords; ++w) lines[w] |= results[k].lines[w];
    int32_t count = 0;
    for (uint64_t word : lines) count += __builtin_popcountll(word);
    return count;
}

namespace {

bool isEanUpc(BarcodeType type) { return type >= kBarcodeEAN8 && type <= kBarcodeUPCA; }

// The EAN/UPC main number of a read (add-on dropped) in EAN-13 form for UPC-A.
std::string eanNumber(const LinearResult& r) {
    const std::string main = r.text.substr(0, r.text.find(':'));
    return r.type == kBarcodeUPCA ? "0" + main : main;
}

// The symbol width in modules of an EAN/UPC main number.
int32_t eanModules(BarcodeType type) { return type == kBarcodeEAN8 ? 67 : type == kBarcodeUPCE ? 51 : 95; }

}  // namespace

bool LinearCodeDetector::coveredBy(int32_t best) const {
    constexpr int32_t kMinScanlines = 2;
    const LinearResult& b = results[best];
    const float ux = float(b.end.x - b.start.x), uy = float(b.end.y - b.start.y);
    const float length = std::hypot(ux, uy);
    if (!(length > 0.0f)) return false;
    const int32_t n = std::min(resultCount, kResultSlots);
    for (int32_t k = 0; k < n; ++k) {
        const LinearResult& r = results[k];
        if (r.type == 0 || (r.type == b.type && isEanUpc(b.type)) || r.modules <= b.modules) continue;
        // Positions along the accepted read's scan line (0 at its start, 1 at
        // its end) and the distance across it, of the other read's ends.
        auto along = [&](Point16 p) {
            return (float(p.x - b.start.x) * ux + float(p.y - b.start.y) * uy) / (length * length);
        };
        auto across = [&](Point16 p) {
            return std::fabs(float(p.x - b.start.x) * uy - float(p.y - b.start.y) * ux) / length;
        };
        const float a0 = along(r.start), a1 = along(r.end);
        if (std::max(a0, a1) <= 0.0f || std::min(a0, a1) >= 1.0f) continue;
        if (std::max(across(r.start), across(r.end)) > 0.5f * length) continue;
        if (scanlinesReading(r.text, r.type) >= kMinScanlines) return true;
    }
    return false;
}

bool LinearCodeDetector::lookAlikeRead(int32_t best) const {
    constexpr size_t kMinInterleavedDigits = 4;
    constexpr int32_t kFewScanlines = 2;
    if (best < 0 || best >= kResultSlots) return false;
    const LinearResult& b = results[best];
    const int32_t n = std::min(resultCount, kResultSlots);
    if (coveredBy(best)) return true;
    if (b.type == kBarcodeCode25) {
        if (b.text.size() < kMinInterleavedDigits) return true;
        if (scanlinesReading(b.text, b.type) > kFewScanlines) return false;
        for (int32_t k = 0; k < n; ++k)
            if (results[k].type != 0 && results[k].type != kBarcodeCode25) return true;
        return false;
    }
    // The scanlines that read the symbol otherwise: for EAN/UPC another
    // number over the same symbol width, for the others another text of the
    // type over the same modules.
    const bool ean = isEanUpc(b.type);
    const std::string number = ean ? eanNumber(b) : b.text;
    uint64_t own[LinearResult::kLineWords] = {}, other[LinearResult::kLineWords] = {};
    for (int32_t k = 0; k < n; ++k) {
        const LinearResult& r = results[k];
        const bool sameSymbol = ean ? isEanUpc(r.type) && eanModules(r.type) == eanModules(b.type)
                                    : r.type == b.type && r.modules == b.modules;
        if (!sameSymbol) continue;
        uint64_t* lines = (ean ? eanNumber(r) : r.text) == number ? own : other;
        for (int32_t w = 0; w < LinearResult::kLineWords; ++w) lines[w] |= r.lines[w];
    }
    int32_t supporting = 0, contradicting = 0;
    for (int32_t w = 0; w < LinearResult::kLineWords; ++w) {
        supporting += __builtin_popcountll(own[w]);
        contradicting += __builtin_popcountll(other[w] & ~own[w]);
    }
    // A text of the other symbologies is refused when half as many scanlines
    // read it otherwise (two errors in a Code 128 that cancel in its check);
    // an EAN/UPC number, whose blurred digits other scanlines often misread,
    // when twice as many do.
    if (!ean) return contradicting >= 1 && 2 * contradicting >= supporting;
    if (contradicting >= kFewScanlines && contradicting >= 2 * supporting) return true;
    // Nor is a number accepted that another single number over the same
    // width outnumbers in scanlines (its reads kept apart in slots of
    // several passes, each with fewer votes).
    for (int32_t k = 0; k < n; ++k) {
        const LinearResult& r = results[k];
        if (r.type == 0 || !isEanUpc(r.type) || eanModules(r.type) != eanModules(b.type)) continue;
        const std::string rival = eanNumber(r);
        if (rival == number) continue;
        int32_t rivalLines = 0;
        uint64_t lines[LinearResult::kLineWords] = {};
        for (int32_t j = 0; j < n; ++j)
            if (results[j].type != 0 && isEanUpc(results[j].type) &&
                eanModules(results[j].type) == eanModules(b.type) && eanNumber(results[j]) == rival)
                for (int32_t w = 0; w < LinearResult::kLineWords; ++w) lines[w] |= results[j].lines[w];
        for (uint64_t word : lines) rivalLines += __builtin_popcountll(word);
        if (rivalLines > supporting) return true;
    }
    return false;
}

int32_t LinearCodeDetector::preferAddOnRead(int32_t best) {
    constexpr int32_t kMinAddOnVotes = 3;
    if (best < 0 || best >= kResultSlots) return best;
    const LinearResult& b = results[best];
    if (b.type < kBarcodeEAN8 || b.type > kBarcodeUPCA || b.text.find(':') != std::string::npos) return best;
    const std::string prefix = b.text + ":";
    const int32_t claimed = resultCount;
    const int32_t n = std::min(claimed, kResultSlots);
    // Votes per add-on text (a text's reads may sit in several merged slots).
    std::vector<std::pair<std::string, int32_t>> votes;
    int32_t slot = -1;
    for (int32_t k = 0; k < n; ++k) {
        const LinearResult& r = results[k];
        if (r.type != b.type || r.text.compare(0, prefix.size(), prefix) != 0) continue;
        auto it = std::find_if(votes.begin(), votes.end(),
                               [&](const std::pair<std::string, int32_t>& v) { return v.first == r.text; });
        if (it == votes.end()) it = votes.insert(votes.end(), {r.text, 0});
        it->second += r.votes;
    }
    int32_t top = -1, second = 0;
    for (size_t i = 0; i < votes.size(); ++i) {
        if (top < 0 || votes[i].second > votes[size_t(top)].second) {
            if (top >= 0) second = std::max(second, votes[size_t(top)].second);
            top = int32_t(i);
        } else {
            second = std::max(second, votes[i].second);
        }
    }
    if (top < 0 || votes[size_t(top)].second < kMinAddOnVotes || votes[size_t(top)].second < 2 * second) return best;
    for (int32_t k = 0; k < n; ++k) {
        const LinearResult& r = results[k];
        if (r.type == b.type && r.text == votes[size_t(top)].first && (slot < 0 || r.votes > results[slot].votes))
            slot = k;
    }
    if (slot < 0 || results[slot].votes <= 0) return best;
    meanThreshold = results[slot].threshold / results[slot].votes;
    return slot;
}

bool LinearCodeDetector::wantsAddOn(int32_t best) const {
    if (best < 0 || best >= kResultSlots || codecs.size() < 2) return false;
    const LinearEAN* ean = dynamic_cast<const LinearEAN*>(codecs[1]);
    const LinearResult& b = results[best];
    return ean && ean->decodeAddOns && b.type >= kBarcodeEAN8 && b.type <= kBarcodeUPCA &&
           b.text.find(':') == std::string::npos;
}

int32_t LinearCodeDetector::mostVotedSlot(const std::string& text, BarcodeType type) {
    const int32_t claimed = resultCount;
    const int32_t n = std::min(claimed, kResultSlots);
    int32_t slot = -1;
    for (int32_t k = 0; k < n; ++k)
        if (results[k].type == type && results[k].text == text && (slot < 0 || results[k].votes > results[slot].votes))
            slot = k;
    if (slot >= 0 && results[slot].votes > 0) meanThreshold = results[slot].threshold / results[slot].votes;
    return slot;
}

int32_t LinearCodeDetector::runAndMergeResults(const qor::matrix<uint8_t>& image, const ScanBand& band) {
    runPass(image, band);
    const int32_t best = preferAddOnRead(mergeResults());
    // A doubtful or look-alike read is refused: a misread is worse than a miss.
    return doubtfulRead(best) || lookAlikeRead(best) ? -1 : best;
}

// ---- process -----------------------------------------------------------------------

bool LinearCodeDetector::process(const qor::matrix<uint8_t>& image, Point2f hint, float* quad, const Point16* point,
                                 float regionContrast) {
    if (!(regionContrast >= 1e-6f)) return false;
    if (!quad) {
        QLOG_ERROR("No region corners given\n");
        return false;
    }
    if (image.empty() || !image.data || image.rows > 32767 || image.cols > 32767) {
        QLOG_ERROR("Cannot scan an image of %dx%d\n", int(image.cols), int(image.rows));
        return false;
    }

    float angles[8];
    int32_t angleCount;
    const bool hinted = std::isfinite(hint.x) && std::isfinite(hint.y) && hint.x * hint.x + hint.y * hint.y >= 0.001f;
    if (hinted) {
        const float a = atan2Float(hint.y, hint.x);
        const float near[5] = {a, a + 0.06981317f, a - 0.06981317f, a + 0.13962634f, a - 0.13962634f};
        std::copy(near, near + 5, angles);
        angleCount = 5;
    } else {
        const float fixed[8] = {0.0f, 0.40142572f, 0.7853982f, 1.186824f, 1.5707964f, 1.9722221f, 2.3561945f,
                                2.7576203f};
        std::copy(fixed, fixed + 8, angles);
        angleCount = 8;
    }

    Rect16 region(truncCoordinate(quad[2]), truncCoordinate(quad[3]), truncCoordinate(quad[6]),
                  truncCoordinate(quad[7]));
    region.intersect(Rect16(0, 0, image.cols, image.rows));
    const bool wholeImage = region.x0 == 0 && region.y0 == 0 && region.x1 == image.cols && region.y1 == image.rows;
    resultCount = 0;
    bestVotes = 0;
    workingBestIndex = 0;
    linesNumbered = 0;

    // The passes of one angle share their scanlines' profiles; outside this
    // call (a pass run on its own) none is reused.
    struct ProfileScope {
        int32_t& generation;
        ~ProfileScope() { generation = -1; }
    } profileScope{profileGeneration};
    for (int32_t ai = 0; ai < angleCount; ++ai) {
        // A new band: the profiles kept are of other lines, or of another image.
        profileGeneration = int32_t(profileBands++ & 0x7FFFFFFFu);
        ScanBand band;
        band.region = region;
        band.regionContrast = regionContrast;
        band.passFactor = kFirstPassFactor;
        band.directionX = int16_t(fastCos(angles[ai]) * 50.0f);
        band.directionY = int16_t(fastSin(angles[ai]) * 50.0f);
        band.halfWidth = int16_t((int32_t(region.x1) - region.x0) / 2);
        band.halfHeight = int16_t((int32_t(region.y1) - region.y0) / 2);
        band.xMajor = std::abs(int32_t(band.directionX) * band.halfHeight) >
                      std::abs(int32_t(band.directionY) * band.halfWidth);

        int32_t accepted = runAndMergeResults(image, band);
        if (accepted < 0) {
            bestIndex = -1;
            band.passFactor = kSecondPassFactor;
            accepted = runAndMergeResults(image, band);
        } else if (wantsAddOn(accepted) && mayHoldAddOn(image, results[accepted])) {
            // The number was read without its add-on: the second pass's
            // threshold may find the add-on; the number read stays otherwise.
            const std::string number = results[accepted].text;
            const BarcodeType type = results[accepted].type;
            band.passFactor = kSecondPassFactor;
            const int32_t again = runAndMergeResults(image, band);
            accepted = again >= 0 && results[again].type == type &&
                               results[again].text.compare(0, number.size() + 1, number + ":") == 0
                           ? again
                           : mostVotedSlot(number, type);
            if (doubtfulRead(accepted) || lookAlikeRead(accepted)) accepted = -1;
        }
        if (accepted >= 0) bestIndex = accepted;
        if (accepted >= 0 && meanThreshold > 3 && findEdges(image, results[bestIndex], quad)) {
            if (!point) {
                bestLine[0] = results[bestIndex].start;
                bestLine[1] = results[bestIndex].end;
                return true;
            }
            Quad outline;
            for (int c = 0; c < 4; ++c) {
                outline.x[c] = quad[2 * c];
                outline.y[c] = quad[2 * c + 1];
            }
            outline.computeCentroid();
            for (int c = 0; c < 4; ++c) {
                outline.x[c] = outline.cx + 1.2f * (outline.x[c] - outline.cx);
                outline.y[c] = outline.cy + 1.2f * (outline.y[c] - outline.cy);
            }
            if (outline.contains(point->x, point->y)) {
                bestLine[0] = results[bestIndex].start;
                bestLine[1] = results[bestIndex].end;
                return true;
            }
            results[bestIndex].type = 0;
            results[bestIndex].votes = 0;
            bestVotes = 0;
        }
        // The reads of a hinted call add up over its angles: with none at
        // all on the hint and 4 degrees to either side, the two angles 8
        // degrees off are not worth their scanlines.
        if (hinted && ai + 1 == kEmptyHintedAngles && resultCount == 0) return false;
        if (hinted && ai + 1 >= kFirstSignedAngle && ai + 1 <= kLastSignedAngle && ai + 1 < angleCount &&
            !readsShowACode(!wholeImage))
            return false;
        if (!hinted) {
            linesNumbered = 0;
            resultCount = 0;
            bestVotes = 0;
            workingBestIndex = 0;
        }
    }
    return false;
}
