// The QR reader step of the detection pass: the finder search of a region's
// binarised crop, the code's alignment from the finder grid, and the ladder
// of retries a code that does not decode goes through. Each retry is a
// strategy of its own, named by a flag, tried in this order:
//
//   within every finder search (search):
//     kQrCornerShifts          version 1: the fourth corner moved by a module
//                              in each direction (nine tries)
//     kQrHalfModuleShifts      version 2 and up: the fourth corner moved by
//                              half a module in each of eight directions
//     kQrPerspectiveCorner     the fourth corner where the homography of the
//                              finder patterns puts it (and half a module
//                              around it)
//     kQrPatternGroups         where more patterns are found than a symbol
//                              has, or the first three read nothing, each
//                              other group of three that lies as a symbol's
//                              finder patterns, largest first (before the
//                              first three when those do not lie so)
//   after the first search of the region read nothing:
//     kQrFinerBlocks           searched again in ever finer threshold blocks
//     kQrNeighbouringVersions  below version 7, at the version estimate +-1
//     kQrSpreadInk             searched again with spread-ink allowances
//
// Every try decodes the sampled modules, then (only with the module vote,
// on the first search) their majority over recent frames, then the modules
// sampled again at refined centres. The refined sampling, and the moves of
// the fourth corner around a try, follow only a sampling that read the
// format and version information and got the timing patterns and format
// information about right; the retries' searches move the corner only
// around the predicted one (finer blocks) or not at all. A binarisation
// searched again (the neighbouring versions') takes its earlier finder scan.
#pragma once

#include <cstdint>

#include "ReaderStep.h"
#include "qor/Correspondence.h"
#include "qor/containers.h"

class ModuleVoteAccumulator;
class QRDecoder;
class QRPatternsDetector;

enum QrStrategy : uint32_t {
    kQrCornerShifts = 1,
    kQrHalfModuleShifts = 2,
    kQrPerspectiveCorner = 4,
    kQrFinerBlocks = 8,
    kQrNeighbouringVersions = 16,
    kQrSpreadInk = 32,
    kQrPatternGroups = 64,
    kQrAllStrategies = 127,
};

enum class QrOutcome {
    // The region's first finder search found no finder patterns (a later
    // search in other blocks may still have read a code: see read.status).
    NoFinderPatterns,
    // The first search found finder patterns; read.status tells whether a
    // code was read.
    FinderPatterns,
};

class QrStep {
public:
    // decoder and voter may be null (no decoding: an aligned code counts as
    // read; no module vote).
    QrStep(QRPatternsDetector& patterns, QRDecoder* decoder, ModuleVoteAccumulator* voter);

    // The region's search and, while nothing is read, its retries. On a read
    // read.status is 0 and read.content holds the text; read.corners and
    // read.transform hold the last alignment either way. ctx.binarized holds
    // the region's own binarisation again when nothing is read.
    QrOutcome read(RegionContext& ctx, CodeRead& read);

    // The strategies taken part (kQr* flags); all by default.
    uint32_t strategies = kQrAllStrategies;

    // One finder search of ctx.binarized and its tries, then, while nothing
    // is read, the tries of every other group of three patterns that fits a
    // symbol; true when the search's first three finder patterns gave a
    // symbol. With vote, failed decodings of that symbol go through the
    // module vote.
    bool search(RegionContext& ctx, CodeRead& read, bool vote);

private:
    // The version below 7 that no version information confirmed, of the
    // search in the blocks of each pyramid level (0: none).
    struct VersionEstimates {
        int32_t at[8] = {};
        void note(int32_t level, const QRPatternsDetector& patterns);
    };

    // The grid tries of the symbol of grid and side; true when they end the
    // search (read, or no decoder to read with).
    bool trySymbol(RegionContext& ctx, CodeRead& read, bool vote);
    // The grid tries of one search (each true when it ends the search).
    bool cornerShifts(RegionContext& ctx, CodeRead& read, bool vote);
    bool halfModuleShifts(RegionContext& ctx, CodeRead& read, const Point2f* at);
    bool perspectiveCorner(RegionContext& ctx, CodeRead& read);
    // The retries of the region's search.
    void finerBlocks(RegionContext& ctx, CodeRead& read, VersionEstimates& estimates, int32_t& current);
    void neighbouringVersions(RegionContext& ctx, CodeRead& read, const VersionEstimates& estimates,
                              int32_t current, const BinarizedBackup& kept);
    void spreadInk(RegionContext& ctx, CodeRead& read);

    // One try with the fourth corner at `at` (the measured corner when null)
    // moved by (dx, dy) modules; true when it ends the search (read, or no
    // decoder to read with).
    bool tryCorner(RegionContext& ctx, CodeRead& read, float dx, float dy, bool vote, const Point2f* at);
    // Whether moving the fourth corner of the last try can still read.
    bool movesCanRead() const;
    // Whether the last sampling (ctx.modules, after a decoding that read the
    // format information) gets the timing patterns and format information
    // about right.
    bool sampledOnFinderGrid(const RegionContext& ctx) const;
    // The outline, transform and modules from the shifted grid.
    bool align(RegionContext& ctx, CodeRead& read);
    // The decoder's status for the modules; on 0 the content is taken.
    int32_t decode(RegionContext& ctx, CodeRead& read);
    // The decoder's text and type into the read.
    void takeContent(CodeRead& read);

    QRPatternsDetector& patterns;
    QRDecoder* decoder;
    ModuleVoteAccumulator* voter;
    qor::matrix<Correspondence> grid, shifted;
    uint8_t side = 0;
    float moduleSize = 0.0f;
    // The samples are also decoded with light counted from below the half-way mark.
    bool spreadInkSamples = false;
    // The fourth corner's moves a search tries: all in the first search, in
    // the retries only around the perspective prediction (finer blocks) or
    // none.
    enum class CornerMoves { All, AroundPredicted, None };
    // The finer levels' binarised crops of the region being read that gave a
    // version estimate (bit l of keptLevels: levelCopies[l] holds level l),
    // kept from the finer-block searches for the neighbouring versions' ones
    // and let go of when the region is read.
    static constexpr int32_t kLevels = 8;
    qor::matrix<uint8_t> levelCopies[kLevels];
    uint32_t keptLevels = 0;
    CornerMoves cornerMoves = CornerMoves::All;
    // The decoder's status for the last try's first sampling (kNotSampled:
    // no sampling to decode).
    static constexpr int32_t kNotSampled = 1;
    int32_t sampledStatus = kNotSampled;
    // The error correction failed on the last try's first sampling, which
    // lies on the symbol's modules beside the finder patterns.
    bool sampledOnModules = false;
};
