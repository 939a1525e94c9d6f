#include "QrStep.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "BarcodeSymbol.h"
#include "CodeAlignment.h"
#include "ModuleVoteAccumulator.h"
#include "QRDecoder.h"
#include "QRPatternsDetector.h"
#include "qor/Logger.h"

namespace {

float length3(const Vector3f& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The module samples (binarised crop values, 0..255, at the module centres)
// decoded once more with light from kSpreadInkLight up: a light module
// narrowed by spreading ink is sampled partly dark. True on a read; status
// holds the decoding's outcome either way.
constexpr uint8_t kSpreadInkLight = 96;
bool decodeSpreadInk(QRDecoder& decoder, const qor::matrix<uint8_t>& modules, int32_t side, int32_t& status) {
    const int32_t n = side * side;
    if (side < 1 || !modules.data || int64_t(modules.rows) * modules.cols < n) return false;
    std::vector<uint8_t> samples(modules.data, modules.data + n);
    for (uint8_t& v : samples) v = v >= kSpreadInkLight ? 0xFF : 0;
    status = decoder.decodeQR(samples.data(), side);
    return status == 0;
}

constexpr float kOffsets[3] = {0.0f, -1.0f, 1.0f};

}  // namespace

QrStep::QrStep(QRPatternsDetector& patterns, QRDecoder* decoder, ModuleVoteAccumulator* voter)
    : patterns(patterns), decoder(decoder), voter(voter) {}

void QrStep::VersionEstimates::note(int32_t level, const QRPatternsDetector& patterns) {
    if (level >= 0 && level < 8) at[level] = patterns.unconfirmedVersion();
}

QrOutcome QrStep::read(RegionContext& ctx, CodeRead& read) {
    cornerMoves = CornerMoves::All;
    // The retries search some binarisations more than once (the neighbouring
    // versions those of the first search and of the finer blocks): each
    // level's region scan is kept for its later searches while the region is
    // read.
    patterns.forgetScans();
    patterns.setScanKey(ctx.blockLevel);
    const bool found = search(ctx, read, true);
    const QrOutcome outcome = found ? QrOutcome::FinderPatterns : QrOutcome::NoFinderPatterns;
    if (read.read() || !decoder) {
        patterns.setScanKey(-1);
        return outcome;
    }
    VersionEstimates estimates;
    estimates.note(ctx.blockLevel, patterns);
    // The region's binarised crop is restored for the other readers when
    // nothing is read.
    const BinarizedBackup kept(ctx.binarized);
    if (!kept.kept()) {
        patterns.setScanKey(-1);
        return outcome;
    }
    keptLevels = 0;
    int32_t current = ctx.blockLevel;
    // The retries' searches move the fourth corner less (on the photographs
    // the moves around the measured corner read nothing after the first
    // search, those around the predicted one only in finer blocks).
    cornerMoves = CornerMoves::AroundPredicted;
    if (strategies & kQrFinerBlocks) finerBlocks(ctx, read, estimates, current);
    cornerMoves = CornerMoves::None;
    if (strategies & kQrNeighbouringVersions) neighbouringVersions(ctx, read, estimates, current, kept);
    patterns.setScanKey(-1);
    patterns.forgetScans();
    if (!read.read()) {
        kept.restore(ctx.binarized);
        if (found && (strategies & kQrSpreadInk)) {
            spreadInk(ctx, read);
            if (!read.read()) kept.restore(ctx.binarized);
        }
    }
    cornerMoves = CornerMoves::All;
    // Frame-sized crops' copies are not held from region to region.
    for (int32_t l = 0; l < kLevels; ++l)
        if (keptLevels & (1u << l)) levelCopies[l] = qor::matrix<uint8_t>();
    keptLevels = 0;
    return outcome;
}

bool QrStep::search(RegionContext& ctx, CodeRead& read, bool vote) {
    Point2f corners[4];
    ctx.cropCorners(corners);
    patterns.setPatternGroups((strategies & kQrPatternGroups) != 0);
    side = patterns.findCenters(ctx.binarized, corners, grid, ctx.focus);
    const bool found = side != 0 && patterns.sideFromFirstThree();
    // First three patterns of more that do not lie as one symbol's (of
    // neighbouring symbols, say) are tried after the groups that do.
    const bool deferred = found && !patterns.firstThreeFit();
    if (deferred) side = patterns.nextGroup(ctx.binarized, grid);
    // Then, while nothing is read, the other groups of three patterns that fit
    // a symbol, best first (outside the module vote, which follows one
    // symbol).
    for (bool first = !deferred; !read.read(); first = false) {
        if (side != 0 && trySymbol(ctx, read, vote && first && found)) break;
        side = patterns.nextGroup(ctx.binarized, grid);
        if (side == 0) break;
    }
    if (deferred && !read.read()) {
        side = patterns.measureFirstThree(ctx.binarized, grid);
        if (side != 0) trySymbol(ctx, read, vote);
    }
    return found;
}

bool QrStep::trySymbol(RegionContext& ctx, CodeRead& read, bool vote) {
    if (grid.rows < 2 || grid.cols < 2) return false;
    const Correspondence& bl = grid(grid.rows - 1, 0);
    const Correspondence& tr = grid(0, grid.cols - 1);
    const float moduleDistance = length3(bl.model - tr.model);
    // A degenerate grid gives no shift rather than a division by zero.
    moduleSize = moduleDistance > 0.0f ? length3(bl.image - tr.image) / moduleDistance : 0.0f;
    if (cornerShifts(ctx, read, vote) || !decoder) return true;
    // The alignment pattern of a larger code is measured on its binarised
    // image, where blur can erode its centre or ring and move the measured
    // centre by up to half a module.
    if (side >= 22 && cornerMoves == CornerMoves::All && movesCanRead() && halfModuleShifts(ctx, read, nullptr))
        return true;
    return perspectiveCorner(ctx, read);
}

bool QrStep::cornerShifts(RegionContext& ctx, CodeRead& read, bool vote) {
    if (tryCorner(ctx, read, 0.0f, 0.0f, vote, nullptr)) return true;
    if (side >= 22 || !(strategies & kQrCornerShifts) || cornerMoves != CornerMoves::All || !movesCanRead())
        return false;
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t k = 0; k < 3; ++k)
            if ((j != 0 || k != 0) && tryCorner(ctx, read, kOffsets[j], kOffsets[k], vote, nullptr)) return true;
    return false;
}

// The format and version information lie beside the three finder patterns,
// which the fourth corner's moves leave in place: moves are tried around a
// corner whose sampling read them and lies on the symbol's modules there (the
// error correction then failed), or that gave no sampling to decode.
bool QrStep::movesCanRead() const {
    return (sampledStatus == kQrReedSolomonFailed && sampledOnModules) || sampledStatus == kNotSampled;
}

// The timing patterns and both copies of the format information lie between
// and beside the three finder patterns, where neither the fourth corner's
// moves nor the refined centres move the grid much. A sampling that gets more
// than one in six of them wrong is off the symbol's modules there (a grid on
// them gets few wrong, one off them about half): on the photographs every
// read of a refined sampling, and every read at a moved corner, came after a
// sampling of its corner with at most 3 in 40 of them wrong (first samplings
// that read: at most 7 in 48); the damaged QR codes of the benchmark get one
// in five or more wrong at every try.
bool QrStep::sampledOnFinderGrid(const RegionContext& ctx) const {
    int32_t count = 0;
    const int32_t errors = decoder->functionModuleErrors(ctx.modules.data, side, count);
    return count > 0 && 6 * errors <= count;
}

// Half a module off in each of the eight directions from the measured corner,
// or from at (outside the module vote, which counts one sampling per frame).
bool QrStep::halfModuleShifts(RegionContext& ctx, CodeRead& read, const Point2f* at) {
    if (!(strategies & kQrHalfModuleShifts)) return false;
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t k = 0; k < 3; ++k)
            if ((j != 0 || k != 0) && tryCorner(ctx, read, 0.5f * kOffsets[j], 0.5f * kOffsets[k], false, at))
                return true;
    return false;
}

// The fourth corner (the bottom-right alignment centre, or the outer corner
// when none was found) where the homography of the finder patterns' measured
// points puts it: under perspective the parallelogram corner, or a pattern
// found off its place, gives no read.
bool QrStep::perspectiveCorner(RegionContext& ctx, CodeRead& read) {
    if (!(strategies & kQrPerspectiveCorner)) return false;
    Point2f predicted;
    const Correspondence& cornerCell = grid(grid.rows - 1, grid.cols - 1);
    if (!patterns.perspectivePoint(side, {cornerCell.model.x, cornerCell.model.y}, predicted)) return false;
    if (tryCorner(ctx, read, 0.0f, 0.0f, false, &predicted)) return true;
    return cornerMoves != CornerMoves::None && movesCanRead() && halfModuleShifts(ctx, read, &predicted);
}

// Blocks of a module or more leave thin or blurred modules to the wrong
// side: a code that is not read is searched again in blocks of half the size,
// and then of half that size again down to the crop's first pyramid level as
// long as the last search still got three finder patterns to measure (a
// large near finder pattern beside a small far one comes out of coarse
// blocks measured unlike the others).
void QrStep::finerBlocks(RegionContext& ctx, CodeRead& read, VersionEstimates& estimates, int32_t& current) {
    const int32_t level = ctx.blockLevel;
    for (int32_t finer = level - 1; finer >= 1 && !read.read(); --finer) {
        if (finer < level - 1 && !patterns.reachedMeasurement()) break;
        ctx.binariseAt(finer);
        current = finer;
        patterns.setScanKey(finer);
        search(ctx, read, false);
        estimates.note(finer, patterns);
        // The neighbouring versions search the blocks of an estimate again:
        // its binarisation is kept for them.
        if (!read.read() && finer < kLevels && estimates.at[finer] >= 1) {
            levelCopies[finer].assign(ctx.binarized);
            if (levelCopies[finer].data) keptLevels |= 1u << finer;
        }
    }
}

// Below version 7 the version comes from the finder patterns' sizes and
// distances alone, which perspective and blur can put a version off: the
// neighbouring versions of each such estimate are searched in the blocks that
// gave it, coarsest first (the decoding still decides).
void QrStep::neighbouringVersions(RegionContext& ctx, CodeRead& read, const VersionEstimates& estimates,
                                  int32_t current, const BinarizedBackup& kept) {
    const int32_t level = ctx.blockLevel;
    for (int32_t at = std::min(level, 7); at >= 1 && !read.read(); --at) {
        const int32_t estimate = estimates.at[at];
        if (estimate < 1) continue;
        if (at != current) {
            if (at == level)
                kept.restore(ctx.binarized);
            else if (keptLevels & (1u << at))
                ctx.binarized.assign(levelCopies[at]);
            else
                ctx.binariseAt(at);
            current = at;
        }
        patterns.setScanKey(at);
        for (int32_t other : {estimate - 1, estimate + 1}) {
            if (read.read() || other < 1 || other > 6) continue;
            patterns.setVersionInPlaceOfEstimate(other);
            search(ctx, read, false);
            patterns.setVersionInPlaceOfEstimate(0);
        }
    }
}

// A print whose ink spreads rounds off a finder pattern's corners, narrowing
// its light ring on a diagonal through the centre, and narrows the light
// modules: a region whose search found finder patterns but read nothing is
// searched once more with the diagonals also checked beside the centre and
// the samples also read with light taken from below the half-way mark.
void QrStep::spreadInk(RegionContext& ctx, CodeRead& read) {
    patterns.setDiagonalNeighbours(true);
    spreadInkSamples = true;
    search(ctx, read, false);
    spreadInkSamples = false;
    patterns.setDiagonalNeighbours(false);
}

bool QrStep::tryCorner(RegionContext& ctx, CodeRead& read, float dx, float dy, bool vote, const Point2f* at) {
    sampledStatus = kNotSampled;
    sampledOnModules = false;
    shifted = grid;
    Correspondence& corner = shifted(shifted.rows - 1, grid.cols - 1);
    if (at) {
        corner.image.x = at->x;
        corner.image.y = at->y;
    }
    corner.image.x += dx * moduleSize;
    corner.image.y += dy * moduleSize;
    if (!align(ctx, read)) return false;
    if (!decoder) {
        read.status = 0;
        return true;
    }
    sampledStatus = decode(ctx, read);
    sampledOnModules = sampledStatus == kQrReedSolomonFailed && sampledOnFinderGrid(ctx);
    if (sampledStatus == 0) {
        if (voter) voter->reset();
        return true;
    }
    if (spreadInkSamples && decodeSpreadInk(*decoder, ctx.modules, side, read.status)) {
        takeContent(read);
        return true;
    }
    if (vote && voter && voter->addFrame(ctx.modules.data, side) && voter->majorityMatrix(ctx.modules.data, side)) {
        QLOG_INFO("Correction by additional image %i\n", decode(ctx, read));
        if (read.read()) {
            voter->reset();
            return true;
        }
    }
    // A grid that drifts between its records (curved or blurred prints) is
    // sampled again at centres moved onto the module edges around them;
    // not a grid that missed the format or version information beside the
    // finder patterns, where it is measured, nor one off the modules there
    // (on the photographs the refined samples read only after the error
    // correction failed, and only on the modules beside the finder patterns).
    if (!sampledOnModules) return false;
    if (refineModuleSampling(ctx.binarized, shifted, ctx.modules)) {
        if (patterns.centreBrightness() >= 128)
            for (int32_t r = 0; r < ctx.modules.rows; ++r)
                for (int32_t c = 0; c < ctx.modules.cols; ++c) ctx.modules(r, c) = uint8_t(~ctx.modules(r, c));
        if (decode(ctx, read) == 0) {
            if (voter) voter->reset();
            return true;
        }
    }
    return false;
}

bool QrStep::align(RegionContext& ctx, CodeRead& read) {
    QrAlignmentInput in;
    in.binarized = &ctx.binarized;
    in.patterns = &patterns;
    in.crop = &ctx.crop;
    in.gray = &ctx.view;
    in.scale = ctx.region.scale;
    const Point2f origin = ctx.region.topLeft();
    in.originX = origin.x;
    in.originY = origin.y;
    in.minSpan = ctx.settings.minSpan;
    in.polynomialWarp = ctx.settings.polynomialWarp;
    in.debugPrefix = &ctx.settings.debugPrefix;
    in.regionIndex = ctx.index;
    if (!alignQRGrid(in, shifted, side, read.corners, read.transform, ctx.modules)) return false;
    ctx.suggestRegion(read.corners);
    return true;
}

int32_t QrStep::decode(RegionContext& ctx, CodeRead& read) {
    read.status = decoder->decodeQR(ctx.modules.data, side);
    if (read.status == 0) takeContent(read);
    return read.status;
}

void QrStep::takeContent(CodeRead& read) { read.setContent(decoder->text(), decoder->getType()); }
