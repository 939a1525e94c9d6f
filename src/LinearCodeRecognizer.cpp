// The template reader's object and its drive over a candidate region: scan
// angles, scanline sampling, the rough sync of spans across scanlines, the
// reading of a group's scanlines and the outline of a trusted read.
#include "LinearCodeRecognizer.h"

#include <algorithm>
#include <cmath>

#include "qor/Logger.h"
#include "qor/numeric.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kHintSpread = 0.0523599f;     // 3 degrees
constexpr float kMaxSyncDeviation = 0.6283185f;  // 36 degrees between bars and scan angle
constexpr int32_t kMaxGroupsPerAngle = 5;
constexpr float kStrongGroupScore = 40.0f;
constexpr float kMaxSpanLength = 593.75f;    // 95 modules of 6.25 samples
constexpr int32_t kMaxSpansPerSeed = 14;
constexpr int32_t kContrastParts = 12;
constexpr int32_t kMaxTried = 8;
constexpr float kWeakConfidence = 0.3f;
constexpr float kNoiseScale = 2.22f * 0.5f;

// In degrees 0, 90, 23, 158, 68, 113, 45 and 135, tried in this order; the first outlined read
// ends the search.
const float kFixedAngles[8] = {0.0f, kHalfPi, 0.4014257f, 2.7576203f, 1.1868240f, 1.9722221f, 0.7853982f, 2.3561945f};

// Saturates at the int16 range and maps NaN to 0, because casting such floats to an integer
// directly is undefined. Fractions are cut toward zero: -3.7 gives -3, 40000 gives 32767.
int32_t truncCoordinate(float v) {
    if (!(v == v)) return 0;
    if (v <= -32768.0f) return -32768;
    if (v >= 32767.0f) return 32767;
    return int32_t(v);
}

}  // namespace

LinearCodeRecognizer::LinearCodeRecognizer(uint8_t eanFlag, uint32_t algorithmKind)
    : LinearCodeDetector(eanFlag), algorithm(int32_t(algorithmKind)) {
    // One block of records; each reads its own first width set.
    if (!scanlines.resize(kScanlines)) return;
    // If the resize above failed, this setup is skipped, and process refuses to run because the
    // record count is not kScanlines.
    for (int32_t i = 0; i < scanlines.size(); ++i) {
        ScanlineRecord& r = scanlines[i];
        r.widths = r.widthSets[0];
        r.start = r.end = Point16(0, 0);
        r.candidateSpans.clear();
        r.runs.clear();
        r.hasAlternatives = 0;
    }
}

LinearCodeRecognizer::~LinearCodeRecognizer() {}

// ---- scanlines -----------------------------------------------------------------

void LinearCodeRecognizer::sampleScanlines(const qor::matrix<uint8_t>& image, const ScanBand& band) {
    // The scanlines are sampled on the calling thread; the process-wide pool
    // (its workers and its other users' queued tasks) is left alone.
    sampleScanlineBand(&image, &band);
}

void LinearCodeRecognizer::sampleScanlineBand(const qor::matrix<uint8_t>* image, const ScanBand* band) {
    BandLines lines;
    if (!image || !band || !band->lines(lines)) {
        // Old spans must go even when the band has no lines; otherwise roughSync would group spans
        // left from the previous angle.
        for (int32_t i = 0; i < scanlines.size(); ++i) scanlines[i].candidateSpans.clear();
        return;
    }
    // Kept between calls to reuse its memory, one per thread. Each line overwrites it, so nothing
    // may rely on it after findCandidateSpans.
    static thread_local qor::vector<uint8_t> profile;
    for (int32_t k = 0; k < ScanBand::kLinePairs; ++k) {
        Point16 a[2], b[2];
        ScanBand::linePair(lines, k, a, b);
        const Point16* ends[2] = {a, b};
        // Record 2k holds line A_k and record 2k + 1 holds line B_k.
        for (int32_t side = 0; side < 2 && 2 * k + side < scanlines.size(); ++side) {
            // The record made afresh but for its width sets and colours,
            // which the template reader does not read.
            ScanlineRecord& r = scanlines[2 * k + side];
            r.elementCount = 0;
            r.hasAlternatives = 0;
            r.threshold = 0;
            r.regionContrast = band->regionContrast;
            r.passFactor = band->passFactor;
            // findCandidateSpans appends, so the list has to be emptied first.
            r.candidateSpans.clear();
            r.setEndpoints(ends[side][0].x, ends[side][0].y, ends[side][1].x, ends[side][1].y);
            r.sampleBilinear(*image, profile);
            r.findCandidateSpans(profile);
        }
    }
}

// ---- rough sync ------------------------------------------------------------------

float LinearCodeRecognizer::roughSync(const qor::matrix<uint8_t>& image, qor::vector<ScanlineRecord>& candidates) {
    // Takes each suitable span as a seed, collects the spans of other lines whose ends agree with
    // it, and keeps the group with the highest sum. That group is moved out of the records into
    // candidates, so the next call finds a different one. Returns -1 when no group is left or
    // memory runs out.
    const int32_t records = scanlines.size();
    if (records == 0) return -1.0f;
    // The band's lines are parallel, so the first record gives the scan direction for all of them.
    float ux = float(scanlines[0].end.x) - float(scanlines[0].start.x);
    float uy = float(scanlines[0].end.y) - float(scanlines[0].start.y);
    const float ul = std::sqrt(ux * ux + uy * uy);
    if (ul > 1e-5f) {
        ux /= ul;
        uy /= ul;
    }
    const float minSpan = 95.0f * minModuleWidth;

    struct Member {
        int32_t record, span;
    };
    qor::vector<Member> group, bestGroup;
    float bestSum = 0.0f, bestScore = -1.0f;
    for (int32_t i = 0; i < records; ++i) {
        const ScanlineRecord& ri = scanlines[i];
        const int32_t spans = ri.candidateSpans.size();
        // A line with more than 14 spans starts no group, which bounds the search, but its spans
        // can still join a group seeded elsewhere.
        if (spans < 1 || spans > kMaxSpansPerSeed) continue;
        for (int32_t k = 0; k < spans; ++k) {
            const CandidateSpan sk = ri.candidateSpans[k];
            const float L = float(sk.last) - float(sk.first);
            if (!(L >= minSpan && L <= kMaxSpanLength)) continue;
            group.clear();
            if (!group.push_back(Member{i, k})) return -1.0f;
            int32_t n = 0;
            float sum = 0.0f;
            for (int32_t j = 0; j < records; ++j) {
                if (j == i) continue;
                const ScanlineRecord& rj = scanlines[j];
                const float dx = float(rj.start.x) - float(ri.start.x), dy = float(rj.start.y) - float(ri.start.y);
                // d is the distance between the two lines, a the offset of the other line's start
                // along the scan direction. With direction (1, 0) and starts (0, 0) and (3, 10), d
                // is 10 and a is 3.
                const float d = std::fabs(uy * dx - ux * dy);
                const float a = ux * dx + uy * dy;
                if (d > 0.25f * L) continue;
                // Bars not quite square to the scan shift both ends more the farther apart the
                // lines are, so the tolerance grows with d: 10 pixels allow 4 samples.
                const float t = 0.2f * d + 2.0f;
                for (int32_t q = 0; q < rj.candidateSpans.size(); ++q) {
                    const CandidateSpan sm = rj.candidateSpans[q];
                    // Moves the other span's ends into the seed line's sample positions; samples
                    // are one pixel apart, so offsets in pixels add directly. With a = 3, sample
                    // 97 there faces sample 100 here.
                    const float es = (float(sm.first) - float(sk.first)) + a;
                    const float ee = (float(sm.last) - float(sk.last)) + a;
                    // ee - es is the difference of the two span lengths. It stays under 4 samples
                    // at any distance, since a tilt moves both ends alike.
                    if (std::fabs(es) < t && std::fabs(ee - es) < 4.0f && std::fabs(ee) < t) {
                        if (!group.push_back(Member{j, q})) return -1.0f;
                        ++n;
                        // Close agreement scores high, and the factor L favours longer spans. For
                        // L = 200, d = 10 and es = ee = 2, t is 4 and the divisor 0.1 + 1 + 0.05 =
                        // 1.15, adding about 174. Without L, no match adds more than 10.
                        sum += L / (0.25f * std::fabs(ee - es) + 0.1f + (std::fabs(es) + std::fabs(ee)) / t + d / L);
                    }
                }
            }
            // Needs at least two matches besides the seed and a mean agreement above 1 with the
            // length divided out. On equal sums the earlier group stays.
            if (n > 1 && (sum / L) / float(n) > 1.0f && sum > bestSum) {
                bestSum = sum;
                // The score leaves the length out, while the choice between groups uses the sum
                // that includes it.
                bestScore = sum / L;
                bestGroup = group;
            }
        }
    }
    if (bestSum < 0.001f || bestGroup.empty()) return -1.0f;

    const int32_t size = bestGroup.size();
    if (!candidates.resize(size)) return -1.0f;
    for (int32_t q = 0; q < size; ++q) {
        const ScanlineRecord& source = scanlines[bestGroup[q].record];
        ScanlineRecord& c = candidates[q];
        // Copied while the indices in bestGroup still fit the records, before the erasing below.
        // The group is not sorted yet either, so candidates[0] is the seed.
        c = source;
        const CandidateSpan span = source.candidateSpans[bestGroup[q].span];
        c.candidateSpans.resize(1);
        c.candidateSpans[0] = span;
    }
    // The group's spans leave their records (highest index first within a record).
    std::sort(bestGroup.begin(), bestGroup.end(), [](const Member& x, const Member& y) {
        // Erasing span 3 before span 1 leaves index 1 valid; the other way round, span 3 would
        // have moved to index 2.
        return x.record != y.record ? x.record < y.record : x.span > y.span;
    });
    for (int32_t q = 0; q < size; ++q) {
        qor::vector<CandidateSpan>& spans = scanlines[bestGroup[q].record].candidateSpans;
        for (int32_t s = bestGroup[q].span; s + 1 < spans.size(); ++s) spans[s] = spans[s + 1];
        spans.resize(spans.size() - 1);
    }
    const ScanlineRecord& first = candidates[0];
    // The bar angle is measured on the seed's span. readRegion checks it against the scan angle,
    // and estimateNoiseVariance uses it to step along the bars.
    syncAngle = barAngle(image, first.pointAt(float(first.candidateSpans[0].first)),
                         first.pointAt(float(first.candidateSpans[0].last)));
    return bestScore;
}

// ---- reading a group ---------------------------------------------------------------

float LinearCodeRecognizer::estimateNoiseVariance(const qor::matrix<uint8_t>& image,
                                                  const qor::vector<uint8_t>& profile, Point16 start, Point16 end) {
    // One pixel along the bars of the last group, to both sides.
    const float gamma = syncAngle - kHalfPi;
    // Upright bars have syncAngle pi/2, so gamma is 0 and the offset is (0, 1), one row down.
    const float ox = std::sin(gamma), oy = std::cos(gamma);
    static thread_local qor::vector<uint8_t> plus, minus;
    ScanlineRecord neighbour;
    neighbour.setEndpoints(int16_t(truncCoordinate(start.x + ox)), int16_t(truncCoordinate(start.y + oy)),
                           int16_t(truncCoordinate(end.x + ox)), int16_t(truncCoordinate(end.y + oy)));
    neighbour.sampleBilinear(image, plus);
    neighbour.setEndpoints(int16_t(truncCoordinate(start.x - ox)), int16_t(truncCoordinate(start.y - oy)),
                           int16_t(truncCoordinate(end.x - ox)), int16_t(truncCoordinate(end.y - oy)));
    neighbour.sampleBilinear(image, minus);

    // The three profiles can differ in length, so only their common part is compared.
    const int32_t n = minInt(minInt(plus.size(), minus.size()), profile.size());
    double sum = 0.0, squares = 0.0;
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = profile[i], a = plus[i], b = minus[i];
        // Saturated samples hide the noise.
        if (p < 1 || p > 254 || a < 1 || a > 254 || b < 1 || b > 254) continue;
        // Uses the neighbour closer in level, so that an edge or a spot on one side does not count
        // as noise: for p = 100, a = 104, b = 160 the difference is -4.
        const int32_t d = std::abs(p - b) < std::abs(p - a) ? p - b : p - a;
        sum += d;
        squares += double(d) * d;
        ++count;
    }
    // Reached with empty profiles or when every sample was skipped; it also avoids dividing by
    // zero.
    if (count == 0) return 0.0f;
    const double mean = sum / count;
    // Variance of the differences, so an even brightness change between the lines cancels out.
    // Differences 1 and 3 have mean 2 and mean square 5, giving 1 before scaling.
    return float((squares / count - mean * mean) * kNoiseScale);
}

int32_t LinearCodeRecognizer::readCandidates(const qor::matrix<uint8_t>& image, const ScanBand& band,
                                             qor::vector<ScanlineRecord>& candidates, LinearResult& slot) {
    // Ranks the group's spans, reads up to kMaxTried of them from both sides and combines the
    // outcomes. Returns 0 for no read, 1 for an untrusted one, 2 for a weak read that others
    // confirm and 3 for a sure one; slot receives the read.
    static thread_local qor::vector<uint8_t> profile;
    struct Ranked {
        float contrast;
        int32_t index;
    };
    qor::vector<Ranked> ranked;
    noiseVariance = 0.0f;
    for (int32_t i = 0; i < candidates.size(); ++i) {
        ScanlineRecord& c = candidates[i];
        if (c.candidateSpans.empty()) continue;
        c.sampleBilinear(image, profile);
        noiseVariance += estimateNoiseVariance(image, profile, c.start, c.end);
        if (!ranked.push_back(Ranked{c.spanContrast(profile, kContrastParts), i})) return 0;
    }
    const int32_t n = ranked.size();
    if (n > 0) noiseVariance /= float(n);
    // The most bar-like spans (lowest contrast value) first.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.contrast != b.contrast ? a.contrast < b.contrast : a.index < b.index;
    });

    int32_t result = 0;
    float best = 0.0f;
    ScanlineRecord* remembered = nullptr;
    // Texts of the weak reads; only reads of the best weak read's text confirm it.
    std::string weakTexts[2 * kMaxTried];
    int32_t weakCount = 0, good = 0;
    auto weakRead = [&](const LinearResult& read, float confidence, ScanlineRecord& record) {
        // Written as a negation so that a NaN confidence is rejected too. A rejected read changes
        // neither the result nor the count.
        if (!(confidence > kWeakConfidence)) return;
        // A try adds at most two texts, so the 2 * kMaxTried entries are enough.
        weakTexts[weakCount++] = read.text;
        result = 2;
        if (confidence > best) {
            best = confidence;
            slot = read;
            remembered = &record;
        }
        // Counted afresh because a more confident read may have changed the slot's text: after A,
        // A and then a stronger B, good falls from 2 to 1.
        good = 0;
        for (int32_t w = 0; w < weakCount; ++w) good += weakTexts[w] == slot.text ? 1 : 0;
    };

    bool stopped = false;
    const int32_t tries = minInt(kMaxTried, n);
    for (int32_t t = 0; t < tries && !stopped && !fitBudgetSpent(); ++t) {
        ScanlineRecord& c = candidates[ranked[t].index];
        // Sampled again, because the ranking loop left the last candidate's profile in the shared
        // buffer.
        c.sampleBilinear(image, profile);
        LinearResult forward;
        float c1 = 0.0f;
        const int32_t r1 = scanlineReader(profile, c, forward, c1);
        if (r1 == 0) continue;

        // Read again from the other side, on top of what the forward read left.
        const int32_t N = profile.size();
        std::reverse(profile.begin(), profile.end());
        const Point16 s = c.start, e = c.end;
        c.setEndpoints(e.x, e.y, s.x, s.y);
        // The profile is reversed in place rather than sampled again, so the count is set by hand
        // to match it.
        c.sampleCount = N;
        for (int32_t q = 0; q < c.candidateSpans.size(); ++q) {
            const CandidateSpan span = c.candidateSpans[q];
            // Mirrors the span and swaps its ends to keep first before last: with N = 600,
            // 100..399 becomes 200..499.
            c.candidateSpans[q] = CandidateSpan{int16_t(N - 1 - span.last), int16_t(N - 1 - span.first)};
        }
        LinearResult reverse = forward;
        float c2 = c1;
        const int32_t r2 = scanlineReader(profile, c, reverse, c2);

        if (r1 >= 2 && r2 >= 2 && forward.text != reverse.text) {
            // The guards read the same from both sides: two readings of one
            // scanline that disagree make neither of them sure.
            weakRead(forward, c1, c);
            weakRead(reverse, c2, c);
        } else if (r1 == 3 || r2 == 3) {
            result = 3;
            // If both sides are sure, their texts are equal here, since differing ones went to the
            // branch above.
            slot = r1 == 3 ? forward : reverse;
            remembered = &c;
            stopped = true;
            break;
        } else if (r1 == 2 || r2 == 2) {
            // The reverse read started as a copy of the forward one, so it stands for the scanline
            // even when the forward side alone reached 2.
            weakRead(reverse, c2, c);
        } else if (best < 0.001f) {
            // An untrusted read fills the slot only while no weak read has been accepted, and a
            // later one replaces it.
            result = 1;
            slot = reverse;
        }
        // Four reads agreeing with the slot's text settle the group without trying the remaining
        // spans.
        if (good > 3) {
            result = 2;
            stopped = true;
        }
    }
    // A weak read that no other read of the group confirms is not trusted.
    if (!stopped && result == 2 && good <= 1) result = 1;

    if ((result == 2 || result == 3) && remembered) {
        // sampleProfile computes the threshold from these two fields, so they are set first. The
        // value later becomes meanThreshold, which findEdgesGuarded checks.
        remembered->regionContrast = band.regionContrast;
        remembered->passFactor = band.passFactor;
        slot.threshold = truncCoordinate(remembered->sampleProfile(image, profile));
    }
    return result;
}

// ---- process -----------------------------------------------------------------------

bool LinearCodeRecognizer::process(const qor::matrix<uint8_t>& image, Point2f hint, float* quad, const Point16*,
                                   float regionContrast) {
    if (!quad) {
        QLOG_ERROR("No region corners given\n");
        return false;
    }
    if (image.empty() || !image.data) {
        QLOG_ERROR("Cannot scan an image of %dx%d\n", int(image.cols), int(image.rows));
        return false;
    }
    if (scanlines.size() != kScanlines) return false;

    ScanBand band;
    // quad holds x, y pairs, so corner 1 is at indices 2 and 3 and corner 3 at 6 and 7. They are
    // read now because a successful outline overwrites quad.
    band.region.pack(truncCoordinate(quad[2]), truncCoordinate(quad[3]), truncCoordinate(quad[6]),
                     truncCoordinate(quad[7]));
    band.regionContrast = regionContrast;
    band.passFactor = regionContrast < 0.25f ? 1.2f : 1.3f;
    // The fit budget grows with the part of the region that lies on the image.
    const int64_t regionWidth = maxInt(0, minInt(band.region.x1, image.cols) - maxInt(band.region.x0, 0));
    const int64_t regionHeight = maxInt(0, minInt(band.region.y1, image.rows) - maxInt(band.region.y0, 0));
    fitWork = 0;
    // A region entirely off the image still counts as one pixel. One from x = -20 to 100 on a
    // wider image counts 100 columns.
    fitBudget = kFitWorkPerPixel * std::max<int64_t>(1, regionWidth * regionHeight);
    const bool read = readRegion(image, hint, quad, band);
    lastFitBudget = fitBudget;
    // The limit applies to this call alone; the value used stays readable in lastFitBudget.
    fitBudget = kUnboundedFits;
    return read;
}

bool LinearCodeRecognizer::readRegion(const qor::matrix<uint8_t>& image, Point2f hint, float* quad, ScanBand& band) {
    float angles[8];
    int32_t angleCount;
    if (std::isfinite(hint.x) && std::isfinite(hint.y) && hint.x * hint.x + hint.y * hint.y > 0.001f) {
        const float a = angle2(hint);
        // The hinted angle comes first, then 3 degrees to either side. With a usable hint the
        // fixed angles are not tried.
        angles[0] = a;
        angles[1] = a - kHintSpread;
        angles[2] = a + kHintSpread;
        angleCount = 3;
    } else {
        std::copy(kFixedAngles, kFixedAngles + 8, angles);
        angleCount = 8;
    }

    qor::vector<ScanlineRecord> candidates;
    for (int32_t ai = 0; ai < angleCount; ++ai) {
        const float theta = angles[ai];
        // Scaled by 50 and truncated: at 45 degrees both components become 35.
        band.directionX = int16_t(fastCos(theta) * 50.0f);
        band.directionY = int16_t(fastSin(theta) * 50.0f);
        band.halfWidth = int16_t((int32_t(band.region.x1) - band.region.x0) / 2);
        band.halfHeight = int16_t((int32_t(band.region.y1) - band.region.y0) / 2);
        // Compares slopes by cross products, which needs no division by a zero component. For a
        // 200 by 100 region at 45 degrees, 35 * 50 is below 35 * 100, so xMajor is false.
        band.xMajor = std::abs(int32_t(band.directionX) * band.halfHeight) >
                      std::abs(int32_t(band.directionY) * band.halfWidth);
        sampleScanlines(image, band);

        candidates.clear();
        int32_t tries = 0;
        while (tries < kMaxGroupsPerAngle) {
            const float score = roughSync(image, candidates);
            if (score == -1.0f) break;
            // Bars across the scan direction only.
            float d = std::fabs((kHalfPi - syncAngle) - theta);
            // Bar directions repeat every 180 degrees. Scanning at 158 with bars at 112 gives |90
            // - 112 - 158| = 180, which folds to 0, a perfect crossing.
            if (d > kHalfPi) d -= kPi;
            // Skipped groups do not count as tries. The loop still ends, because each roughSync
            // success has removed at least three spans from the records.
            if (std::fabs(d) > kMaxSyncDeviation) continue;

            if (fitBudgetSpent()) return false;
            bestIndex = 0;
            ++tries;
            const int32_t r = readCandidates(image, band, candidates, results[0]);
            // A group cut short by the budget gives no weak read: its other
            // scanlines could have confirmed or outvoted it.
            if (r != 3 && fitBudgetSpent()) return false;
            if (r == 2 || r == 3) {
                // Must precede findEdgesGuarded, which rejects a mean threshold of 3 or less. If
                // the outline fails, the search goes on with the next group.
                meanThreshold = results[0].threshold;
                if (findEdgesGuarded(image, results[0], quad)) {
                    bestLine[0] = results[0].start;
                    bestLine[1] = results[0].end;
                    return true;
                }
            } else if (r == 1 && score > kStrongGroupScore) {
                // A score above 40 takes at least five matching spans. When such a clear group
                // yields just an untrusted read, the remaining groups and angles are given up.
                return false;
            }
        }
    }
    return false;
}
