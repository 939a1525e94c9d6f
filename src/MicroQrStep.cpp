#include "MicroQrStep.h"

#include <algorithm>

#include "BarcodeSymbol.h"
#include "CodeAlignment.h"
#include "MicroQRDecoder.h"
#include "MicroQRPatternsDetector.h"

MicroQrStep::MicroQrStep(MicroQRPatternsDetector& patterns, MicroQRDecoder* decoder)
    : patterns(patterns), decoder(decoder) {}

MicroQrOutcome MicroQrStep::read(RegionContext& ctx, CodeRead& read) {
    bool fitted = search(ctx, ctx.binarized, read);
    // Thresholds from blocks much smaller than a module break a blurred
    // symbol's modules apart: a symbol not read is searched again in coarser
    // blocks. The retries binarise into a buffer of their own, so that the
    // region's binarised crop stays as it is for the other readers.
    if (!read.read() && decoder) {
        resizeByteMatrix(retryBinarized, ctx.binarized.rows, ctx.binarized.cols);
        if (retryBinarized.data) {
            for (int32_t coarser = ctx.blockLevel + 1; coarser <= ctx.blockLevel + 2 && !read.read(); ++coarser) {
                binariseCropAtLevel(ctx.crop, ctx.view, coarser, retryBinarized, &ctx.cropDoubled);
                fitted = search(ctx, retryBinarized, read) || fitted;
            }
            // Blocks far larger than a module (a small symbol in a region of
            // flat ground, whose runs the region's module size overstates)
            // take their thresholds from the ground and close the finder's
            // light ring: the finest blocks, for regions of two-dimensional
            // texture only (the cost on frames without a code).
            if (!read.read() && ctx.region.mayHoldTwoDimensional()) {
                binariseCropAtLevel(ctx.crop, ctx.view, 1, retryBinarized, &ctx.cropDoubled);
                fitted = search(ctx, retryBinarized, read) || fitted;
            }
        }
    }
    if (read.read()) return MicroQrOutcome::Read;
    return fitted ? MicroQrOutcome::NotDecoded : MicroQrOutcome::NotFound;
}

bool MicroQrStep::search(RegionContext& ctx, const qor::matrix<uint8_t>& binarized, CodeRead& read) {
    Point2f region[4];
    ctx.cropCorners(region);
    uint16_t fitted[8];
    int32_t side = 0;
    if (patterns.detectMicroQR(binarized, region)) side = patterns.fitMicroQRFrame(binarized, fitted);
    if (side <= 0) return false;
    Quad16 q;
    for (int k = 0; k < 4; ++k) {
        q.x[k] = int16_t(fitted[k]);
        q.y[k] = int16_t(fitted[4 + k]);
    }
    const float m = float(std::max(binarized.rows, binarized.cols));
    resizeByteMatrix(ctx.modules, side, side);
    resizeTransformMatrix(read.transform, 1, 1);
    if (read.transform.data) read.transform(0, 0) = microQRTransform(q.x, q.y, m);
    const Matrix3x3 T = read.transform.data ? read.transform(0, 0) : microQRTransform(q.x, q.y, m);
    sampleCodeModules(binarized, ctx.modules, T);
    if (ctx.dumps()) writeByteMatrixBMP(ctx.debugName("%sbarcode_alignedMQR_%d.bmp"), ctx.modules);
    // The QR corner order: bottom right, bottom left, top left (the finder),
    // top right, whichever way round the frame fit found them.
    const float cross =
        float(q.x[1] - q.x[0]) * float(q.y[3] - q.y[0]) - float(q.y[1] - q.y[0]) * float(q.x[3] - q.x[0]);
    const int rowEnd = cross > 0.0f ? 1 : 3, columnEnd = 4 - rowEnd;
    const int order[4] = {2, columnEnd, 0, rowEnd};
    // The outline from the frame fit's corners as found, between pixels.
    const Point2f* exact = patterns.exactCorners;
    Point2f outline[4];
    for (int k = 0; k < 4; ++k) outline[k] = exact[order[k]];
    ctx.setOutline(read, outline);
    if (!decoder) {
        read.status = 0;
        return true;
    }
    // A read symbol's outline from its own edges: the frame fit's far edges
    // rest on a few boundary pixels, which under a wide camera's perspective
    // leave the corner opposite the finder a module or more off.
    auto outlineFromEdges = [&]() {
        if (microQrCornersFromEdges(ctx.view, binarized, side, outline)) ctx.setOutline(read, outline);
    };
    if (decode(ctx, read, side)) {
        outlineFromEdges();
        return true;
    }
    // Corners rounded to pixels move the module centres of a symbol of two
    // or three pixels per module by up to a fifth of a module: a symbol not
    // read is sampled again between the corners as fitted.
    sampleCodeModules(binarized, ctx.modules, microQRTransform(exact, m));
    // Then each corner but the finder's moved by half a module along either
    // edge of the symbol: the far edges of a small symbol are fitted through
    // a few boundary pixels each.
    const Point2f first = (exact[1] - exact[0]) * (0.5f / float(side));
    const Point2f second = (exact[3] - exact[0]) * (0.5f / float(side));
    const Point2f shifts[4] = {first, first * -1.0f, second, second * -1.0f};
    bool decodedNow = decode(ctx, read, side);
    for (int k = 1; k <= 3 && !decodedNow; ++k)
        for (int j = 0; j < 4 && !decodedNow; ++j) {
            Point2f moved[4] = {exact[0], exact[1], exact[2], exact[3]};
            moved[k] = moved[k] + shifts[j];
            sampleCodeModules(binarized, ctx.modules, microQRTransform(moved, m));
            decodedNow = decode(ctx, read, side);
        }
    if (decodedNow) outlineFromEdges();
    return true;
}

bool MicroQrStep::decode(RegionContext& ctx, CodeRead& read, int32_t side) {
    qor::matrix<uint8_t>& modules = ctx.modules;
    for (int32_t r = 0; r < modules.rows; ++r)
        for (int32_t c = 0; c < modules.cols; ++c) modules(r, c) = modules(r, c) < 128 ? 1 : 0;
    if (!decoder->decodeMicroQR(modules.data, side)) return false;
    read.setContent(decoder->getText(), kBarcodeMicroQR);
    read.status = 0;
    return true;
}
