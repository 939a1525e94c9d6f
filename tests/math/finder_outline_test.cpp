#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qor/Binarize.h"
#include "qor/ContourAnalyzer.h"
#include "qor/PolygonApproximation.h"
#include "qor/Matrix3x3.h"
#include "support/photo_binarise.h"
#include "support/test_support.h"

namespace {

// Binarises a photograph against the means of its 8 x 8 blocks, the way the
// barcode detector uses a pyramid level of the frame.

// Windows where the QR reader's candidate search would look: the centres of
// boundaries that enclose two smaller boundaries around nearly the same
// centre (found in one trace of the whole frame), with the outer one's size.
std::vector<Rect16> nestedBoxes(const qor::matrix<uint8_t>& frame) {
    ContoursStorage storage;
    std::vector<Rect16> boxes, out;
    if (!findContours(storage, frame, 10, false, false, Point16(0, 0), Point16(frame.cols, frame.rows))) return out;
    for (int i = 0; i < storage.count; ++i) boxes.push_back(storage.contours[i].boundingBox());
    for (const Rect16& b : boxes) {
        const float side = 0.5f * float(b.width() + b.height());
        if (side < 10) continue;
        int inner = 0;
        for (const Rect16& o : boxes) {
            const float os = 0.5f * float(o.width() + o.height());
            const Point16 cb = b.center(), co = o.center();
            if (os < 0.9f * side && os > 0.2f * side && std::hypot(float(cb.x - co.x), float(cb.y - co.y)) < 0.15f * side)
                ++inner;
        }
        if (inner >= 2) out.push_back(b);
    }
    return out;
}

// Confirms finder-pattern outlines in the binarised photograph, one window
// per proposed pattern. Returns {proposals, confirmations}.
std::pair<int, int> confirmedOutlines(const testsupport::GrayImage& img) {
    std::vector<uint8_t> bin = testsupport::binarisedPixels(img);
    qor::matrix<uint8_t> frame(img.height, img.width, bin.data());
    const std::vector<Rect16> windows = nestedBoxes(frame);
    ContourAnalyzer analyzer;
    analyzer.reset();
    for (const Rect16& b : windows) {
        const float side = 0.5f * float(b.width() + b.height());
        const Point16 c = b.center();
        analyzer.evaluateWindow(frame, float(c.x) + 0.5f, float(c.y) + 0.5f, side, 0.21428572f * side);
    }
    return {int(windows.size()), analyzer.foundCount};
}


// The module grid of a QR symbol made by qrencode (dark = true).
std::vector<std::vector<bool>> qrModules(const std::string& text) {
    std::string out;
    std::vector<std::vector<bool>> grid;
    if (testsupport::runCommand("qrencode -t ASCII -m 0 -o - " + testsupport::shellQuote(text), &out) != 0) return grid;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::vector<bool> row;
        for (size_t i = 0; i + 1 < line.size() + 1; i += 2) row.push_back(line[i] == '#');
        grid.push_back(row);
    }
    return grid;
}

// A camera-like view of the symbol: a module point (u, v, 1) maps to the
// pixel through H (row vectors); paper with an illumination gradient, a
// darker background, noise and a 3 x 3 blur.
testsupport::GrayImage render(const std::vector<std::vector<bool>>& grid, const Matrix3x3& H, std::mt19937& rng) {
    const int n = int(grid.size());
    testsupport::GrayImage img;
    img.width = 400;
    img.height = 400;
    img.pixels.assign(size_t(img.width) * img.height, 0);
    const Matrix3x3 inv = inverse3x3(H);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    std::vector<float> raw(img.pixels.size());
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const Vector3f m = transformPoint(Vector3f{x + 0.5f, y + 0.5f, 1.0f}, inv);
            const float u = m.x / m.z, v = m.y / m.z;
            float value = 70.0f;  // background
            if (u >= -4 && v >= -4 && u < n + 4 && v < n + 4) {
                const int mu = int(std::floor(u)), mv = int(std::floor(v));
                const bool dark = mu >= 0 && mv >= 0 && mu < n && mv < n && grid[size_t(mv)][size_t(mu)];
                const float light = 150.0f + 0.2f * x;  // brighter to the right
                value = dark ? 0.3f * light : light;
            }
            raw[size_t(y) * img.width + x] = value + noise(rng);
        }
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            float sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += raw[size_t(std::clamp(y + dy, 0, img.height - 1)) * img.width + std::clamp(x + dx, 0, img.width - 1)];
            img.at(x, y) = uint8_t(std::clamp(sum / 9.0f, 0.0f, 255.0f));
        }
    return img;
}

Point2f mapModule(const Matrix3x3& H, float u, float v) {
    const Vector3f p = transformPoint(Vector3f{u, v, 1.0f}, H);
    return {p.x / p.z, p.y / p.z};
}

}  // namespace

TEST(FinderOutline, GeneratedSymbolsInPerspectiveShowAllThreePatterns) {
    if (!testsupport::requireTool("qrencode")) return;
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u01(0.0f, 1.0f);
    const char* texts[] = {"hello world", "https://example.com/a/b?c=1", "0123456789012345678901234567890123"};
    int views = 0, allThree = 0;
    for (const char* text : texts) {
        const std::vector<std::vector<bool>> grid = qrModules(text);
        ASSERT_GE(grid.size(), 21u);
        const float n = float(grid.size());
        for (int k = 0; k < 8; ++k) {
            // Scale, rotation about the symbol's centre, a mild perspective, placement.
            const float scale = (5.0f + 2.0f * u01(rng)) * 25.0f / n, angle = 6.2831853f * u01(rng);
            Matrix3x3 H = perspectiveMatrix3x3(-n / 2, -n / 2, 0.0f);  // centre the symbol
            Matrix3x3 S(scale, 0, 0, 0, scale, 0, 0, 0, 1);
            Matrix3x3 R = rotationMatrixDegrees(angle * 57.29578f, 0, 0, 1);
            Matrix3x3 P(1, 0, 0.0008f * (u01(rng) - 0.5f), 0, 1, 0.0008f * (u01(rng) - 0.5f), 200, 200, 1);
            H = H * S * R * P;
            const testsupport::GrayImage img = render(grid, H, rng);
            std::vector<uint8_t> bin = testsupport::binarisedPixels(img);
            qor::matrix<uint8_t> frame(img.height, img.width, bin.data());
            // One fresh frame per window, as the pattern layout check evaluates
            // a single pattern: windows of neighbouring patterns may overlap.
            ContourAnalyzer analyzer;
            const float centres[3][2] = {{3.5f, 3.5f}, {n - 3.5f, 3.5f}, {3.5f, n - 3.5f}};
            int found = 0;
            for (const auto& c : centres) {
                const Point2f p = mapModule(H, c[0], c[1]);
                const float side = 0.5f * (hypot2(mapModule(H, c[0] + 3.5f, c[1]) - mapModule(H, c[0] - 3.5f, c[1])) +
                                           hypot2(mapModule(H, c[0], c[1] + 3.5f) - mapModule(H, c[0], c[1] - 3.5f)));
                analyzer.reset();
                const float area = analyzer.evaluateWindow(frame, p.x, p.y, side, 0.21428572f * side);
                if (area > 1e-6f) {
                    ++found;
                    // The outline is the 7 x 7 pattern's: its area about side squared.
                    EXPECT_NEAR(area, side * side, 0.35f * side * side) << text << " view " << k;
                }
            }
            ++views;
            if (found == 3) ++allThree;
        }
    }
    // A pattern turned near 45 degrees can keep a blunt corner as a fifth
    // vertex and is then not a quadrilateral; nearly all views pass.
    EXPECT_GE(allThree * 5, views * 4) << allThree << " of " << views;
}

TEST(FinderOutlineReal, QrPhotographsShowThreeNestedOutlines) {
    QUEL_REQUIRE_REAL_DATA();
    const std::vector<testsupport::RealSample> samples = testsupport::realSamples("qrcode-");
    ASSERT_FALSE(samples.empty());
    int images = 0, withThree = 0, proposed = 0, confirmed = 0;
    for (size_t i = 0; i < samples.size(); i += 2) {
        testsupport::GrayImage img;
        ASSERT_TRUE(testsupport::readPnm(samples[i].image, img)) << samples[i].image;
        if (img.width > 1600 || img.height > 1600) continue;
        ++images;
        const std::pair<int, int> r = confirmedOutlines(img);
        if (r.second >= 3) ++withThree;
        proposed += r.first;
        confirmed += r.second;
        ASSERT_LE(r.second, ContourAnalyzer::kMaxQuads);
    }
    std::printf("finder outlines: %d of %d proposed confirmed; %d of %d photographs with three or more\n", confirmed,
                proposed, withThree, images);
    ASSERT_GT(images, 20);
    EXPECT_GE(withThree * 2, images);        // at least half of the photographs
    EXPECT_GE(confirmed * 4, proposed * 3);  // at least three in four proposed patterns
}
