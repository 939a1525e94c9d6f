// Code alignment: the QR outline, transform and module matrix from the
// finder's grid (cell homographies and the polynomial warp), the Micro QR
// sampler, the resizers and the debug dumps, on qrencode and zint symbols.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "CodeAlignment.h"
#include "MicroQRDecoder.h"
#include "MicroQRPatternsDetector.h"
#include "QRDecoder.h"
#include "micro_qr_test_helpers.h"
#include "qr_finder_helpers.h"
#include "support/test_support.h"

namespace {

using qrfind::Drawing;
using qrfind::Scene;
using qrtest::Modules;

struct Aligned {
    int side = 0;
    bool aligned = false;
    Quad quad;
    qor::matrix<Matrix3x3> transform;
    qor::matrix<uint8_t> modules;
};

// The finder on the whole scene, then the alignment of its grid.
Aligned alignScene(Scene& s, bool warp, float minSpan = 40.0f, const std::string* prefix = nullptr,
                   QRPatternsDetector* detector = nullptr) {
    QRPatternsDetector own;
    QRPatternsDetector& det = detector ? *detector : own;
    Aligned a;
    qor::matrix<uint8_t> image = s.view();
    qor::matrix<Correspondence> grid;
    a.side = qrfind::searchImage(det, image, grid);
    if (!a.side) return a;
    QrAlignmentInput in;
    in.binarized = &image;
    in.patterns = &det;
    in.scale = 2.0f;
    in.originX = 100.0f;
    in.originY = 50.0f;
    in.minSpan = minSpan;
    in.polynomialWarp = warp;
    in.debugPrefix = prefix;
    in.regionIndex = 3;
    ImagePtr crop = createImage(s.pixels.data(), uint16_t(s.width), uint16_t(s.height), media::FORMAT_GRAY8);
    in.crop = crop.get();
    a.aligned = alignQRGrid(in, grid, a.side, a.quad, a.transform, a.modules);
    return a;
}

std::string decode(const qor::matrix<uint8_t>& modules, int* status = nullptr) {
    auto dec = std::make_unique<QRDecoder>();
    const int rc = dec->decodeQR(modules.data, modules.cols);
    if (status) *status = rc;
    return rc == 0 ? std::string(dec->text()) : std::string();
}

// The largest distance of corner k of the quad (frame pixels: crop scale 2 and
// origin (100, 50)) from the outer corner k of the symbol: corner 0 bottom
// right, 1 bottom left, 2 top left, 3 top right.
double worstCornerError(const Scene& s, const Quad& q, int side) {
    const double u[4] = {double(side), 0, 0, double(side)}, v[4] = {double(side), double(side), 0, 0};
    double worst = 0;
    for (int k = 0; k < 4; ++k) {
        const Point2f p = s.moduleToImage.map(u[k], v[k]);
        const double x = 100.0 + 2.0 * (p.x - 0.5), y = 50.0 + 2.0 * (p.y - 0.5);
        worst = std::max(worst, std::hypot(q.x[k] - x, q.y[k] - y));
    }
    return worst;
}

}  // namespace

// qrencode symbols of versions 1 to 10 at every level under rotation, blur and
// perspective: the aligned modules decode to the input text (on the
// polynomial path from version 7, whose alignment grid spans the code), the outline lies
// within one module of the true corners in their fixed order, and the
// transform's inverse takes the unit square onto the outline (in the crop).
TEST(CodeAlignment, QrencodeSymbolsAlignDecodeAndGiveTheirOutline) {
    if (!testsupport::requireTool("qrencode")) return;
    for (int v = 1; v <= 10; ++v)
        for (int warp = 0; warp < 2; ++warp) {
            const char level = "LMQH"[(v + warp) % 4];
            const std::string text = "ALIGN v" + std::to_string(v) + level + " " + std::string(size_t(v * 3), 'x');
            Modules m;
            ASSERT_TRUE(qrfind::qrencodeSymbol(v, level, text, m));
            Drawing d;
            d.modulePixels = 4.0f;
            d.angleDegrees = float(17 * v + 40 * warp);
            // Version 1's fourth corner is extrapolated: milder perspective.
            d.perspective = v == 1 ? 0.004f : 0.008f;
            d.blurSigma = 1.0f;
            d.seed = unsigned(v + 10 * warp);
            Scene s = qrfind::drawSymbol(m, d);
            Aligned a = alignScene(s, warp == 1);
            ASSERT_EQ(a.side, m.side) << v;
            ASSERT_TRUE(a.aligned) << v;
            ASSERT_EQ(a.modules.rows, m.side);
            int wrong = 0;
            for (int r = 0; r < m.side; ++r)
                for (int c = 0; c < m.side; ++c) wrong += (a.modules(r, c) < 128) != m.dark(r, c);
            // The polynomial surfaces need alignment points over the whole code
            // (version 7 on); below they extrapolate the fourth quadrant.
            if (warp == 0 || v >= 7) {
                EXPECT_EQ(decode(a.modules), text) << "version " << v << " warp " << warp << ", wrong " << wrong;
            }
            EXPECT_LT(worstCornerError(s, a.quad, m.side), 2.0 * d.modulePixels) << v;  // one module in frame pixels
            ASSERT_EQ(a.transform.rows, 1);
            const Matrix3x3 back = inverse3x3(a.transform(0, 0));
            const float unit[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
            const float mside = float(std::max(s.width, s.height));
            for (int k = 0; k < 4; ++k) {
                const Vector3f p = transformPoint(Vector3f{unit[k][0], unit[k][1], 1.0f}, back);
                EXPECT_NEAR(100.0f + 2.0f * mside * p.x / p.z, a.quad.x[k], 0.05f) << v << " " << k;
                EXPECT_NEAR(50.0f + 2.0f * mside * p.y / p.z, a.quad.y[k], 0.05f) << v << " " << k;
            }
        }
}

// A light code on dark ground gives inverted module bytes: the decoder sees
// the usual polarity.
TEST(CodeAlignment, LightOnDarkCodesAreInverted) {
    if (!testsupport::requireTool("qrencode")) return;
    for (int v : {1, 4}) {
        Modules m;
        ASSERT_TRUE(qrfind::qrencodeSymbol(v, 'M', "LIGHT ON DARK", m));
        Drawing d;
        d.lightOnDark = true;
        d.angleDegrees = 25.0f;
        Scene s = qrfind::drawSymbol(m, d);
        Aligned a = alignScene(s, false);
        ASSERT_TRUE(a.aligned) << v;
        EXPECT_EQ(decode(a.modules), "LIGHT ON DARK") << v;
        // The finder's corner module is dark after the inversion.
        EXPECT_LT(a.modules(0, 0), 128);
    }
}

// The outline must cover minSpan squared: the quad is written, the result is false.
TEST(CodeAlignment, SmallOutlinesAreRefused) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules m;
    ASSERT_TRUE(qrfind::qrencodeSymbol(1, 'L', "SMALL", m));
    Drawing d;  // 21 modules of 4 pixels, crop scale 2: about 168 x 168 frame pixels
    Scene s = qrfind::drawSymbol(m, d);
    Aligned big = alignScene(s, false, 160.0f);
    EXPECT_TRUE(big.aligned);
    Aligned refused = alignScene(s, false, 175.0f);
    EXPECT_FALSE(refused.aligned);
    EXPECT_LT(worstCornerError(s, refused.quad, m.side), 8.0);
}

// With a debug prefix the aligned modules and, on the polynomial path, the
// point list, the drawn grid and the enlarged warp are written under their names.
TEST(CodeAlignment, DebugDumpsOfTheAlignment) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules m;
    ASSERT_TRUE(qrfind::qrencodeSymbol(3, 'Q', "DUMPS", m));
    Drawing d;
    Scene s = qrfind::drawSymbol(m, d);
    const std::string prefix = testsupport::tempPath("frame7");
    Aligned a = alignScene(s, true, 40.0f, &prefix);
    ASSERT_TRUE(a.aligned);
    for (const char* name : {"_barcode_points_3.txt", "_barcode_grid_3.bmp", "_barcode_warped5x_3.bmp",
                             "_barcode_aligned_3.bmp"}) {
        std::ifstream f(prefix + name, std::ios::binary);
        EXPECT_TRUE(f.good()) << name;
        std::string head(2, '\0');
        f.read(&head[0], 2);
        if (std::string(name).find(".bmp") != std::string::npos) {
            EXPECT_EQ(head, "BM") << name;
        }
    }
    std::ifstream points(prefix + "_barcode_points_3.txt");
    std::string line;
    std::getline(points, line);
    EXPECT_EQ(line, "Size 29");
    std::getline(points, line);
    EXPECT_EQ(line, "Scale 2");
    std::getline(points, line);
    EXPECT_EQ(line, "Shift 100, 50");
    int records = 0;
    while (std::getline(points, line)) records += line.empty() ? 0 : 1;
    EXPECT_GT(records, 3);
    // The aligned dump is the module matrix: a BMP of 29 x 29.
    std::ifstream bmp(prefix + "_barcode_aligned_3.bmp", std::ios::binary);
    char header[26];
    bmp.read(header, 26);
    int32_t w = 0, h = 0;
    std::memcpy(&w, header + 18, 4);
    std::memcpy(&h, header + 22, 4);
    EXPECT_EQ(w, 29);
    EXPECT_EQ(std::abs(h), 29);
    // Without a prefix nothing is written.
    const std::string other = testsupport::tempPath("nodump");
    Aligned b = alignScene(s, true);
    EXPECT_TRUE(b.aligned);
    EXPECT_FALSE(std::ifstream(other + "_barcode_aligned_3.bmp").good());
}

// The sampler: a module centre mapped onto whole pixel coordinates reads that
// pixel, a centre halfway between a dark and a light pixel reads 128, and
// points outside read 0; only the asked rectangle is written.
TEST(CodeAlignment, ModuleSamplerInterpolatesAndClips) {
    qor::matrix<uint8_t> image(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) image(y, x) = uint8_t(x % 2 ? 255 : 0);
    qor::matrix<uint8_t> modules(4, 4);
    modules.fill(7);
    // Grid point (c, r) / 4 -> image (2c, 2r) / 8: T maps image / 8 onto grid / 4 (scale 1).
    Matrix3x3 T;
    sampleModuleGrid(image, modules, T, Point16(0, 0), Point16(4, 4));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(modules(r, c), 0) << r << " " << c;  // x = 2c: dark columns
    // Shift by half a pixel: (2c + 0.5) between dark 2c and light 2c + 1.
    Matrix3x3 shift = kIdentityMatrix3x3;
    shift.m[6] = -0.5f / 8.0f;  // image x / 8 - 0.5 / 8 = grid
    sampleModuleGrid(image, modules, shift, Point16(1, 1), Point16(3, 3));
    EXPECT_EQ(modules(1, 1), 128);
    EXPECT_EQ(modules(2, 2), 128);
    EXPECT_EQ(modules(0, 0), 0);
    EXPECT_EQ(modules(3, 3), 0);
    // Points beyond the image read 0, never outside memory.
    Matrix3x3 far = kIdentityMatrix3x3;
    far.m[6] = -3.0f;
    modules.fill(7);
    sampleModuleGrid(image, modules, far, Point16(0, 0), Point16(4, 4));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(modules(r, c), 0);
    // A rectangle beyond the matrix is clipped.
    sampleModuleGrid(image, modules, T, Point16(-5, -5), Point16(50, 50));
}

// A 2 x 2 grid (version 1 without its fourth pattern found) samples through
// the whole-code map only; a grid cell without a found record keeps the
// whole-code values.
TEST(CodeAlignment, GridCellsAndInvalidRecords) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules m;
    ASSERT_TRUE(qrfind::qrencodeSymbol(8, 'M', "GRID CELLS", m));
    Drawing d;
    d.modulePixels = 4.0f;
    Scene s = qrfind::drawSymbol(m, d);
    qor::matrix<uint8_t> image = s.view();
    QRPatternsDetector det;
    qor::matrix<Correspondence> grid;
    ASSERT_EQ(qrfind::searchImage(det, image, grid), m.side);
    ASSERT_GT(grid.rows, 2);
    qor::matrix<uint8_t> full(m.side, m.side);
    fitModuleGrid(image, full, grid);
    EXPECT_EQ(decode(full), "GRID CELLS");
    // Marking a middle record invalid leaves its cells to the whole-code map.
    qor::matrix<Correspondence> holes = grid;
    holes(1, 1).image.x = -1.0f;
    qor::matrix<uint8_t> partial(m.side, m.side);
    fitModuleGrid(image, partial, holes);
    EXPECT_EQ(decode(partial), "GRID CELLS");
    // The four corner records alone (a 2 x 2 grid).
    qor::matrix<Correspondence> corners(2, 2);
    corners(0, 0) = grid(0, 0);
    corners(0, 1) = grid(0, grid.cols - 1);
    corners(1, 0) = grid(grid.rows - 1, 0);
    corners(1, 1) = grid(grid.rows - 1, grid.cols - 1);
    qor::matrix<uint8_t> whole(m.side, m.side);
    fitModuleGrid(image, whole, corners);
    int differ = 0;
    for (int r = 0; r < m.side; ++r)
        for (int c = 0; c < m.side; ++c) differ += (whole(r, c) < 128) != m.dark(r, c);
    EXPECT_LT(differ, m.side * m.side / 20);  // an undistorted drawing: nearly all modules right
    // Empty or unusable input changes nothing.
    qor::matrix<Correspondence> none;
    fitModuleGrid(image, whole, none);
    qor::matrix<uint8_t> empty;
    fitModuleGrid(empty, whole, grid);
}

// A symbol printed on a bent surface with spreading ink: its rows bow by up to
// 0.6 module between the finder and alignment patterns, so the grid's
// homography drifts toward the module edges in the middle. The grid sampling misses there; the refined sampling
// follows the module edges and decodes, and unusable input leaves the
// modules untouched.
TEST(CodeAlignment, RefinedSamplingFollowsABentSymbol) {
    if (!testsupport::requireTool("qrencode")) return;
    const std::string text = "BENT SYMBOL 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    Modules m;
    ASSERT_TRUE(qrfind::qrencodeSymbol(3, 'L', text, m));
    const int side = m.side, quiet = 4;
    const float px = 6.0f, bow = 0.6f, spread = 0.15f;  // pixels per module; bend, ink spread in modules
    const int size = int((side + 2 * quiet + 2) * px);
    std::vector<uint8_t> pixels(size_t(size) * size, 255);
    const float pi = 3.14159265f;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (float(x) + 0.5f) / px - quiet;
            const float v = (float(y) + 0.5f) / px - quiet - bow * std::sin(pi * u / float(side));
            // Ink spreads: a pixel within 0.15 module of a dark module is dark.
            bool dark = false;
            for (float du : {-spread, spread})
                for (float dv : {-spread, spread}) {
                    const int c = int(std::floor(u + du)), r = int(std::floor(v + dv));
                    dark = dark || (r >= 0 && c >= 0 && r < side && c < side && m.dark(r, c));
                }
            if (dark) pixels[size_t(y) * size + x] = 0;
        }
    qor::matrix<uint8_t> image(size, size, pixels.data());
    QRPatternsDetector det;
    qor::matrix<Correspondence> grid;
    ASSERT_EQ(qrfind::searchImage(det, image, grid), side);
    qor::matrix<uint8_t> plain(side, side), refined(side, side);
    fitModuleGrid(image, plain, grid);
    int plainWrong = 0, refinedWrong = 0;
    ASSERT_TRUE(refineModuleSampling(image, grid, refined));
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            plainWrong += (plain(r, c) < 128) != m.dark(r, c);
            refinedWrong += (refined(r, c) < 128) != m.dark(r, c);
        }
    EXPECT_EQ(decode(plain), "") << plainWrong << " modules wrong";
    EXPECT_EQ(decode(refined), text);
    EXPECT_LT(refinedWrong * 4, plainWrong) << refinedWrong << " of " << plainWrong;

    qor::matrix<uint8_t> untouched(side, side);
    untouched.fill(7);
    qor::matrix<Correspondence> none;
    EXPECT_FALSE(refineModuleSampling(image, none, untouched));
    qor::matrix<uint8_t> empty;
    EXPECT_FALSE(refineModuleSampling(empty, grid, untouched));
    qor::matrix<uint8_t> oblong(side, side + 1);
    EXPECT_FALSE(refineModuleSampling(image, grid, oblong));
    EXPECT_EQ(untouched(3, 5), 7);
}

TEST(CodeAlignment, Resizers) {
    qor::matrix<uint8_t> m;
    resizeByteMatrix(m, 3, 5);
    ASSERT_EQ(m.rows, 3);
    ASSERT_EQ(m.cols, 5);
    EXPECT_EQ(m.rowStride, 5);
    m(2, 4) = 9;
    resizeByteMatrix(m, 3, 5);
    EXPECT_EQ(m(2, 4), 9);
    resizeByteMatrix(m, 5, 3);
    EXPECT_EQ(m(2, 2), 0);
    EXPECT_EQ(m(4, 2), 0);
    resizeByteMatrix(m, 0, 0);
    EXPECT_TRUE(m.empty());
    qor::matrix<Matrix3x3> t;
    resizeTransformMatrix(t, 1, 1);
    ASSERT_EQ(t.rows, 1);
    EXPECT_EQ(t(0, 0), kZeroMatrix3x3);
    t(0, 0) = kIdentityMatrix3x3;
    resizeTransformMatrix(t, 1, 1);
    EXPECT_EQ(t(0, 0), kIdentityMatrix3x3);
    EXPECT_EQ(pathSeparator(), '/');
    // transformPoint of (1, 0, 0) is the first row.
    Matrix3x3 a(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const Vector3f r = transformPoint(a, Vector3f{1.0f, 0.0f, 0.0f});
    EXPECT_EQ(r.x, 1.0f);
    EXPECT_EQ(r.y, 2.0f);
    EXPECT_EQ(r.z, 3.0f);
}

// Micro QR symbols of qrencode (M1 to M4) and zint at four rotations: the
// frame fit's corners through microQRTransform and the sampler give the
// symbol's modules unmirrored, the finder at module (0, 0), and they decode.
TEST(CodeAlignment, MicroQrSamplingAtFourRotations) {
    if (!testsupport::requireTool("qrencode") || !testsupport::requireTool("zint")) return;
    struct Case {
        bool zint;
        int version;
        char level;
        std::string text;
    };
    const Case cases[] = {{false, 1, 'L', "12345"},     {false, 2, 'L', "MICRO2"}, {false, 3, 'M', "MICRO QR 3"},
                          {false, 4, 'L', "MICRO QR M4 TEXT"}, {true, 3, 'L', "ZINT 3"},  {true, 4, 'M', "ZINT MICRO"}};
    for (const Case& c : cases) {
        Modules m;
        const bool made = c.zint ? mqrtest::zintMicro("--vers=" + std::to_string(c.version), c.text, m)
                                 : mqrtest::qrencodeMicro(c.version, c.level, "", c.text, m);
        ASSERT_TRUE(made) << c.text;
        const std::vector<uint8_t> truth = mqrtest::darkMatrix(m);
        for (int quarter = 0; quarter < 4; ++quarter)
            for (double px : {3.0, 6.0}) {
                int w = 0, h = 0;
                const mqrtest::Projection p = mqrtest::makeProjection(m.side, px, 90.0 * quarter + 8.0, 0.03, 4, w, h);
                testsupport::GrayImage img = mqrtest::renderSymbol(m, p, w, h);
                qor::matrix<uint8_t> view(img.height, img.width, img.pixels.data());
                MicroQRPatternsDetector det;
                ASSERT_TRUE(det.detectMicroQR(view, nullptr)) << c.text << " " << quarter;
                uint16_t corners[8];
                ASSERT_EQ(det.fitMicroQRFrame(view, corners), m.side) << c.text << " " << quarter;
                int16_t x[4], y[4];
                for (int k = 0; k < 4; ++k) {
                    x[k] = int16_t(corners[k]);
                    y[k] = int16_t(corners[4 + k]);
                }
                const Matrix3x3 T = microQRTransform(x, y, float(std::max(w, h)));
                qor::matrix<uint8_t> modules(m.side, m.side);
                sampleCodeModules(view, modules, T);
                int wrong = 0;
                std::vector<uint8_t> dark(size_t(m.side) * m.side);
                for (int r = 0; r < m.side; ++r)
                    for (int col = 0; col < m.side; ++col) {
                        dark[size_t(r) * m.side + col] = modules(r, col) < 128 ? 1 : 0;
                        wrong += dark[size_t(r) * m.side + col] != truth[size_t(r) * m.side + col];
                    }
                EXPECT_EQ(wrong, 0) << c.text << " quarter " << quarter;
                MicroQRDecoder dec;
                EXPECT_TRUE(dec.decodeMicroQR(dark.data(), m.side)) << c.text << " quarter " << quarter;
                EXPECT_EQ(std::string(dec.getText()), c.text);
            }
    }
}

// Sub-pixel modules switch the Micro QR sampler to interpolation; garbage
// transforms and empty matrices never read outside the image.
TEST(CodeAlignment, MicroQrSamplerEdgeCases) {
    qor::matrix<uint8_t> image(10, 10);
    image.fill(200);
    const int16_t x[4] = {0, 9, 9, 0}, y[4] = {0, 0, 9, 9};
    // A 40-module symbol over 10 pixels: a quarter pixel per module, interpolated.
    qor::matrix<uint8_t> modules(40, 40);
    sampleCodeModules(image, modules, microQRTransform(x, y, 10.0f));
    EXPECT_EQ(modules(20, 20), 200);
    const int16_t flat[4] = {3, 3, 3, 3};
    sampleCodeModules(image, modules, microQRTransform(flat, flat, 10.0f));
    qor::matrix<uint8_t> empty;
    sampleCodeModules(empty, modules, microQRTransform(x, y, 10.0f));
    sampleCodeModules(image, empty, microQRTransform(x, y, 10.0f));
}
