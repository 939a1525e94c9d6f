// One candidate scanline of the template reader: the guard fits at the ends of
// a span and the digit sequence between them, found by dynamic programming
// over the element codes with a beam of three states a position.
#include <algorithm>
#include <cmath>

#include "BarcodeSymbol.h"
#include "EanTemplates.h"
#include "LinearCodeRecognizer.h"
#include "qor/numeric.h"

namespace {

constexpr int32_t kSymbolModules = 95;
constexpr int32_t kElements = 15;  // start guard, six digits, centre guard, six digits, end guard
constexpr int32_t kCodes = 33;
constexpr float kMaxModuleWidth = 6.25f;
constexpr float kMinBlur = 0.35f, kMaxBlur = 4.375f;
constexpr float kSyncBlurRatio = 1.2581114f;  // 0.35 * ratio^11 = 4.375
constexpr int32_t kSyncBlurSteps = 12;
constexpr int32_t kSyncWidthSteps = 17;
constexpr float kSyncWidthLow = 0.7222222f, kSyncWidthHigh = 1.625f;
constexpr int32_t kSyncReach = 4;  // positions around a span end
constexpr float kMinSyncScore = 0.9f;
constexpr float kSyncWidthAbove = 0.8f, kSyncWidthBelow = 1.25f;  // of the span's module width
constexpr float kFullConfidenceCost = 85.0f;
constexpr int32_t kBeam = 3;
constexpr float kMinDigitScore = 0.8f, kMinCentreScore = 0.5f;
constexpr float kMaxDeviation = 35.0f;
constexpr float kMaxPositionDrift = 7.5f;  // predecessor widths between expected and fitted position
constexpr float kMinNoiseFloor = 10.0f;
constexpr int32_t kDigitRows = 9;
constexpr float kErrorSlack = 8.0f, kPruneSlack = 0.5f;

bool isReached(float cost) { return cost > -0.001f; }

float square(float v) { return v * v; }

// The element's model from a module column; false when it cannot be made.
bool templateOf(ElementTemplate& t, uint8_t kind, uint8_t digit, int32_t kernel, qor::matrix<uint8_t>& column) {
    uint16_t range[2] = {0, 0};
    if (!eanDigitTemplates(kind, digit, 1, column, range)) return false;
    setTemplateRows(t, column, range);
    t.kernel = kernel;
    return true;
}

// The allowed codes of position p.
void allowedCodes(int32_t p, int32_t& first, int32_t& last) {
    if (p == 0) {
        first = last = kCodeStartGuard;
    } else if (p == 1) {
        first = 0, last = 9;
    } else if (p <= 6) {
        first = 0, last = 19;
    } else if (p == 7) {
        first = last = kCodeCentreGuard;
    } else if (p <= 13) {
        first = 20, last = 29;
    } else {
        first = last = kCodeEndGuard;
    }
}

// Module index of the element at position p, from the end of the start guard.
int32_t moduleIndex(int32_t p) { return p <= 7 ? 7 * (p - 1) : 7 * (p - 1) - 2; }

// Parity bits of the left digits among path entries 1 .. min(6, length - 1),
// the first digit highest; count receives how many.
uint8_t leftParity(const uint8_t* path, int32_t length, int32_t& count) {
    count = minInt(6, length - 1);
    uint8_t bits = 0;
    for (int32_t q = 1; q <= count; ++q) bits = uint8_t((bits << 1) | (path[q] >= 10 && path[q] < 20 ? 1 : 0));
    return bits;
}

bool checkDigitHolds(int32_t leading, const uint8_t* path) {
    int32_t d[13];
    for (int32_t q = 1; q <= 6; ++q) d[q] = path[q] % 10;
    for (int32_t q = 8; q <= 13; ++q) d[q - 1] = path[q] % 10;
    int32_t sum = leading;
    for (int32_t q = 1; q <= 12; ++q) sum += (q % 2 == 1 ? 3 : 1) * d[q];
    return sum % 10 == 0;
}

}  // namespace

float LinearCodeRecognizer::readDigitSequenceDP(const qor::vector<uint8_t>& profile, const ElementTemplate& startSync,
                                                const ElementTemplate& endSync, qor::vector<ElementTemplate>& digits) {
    // The state table, kept per thread from call to call.
    static thread_local qor::vector<float> cost;
    static thread_local qor::vector<ElementTemplate> states;
    if (!cost.resize(kCodes * kElements) || !states.resize(kCodes * kElements)) return -1.0f;
    cost.fill(-1.0f);
    states.fill(ElementTemplate());
    auto at = [](int32_t c, int32_t p) { return c * kElements + p; };
    // Paths of the surviving states and those being built, per code.
    uint8_t paths[kCodes][kElements], newPaths[kCodes][kElements];
    int32_t pathLength[kCodes] = {}, newLength[kCodes] = {};

    states[at(kCodeStartGuard, 0)] = startSync;
    states[at(kCodeStartGuard, 0)].code = kCodeStartGuard;
    cost[at(kCodeStartGuard, 0)] = 0.0f;
    paths[kCodeStartGuard][0] = kCodeStartGuard;
    pathLength[kCodeStartGuard] = 1;

    float sigma = 0.25f * endSync.blurSigma + 0.75f * startSync.blurSigma;
    float N = std::fmax(std::fmax(0.5f * endSync.approximationError + 0.5f * startSync.approximationError,
                                  noiseVariance),
                        kMinNoiseFloor);
    float W = 1.0f;

    // Expected element starts: a module width falling linearly from the start
    // guard's to the end guard's over the 89 modules between them.
    const float m = (endSync.patternEndPosition() - startSync.patternStartPosition()) / float(kSymbolModules);
    const float delta = startSync.barWidth - endSync.barWidth;
    const float S = startSync.patternEndPosition();
    auto expected = [&](int32_t k) {
        return S + float(k) * (m + delta / 2.0f) - delta * float(k) * float(k) / 178.0f;
    };

    qor::matrix<uint8_t> column(ElementTemplate::kMaxRows, 1);
    ElementTemplate model, fit;
    TemplateSearch search;
    int32_t leading = -1;

    for (int32_t p = 1; p < kElements; ++p) {
        if (fitBudgetSpent()) return -1.0f;
        const int32_t k = moduleIndex(p);
        const float X = expected(k);
        int32_t firstCode, lastCode;
        allowedCodes(p, firstCode, lastCode);
        for (int32_t c = 0; c < kCodes; ++c) newLength[c] = 0;

        // The predecessors within reach of X, cheapest first (the lower code
        // first among equal costs).
        int32_t previous[kCodes], previousCount = 0;
        for (int32_t cp = 0; cp < kCodes; ++cp) {
            if (!isReached(cost[at(cp, p - 1)])) continue;
            const ElementTemplate& P = states[at(cp, p - 1)];
            if (std::fabs(P.patternEndPosition() - X) > kMaxPositionDrift * P.barWidth) continue;
            previous[previousCount++] = cp;
        }
        std::sort(previous, previous + previousCount, [&](int32_t a, int32_t b) {
            const float ca = cost[at(a, p - 1)], cb = cost[at(b, p - 1)];
            return ca != cb ? ca < cb : a < b;
        });
        // A fit's error over the noise is at least -kErrorSlack / N (a residual
        // variance is not negative; the slack covers its rounding) and its
        // deviation is not negative, so a predecessor dearer than the best
        // total so far by more than that cannot give code c a cheaper one:
        // its fit is skipped (and still charged, so that the budget runs out
        // where it would).
        const float pruneSlack = kPruneSlack + kErrorSlack / N;

        for (int32_t c = firstCode; c <= lastCode; ++c) {
            float bestTotal = 0.0f;
            int32_t bestPrevious = -1;
            ElementTemplate bestFit;
            // The model of a digit or the end guard does not depend on the predecessor.
            ElementTemplate codeModel;
            codeModel.kernel = blurKernel;
            if (c < kCodeStartGuard) {
                uint16_t range[2];
                if (!digitCodeTemplate(uint8_t(c), column, range)) continue;
                setTemplateRows(codeModel, column, range);
            } else if (c == kCodeEndGuard) {
                if (!templateOf(codeModel, kEanElementEndGuard, 0, blurKernel, column)) continue;
            }
            for (int32_t i = 0; i < previousCount; ++i) {
                const int32_t cp = previous[i];
                const ElementTemplate& P = states[at(cp, p - 1)];
                const float prevEnd = P.patternEndPosition();

                // The model of code c after this predecessor.
                if (c != kCodeCentreGuard) {
                    model = codeModel;
                } else {
                    model = ElementTemplate();
                    model.kernel = blurKernel;
                    // The predecessor's fifth and sixth modules lead into the guard.
                    if (!templateOf(model, kEanElementCentreGuard, 0, blurKernel, column) ||
                        model.rowCount + 2 > ElementTemplate::kMaxRows || P.rowCount < 7)
                        continue;
                    for (int32_t j = model.rowCount - 1; j >= 0; --j) model.rows[j + 2] = model.rows[j];
                    model.rows[0] = P.rows[5];
                    model.rows[1] = P.rows[6];
                    model.rowCount = uint8_t(model.rowCount + 2);
                    model.patternStart = uint8_t(model.patternStart + 2);
                    model.patternEnd = uint8_t(model.patternEnd + 2);
                }
                if (model.rowCount == 0) continue;

                const float w = P.barWidth;
                if (w <= 1.25f)
                    search.setWidths(std::fmax(minModuleWidth, 0.8f * w), std::fmin(kMaxModuleWidth, 1.2f * w), 15);
                else
                    search.setWidths(std::fmax(minModuleWidth, 0.85f * w), std::fmin(kMaxModuleWidth, 1.15f * w), 9);
                search.setBlurs(sigma, sigma, 1);
                const float h0 = 1.5f * w;
                const float c0f = P.position + w * (float(P.patternEnd) - float(model.patternStart));
                if (!(std::fabs(c0f) < 1e6f) || !(h0 < 1e6f)) continue;
                const int32_t h = int32_t(h0), c0 = int32_t(c0f);
                search.setPositions(c0 - h, c0 + h);

                chargeFit(search);
                if (bestPrevious >= 0 && cost[at(cp, p - 1)] > bestTotal + pruneSlack) continue;
                fit = model;
                fitTemplate(fit, profile, search);
                fit.code = uint8_t(c);
                if (!(fit.score > (c == kCodeCentreGuard ? kMinCentreScore : kMinDigitScore))) continue;

                const float mw = (P.barWidth + fit.barWidth) / 2.0f;
                const float start = fit.patternStartPosition();
                const float D = square(float(fit.imin - P.imin) / 30.0f) + square(float(fit.imax - P.imax) / 30.0f) +
                                square((1.0f - fit.blurSigma / P.blurSigma) / 0.08f) +
                                square((P.barWidth - fit.barWidth) / (0.08f * mw)) +
                                square((prevEnd - start) / (0.25f * mw)) + square((X - start) / (1.7f * mw));
                if (!(D < kMaxDeviation)) continue;
                const float total = fit.approximationError / N + D + cost[at(cp, p - 1)];
                if (!std::isfinite(total)) continue;
                if (bestPrevious < 0 || total < bestTotal || (total == bestTotal && cp < bestPrevious)) {
                    bestTotal = total;
                    bestPrevious = cp;
                    bestFit = fit;
                }
            }
            if (bestPrevious < 0) continue;

            uint8_t* path = newPaths[c];
            const int32_t L = p + 1;
            std::copy(paths[bestPrevious], paths[bestPrevious] + pathLength[bestPrevious], path);
            path[p] = uint8_t(c);
            if (L >= 2 && L <= 9) {
                int32_t count;
                const uint8_t bits = leftParity(path, L, count);
                leading = eanFirstDigitFromParity(bits, count);
                if (leading == kEanNoLeadingDigit) continue;
            }
            if (L == kElements - 1 && !checkDigitHolds(leading, path)) continue;
            newLength[c] = L;
            cost[at(c, p)] = bestTotal;
            states[at(c, p)] = bestFit;
        }

        // Beam: the three cheapest states within 5 sqrt(p) of the best survive.
        int32_t order[kCodes];
        for (int32_t c = 0; c < kCodes; ++c) order[c] = c;
        std::sort(order, order + kCodes, [&](int32_t a, int32_t b) {
            const float ca = cost[at(a, p)], cb = cost[at(b, p)];
            return ca != cb ? ca < cb : a < b;
        });
        float best = -1.0f;
        for (int32_t i = 0; i < kCodes; ++i)
            if (cost[at(order[i], p)] > 0.0f) {
                best = cost[at(order[i], p)];
                break;
            }
        const float limit = best + 5.0f * std::sqrt(float(p));
        int32_t survivors = 0;
        for (int32_t i = 0; i < kCodes; ++i) {
            const int32_t c = order[i];
            float& stateCost = cost[at(c, p)];
            if (!(survivors < kBeam && newLength[c] > 0 && stateCost < limit)) {
                stateCost = -1.0f;
                newLength[c] = 0;
                pathLength[c] = 0;
                continue;
            }
            std::copy(newPaths[c], newPaths[c] + newLength[c], paths[c]);
            pathLength[c] = newLength[c];

            ElementTemplate& t = states[at(c, p)];
            TemplateSearch refine;
            refine.setWidths(t.barWidth, t.barWidth, 1);
            refine.setBlurs(std::fmax(kMinBlur, 0.9f * t.blurSigma), std::fmin(kMaxBlur, 1.1f * t.blurSigma), 7);
            const int32_t base = int32_t(t.position);
            refine.setPositions(base - 1, base + 1);
            chargeFit(refine);
            fitTemplate(t, profile, refine);

            const ElementTemplate& previous = states[at(paths[c][p - 1], p - 1)];
            stateCost += square((1.0f - t.blurSigma / previous.blurSigma) / 0.08f);
            if (survivors == 0) {
                const float e = std::exp(-4.0f * (1.0f - t.score));
                N = (W * N + e * t.approximationError) / (W + e);
                sigma = (W * sigma + e * t.blurSigma) / (W + e);
                W += e;
            }
            ++survivors;
        }
        if (survivors == 0) return -1.0f;
    }

    if (pathLength[kCodeEndGuard] != kElements || !digits.resize(kElements + 1)) return -1.0f;
    digits.fill(ElementTemplate());
    digits[0].code = uint8_t(leading);
    for (int32_t q = 0; q < kElements; ++q) digits[q + 1] = states[at(paths[kCodeEndGuard][q], q)];
    return cost[at(kCodeEndGuard, kElements - 1)];
}

void LinearCodeRecognizer::chargeFit(const TemplateSearch& search) {
    fitWork += int64_t(maxInt(search.widthSteps, 0)) * maxInt(search.blurSteps, 0) * maxInt(search.positionCount, 0);
}

int32_t LinearCodeRecognizer::scanlineReader(const qor::vector<uint8_t>& profile, const ScanlineRecord& record,
                                             LinearResult& result, float& confidence) {
    qor::matrix<uint8_t> column(ElementTemplate::kMaxRows, 1);
    ElementTemplate startModel, endModel;
    if (!templateOf(startModel, kEanElementStartGuard, 0, blurKernel, column) ||
        !templateOf(endModel, kEanElementEndGuard, 0, blurKernel, column))
        return 0;

    TemplateSearch search;
    search.blurStart = kMinBlur;
    search.blurEnd = kMaxBlur;
    search.blurRatio = kSyncBlurRatio;
    search.blurSteps = kSyncBlurSteps;

    // Guard fits by span end: -1 not fitted yet, else an index into the lists.
    // The lists are kept per thread from call to call.
    const int32_t samples = maxInt(record.sampleCount, 0);
    static thread_local qor::vector<int32_t> startCache, endCache;
    static thread_local qor::vector<ElementTemplate> startFits, endFits;
    if (!startCache.resize(samples) || !endCache.resize(samples)) return 0;
    startCache.fill(-1);
    endCache.fill(-1);
    startFits.clear();
    endFits.clear();
    // The guard fit cached at `at`, fitted over the current search when new;
    // false when memory ran out.
    auto cachedFit = [&](qor::vector<int32_t>& cache, qor::vector<ElementTemplate>& fits, int32_t at,
                         const ElementTemplate& model, uint8_t anchor) {
        if (cache[at] >= 0) return true;
        search.setPositions(at - kSyncReach, at + kSyncReach);
        ElementTemplate fit = model;
        chargeFit(search);
        fitTemplateAnchored(fit, profile, anchor, search);
        if (!fits.push_back(fit)) return false;
        cache[at] = fits.size() - 1;
        return true;
    };

    for (int32_t i = 0; i < record.candidateSpans.size(); ++i) {
        if (fitBudgetSpent()) return 0;
        const int32_t first = record.candidateSpans[i].first, last = record.candidateSpans[i].last;
        if (first < 0 || last < 0 || first >= samples || last >= samples) continue;
        const float m = float(std::abs(last - first)) / float(kSymbolModules);
        if (m > kMaxModuleWidth || m < minModuleWidth) continue;

        // Start guard: the positions are those of its first bar.
        if (startCache[first] < 0)
            search.setWidths(std::fmax(minModuleWidth, kSyncWidthLow * m), std::fmin(kMaxModuleWidth, kSyncWidthHigh * m),
                             kSyncWidthSteps);
        if (!cachedFit(startCache, startFits, first, startModel, startModel.patternStart)) return 0;
        const ElementTemplate startFit = startFits[startCache[first]];
        if (!(startFit.score > kMinSyncScore)) continue;

        // End guard: at the start guard's blur, over the width grid of the
        // latest start search (the search stays shared by later spans); the
        // positions are those of the end of its last bar.
        if (endCache[last] < 0) {
            search.blurStart = search.blurEnd = startFit.blurSigma;
            search.blurRatio = 1.0f;
            search.blurSteps = 1;
        }
        if (!cachedFit(endCache, endFits, last, endModel, endModel.patternEnd)) return 0;
        const ElementTemplate endFit = endFits[endCache[last]];
        if (!(endFit.score > kMinSyncScore)) continue;

        if (std::fmax(startFit.barWidth, endFit.barWidth) < kSyncWidthAbove * m ||
            std::fmin(startFit.barWidth, endFit.barWidth) > kSyncWidthBelow * m)
            continue;

        static thread_local qor::vector<ElementTemplate> digits;
        if (!digits.resize(13)) return 0;
        digits.fill(ElementTemplate());
        const float cost = readDigitSequenceDP(profile, startFit, endFit, digits);
        const float c = cost > 0.001f ? kFullConfidenceCost / cost : cost;

        if (digits.size() < kElements + 1 || digits[0].code == kCodeNone) {
            result.start = record.pointAt(startFit.patternStartPosition());
            result.end = record.pointAt(endFit.patternEndPosition());
            return 1;
        }

        // Text: UPC-A when the leading digit is 0, else EAN-13 with it.
        const bool upcA = digits[0].code == 0;
        result.text.clear();
        for (int32_t e = upcA ? 1 : 0; e <= kElements; ++e)
            if (digits[e].code < kCodeStartGuard) result.text += char('0' + digits[e].code % 10);
        result.type = upcA ? kBarcodeUPCA : kBarcodeEAN13;

        // Edges: element boundaries half way between neighbouring fits, the
        // modules of each element spread evenly between its boundaries.
        float B[kElements + 1];
        B[0] = digits[1].patternStartPosition();
        for (int32_t e = 1; e < kElements; ++e)
            B[e] = (digits[e].patternEndPosition() + digits[e + 1].patternStartPosition()) / 2.0f;
        B[kElements] = digits[kElements].patternEndPosition();
        float edges[kSymbolModules + 1];
        int32_t edgeCount = 0;
        edges[edgeCount++] = B[0];
        for (int32_t e = 1; e <= kElements; ++e) {
            const ElementTemplate& t = digits[e];
            const int32_t n = int32_t(t.patternEnd) - int32_t(t.patternStart);
            for (int32_t j = 1; j < n && edgeCount < kSymbolModules; ++j)
                if (t.rows[t.patternStart + j] != t.rows[t.patternStart + j - 1])
                    edges[edgeCount++] = B[e - 1] + float(j) * (B[e] - B[e - 1]) / float(n);
            if (e < kElements && edgeCount < kSymbolModules && n > 0) {
                const ElementTemplate& next = digits[e + 1];
                if (next.patternEnd > next.patternStart && t.rows[t.patternEnd - 1] != next.rows[next.patternStart])
                    edges[edgeCount++] = B[e];
            }
        }
        edges[edgeCount++] = B[kElements];
        result.widthCount = minInt(edgeCount - 1, LinearResult::kMaxWidths);
        for (int32_t q = 0; q < result.widthCount; ++q) result.widths[q] = edges[q + 1] - edges[q];
        result.start = record.pointAt(B[0]);
        result.end = record.pointAt(B[kElements]);
        result.modules = kSymbolModules;
        result.votes = 1;
        result.firstColour = 0;
        confidence = c;
        return c >= 1.0f ? 3 : 2;
    }
    return 0;
}
