/*
 * Renders synthetic camera clips of printed codes, runs a recognizer over them and scores what it
 * reports. clip() finds a plan by name, has makeClip draw the frames and caches the result. For
 * each frame one camera pose serves twice: rays through it colour the picture, which is then
 * degraded, and the code's corners projected through it become the true outline. runClip feeds the
 * frames in order to one recognizer and converts its outlines to pixels, which judge and Tally
 * compare with the stored corners. Rendering and conversion must use the same focal length, or the
 * measured errors would come from the harness itself.
 */
#include "tracking_clips.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <chrono>
#include <random>

#include "detection/frame_synth.h"
#include "support/synth_drawing.h"
#include "BarcodeRecognizer.h"
#include "Localizer.h"
#include "SubProcessor.h"
#include "qor/ThreadPool.h"
#include "quel_barcode.h"
#include "tracking_scene.h"

namespace trackclips {

namespace {

// zint symbologies.
constexpr int kQr = 58, kDataMatrix = 71, kEan13 = 13, kCode128 = 20;

struct Vec3 {
    double x, y, z;
};

// One code on the desk: its symbol, the world place of its module-grid
// origin (world units: modules of the clip's first code) and the frames it
// is on the desk from.
struct PlacedCode {
    detsynth::Symbol symbol;
    // Differs from symbol.rows for linear codes, which have a single row of modules however tall
    // the bars are drawn.
    double rows = 0;      // drawn height in modules (linear codes: the bar height)
    double margin = 4;    // the card around the symbol, modules
    double originX = 0, originY = 0;
    double slide = 0;     // world units a frame along -x, from `from` on
    int32_t from = 0;
    bool linear = false;
    // Holds still up to frame `from`, then moves left: origin 80, slide 6 and from 34 give 68 at
    // frame 36.
    double x0(int32_t k) const { return originX - slide * std::max(0, k - from); }
    bool present(int32_t k) const { return k >= from; }
};

// The camera of frame k: rotation R (world to camera), centre C, focal over width.
struct Camera {
    // Row-major. The third row is the viewing direction in world axes; lookAt steps back along it
    // to place the camera.
    double R[9];
    Vec3 C;
    double f;
    // The desk is the plane Z = 0, hence dz = -C.z. Both axes scale by f * kWidth, which makes the
    // pixels square. The point must lie in front of the camera (zc > 0).
    void toPixel(double X, double Y, double& u, double& v) const {
        const double dx = X - C.x, dy = Y - C.y, dz = -C.z;
        const double xc = R[0] * dx + R[1] * dy + R[2] * dz;
        const double yc = R[3] * dx + R[4] * dy + R[5] * dz;
        const double zc = R[6] * dx + R[7] * dy + R[8] * dz;
        u = f * kWidth * xc / zc + kWidth / 2.0;
        v = f * kWidth * yc / zc + kHeight / 2.0;
    }
    // The desk point seen at continuous image coordinates (u, v).
    bool toDesk(double u, double v, double& X, double& Y) const {
        const double a = (u - kWidth / 2.0) / (f * kWidth), b = (v - kHeight / 2.0) / (f * kWidth);
        // World direction R^T (a, b, 1).
        const double wx = R[0] * a + R[3] * b + R[6], wy = R[1] * a + R[4] * b + R[7], wz = R[2] * a + R[5] * b + R[8];
        // The camera sits at negative Z, so only a ray with a positive Z part meets the desk; a
        // level ray would divide by zero and a rising one would hit behind the camera.
        if (!(wz > 1e-9)) return false;
        const double t = -C.z / wz;
        X = C.x + t * wx;
        Y = C.y + t * wy;
        return true;
    }
};

// `out` must not be one of the inputs, because its entries are written while the inputs are still
// being read.
void multiply(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

// The camera looking at desk point (lx, ly) from distance d, turned by roll
// about its axis and tilted by tx, ty.
Camera lookAt(double lx, double ly, double d, double roll, double tx, double ty, double f) {
    const double cr = std::cos(roll), sr = std::sin(roll), cx = std::cos(tx), sx = std::sin(tx);
    const double cy = std::cos(ty), sy = std::sin(ty);
    const double Rz[9] = {cr, -sr, 0, sr, cr, 0, 0, 0, 1};
    const double Rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
    const double Ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    double a[9];
    Camera cam;
    // Roll is the last rotation applied, so it turns the picture about the image centre without
    // changing the viewing direction.
    multiply(Rz, Rx, a);
    multiply(a, Ry, cam.R);
    // C = L - d R^T e3.
    cam.C = {lx - d * cam.R[6], ly - d * cam.R[7], -d * cam.R[8]};
    cam.f = f;
    return cam;
}

// One row of the clip table. Rows are filled by position, so a new optional field belongs at the
// end with a default, like coveredFrom.
struct ClipPlan {
    const char* name;
    int symbology;
    const char* options;
    const char* text;
    float fieldOfView;
    float modulePixels;  // at the mean distance
    bool secondCode;     // else the code slides partly out at the end
    int32_t coveredFrom = -1;  // a hand covers the whole code on this frame and the two after it
};

// The names are keys: the tests ask for "qr-50-covered" by name and pick the DataMatrix clips by
// the prefix "datamatrix", so renaming a row affects them.
const std::vector<ClipPlan>& plans() {
    static const std::vector<ClipPlan> list = {
        {"qr-60-second", kQr, "--vers=2", "QUEL TRACKS THIS CODE", 60.0f, 6.5f, true},
        {"qr-40-slide", kQr, "--vers=3", "https://example.org/quel/tracking", 40.0f, 5.5f, false},
        {"qr-75-second", kQr, "--vers=2", "WIDE VIEW, SAME CODE", 75.0f, 6.5f, true},
        {"ean13-60-slide", kEan13, "", "4006381333931", 60.0f, 2.6f, false},
        {"code128-50-slide", kCode128, "", "Track-128", 50.0f, 2.6f, false},
        {"datamatrix-60-second", kDataMatrix, "--vers=6", "DataMatrix follows", 60.0f, 7.5f, true},
        {"datamatrix-45-slide", kDataMatrix, "--vers=5", "DM 45 slide", 45.0f, 8.0f, false},
        {"qr-50-covered", kQr, "--vers=2", "COVERED, THEN BACK", 50.0f, 6.0f, false, 3},
    };
    return list;
}

// Where frame k puts the first code's centre (pixels from the image centre,
// before turning), and the camera's motion.
void pathAt(int32_t k, bool secondCode, double& ox, double& oy, double& roll, double& tx, double& ty,
            double& scale) {
    roll = 0.5 * std::sin(k / 13.0);
    // The tilt peaks at frame 21 with 0.70 rad, about 40 degrees, and has faded to about 0.013 rad
    // by frame 28, before the pan back.
    tx = 0.70 * std::exp(-std::pow((k - 21) / 3.5, 2.0));
    ty = 0.25 * std::sin(k / 8.0);
    // Distance factor within 0.82 to 1.18: a module of 6.5 px at the mean distance is drawn
    // between about 7.9 and 5.5 px.
    scale = 1.0 + 0.18 * std::sin(k / 6.0);
    oy = 30.0 * std::sin(k / 11.0);
    const double settle = secondCode ? -90.0 : -190.0;
    // The pieces below meet at their shared frames: about -29 at frame 23, 560 at 27, 580 at 29
    // and `settle` at 33. Changing one end means changing the start of the next piece, or the code
    // jumps.
    if (k <= 23) {
        ox = 60.0 * std::sin(k / 7.0) - 20.0;
    } else if (k <= 27) {
        // A quick pan: the code leaves to the right.
        const double start = 60.0 * std::sin(23 / 7.0) - 20.0;
        // Four steps of about 147 px. Half the frame is 320 px, so a centre at 560 lies 240 px
        // past the right edge.
        ox = start + (560.0 - start) * (k - 23) / 4.0;
    } else if (k <= 29) {
        ox = 560.0 + 10.0 * (k - 27);
    } else if (k <= 33) {
        ox = 580.0 + (settle - 580.0) * (k - 29) / 4.0;
    } else {
        // A sliding code ends at -190 - 12 * 6 = -262 on frame 39, which leaves 58 px to the left
        // edge before turning, so a code wider than about 116 px is cut.
        ox = settle - (secondCode ? 2.0 : 12.0) * (k - 33);
    }
}

// The look of frame k.
const char* lookAt(int32_t k, int32_t coveredFrom) {
    // Tested first, so a hand wins over the other looks; a start of 3 covers frames 3, 4 and 5.
    // degrade compares these same strings, so both places must change together.
    if (coveredFrom >= 0 && k >= coveredFrom && k < coveredFrom + 3) return "covered";
    if (k >= 8 && k <= 10) return "motion blur";
    if (k >= 11 && k <= 12) return "defocus";
    if (k >= 13 && k <= 14) return "low light";
    if (k >= 15 && k <= 16) return "glare";
    if (k >= 17 && k <= 19) return "finger";
    // Frames 28 and 29 are left out: the code is beyond the edge there and moves only 10 px a
    // frame.
    if ((k >= 24 && k <= 27) || (k >= 30 && k <= 33)) return "pan";
    return "clean";
}

float deskValue(const trackscene::ValueNoise& noise, double X, double Y) {
    // Sampled by world position, so the texture stays fixed to the desk while the camera moves.
    const float n = noise(float(X * 5.0), float(Y * 5.0));
    // The clamp keeps the desk darker than the card's 218 and lighter than the dark modules' 30.
    return std::min(200.0f, std::max(40.0f, 115.0f + 0.45f * (n - 130.0f)));
}

// The desk's value at world (X, Y) in frame k: the codes' cards over the desk.
float sceneValue(const std::vector<PlacedCode>& codes, const trackscene::ValueNoise& noise, int32_t k, double X,
                 double Y) {
    // Runs backwards so that a later code lies on top where two cards overlap.
    for (size_t i = codes.size(); i-- > 0;) {
        const PlacedCode& c = codes[i];
        if (!c.present(k)) continue;
        const double u = X - c.x0(k), v = Y - c.originY;
        const double m = c.margin;
        if (u < -m || v < -m || u >= c.symbol.cols + m || v >= c.rows + m) continue;
        if (u < 0 || v < 0 || u >= c.symbol.cols || v >= c.rows) return 218.0f;
        // Truncation equals floor here, since negative u and v have already returned. A linear
        // symbol has only row 0, which is repeated over the whole bar height.
        const int col = int(u), row = c.linear ? 0 : int(v);
        return c.symbol.isDark(row, col) ? 30.0f : 218.0f;
    }
    return deskValue(noise, X, Y);
}

// Module-grid point (u, v) of code c at frame k, in continuous pixels.
void gridToPixel(const Camera& cam, const PlacedCode& c, int32_t k, double u, double v, double& x, double& y) {
    cam.toPixel(c.x0(k) + u, c.originY + v, x, y);
}

// A code not yet on the desk gets the default place: its inView of 0 makes judge call a report of
// it out of view, and the entry keeps the frame's codes in step with the clip's texts.
TruePlace truePlace(const Camera& cam, const PlacedCode& c, int32_t k) {
    TruePlace p;
    if (!c.present(k)) return p;
    const double cu[4] = {0, double(c.symbol.cols), double(c.symbol.cols), 0}, cv[4] = {0, 0, c.rows, c.rows};
    double perimeter = 0;
    for (int i = 0; i < 4; ++i) {
        double x, y;
        gridToPixel(cam, c, k, cu[i], cv[i], x, y);
        p.x[i] = float(x);
        p.y[i] = float(y);
    }
    // Summed to average the module size over all four sides, which differ under tilt: a 25 x 25
    // symbol with sides of 150 px gives 600 / 100 = 6 px.
    for (int i = 0; i < 4; ++i) perimeter += std::hypot(p.x[(i + 1) % 4] - p.x[i], p.y[(i + 1) % 4] - p.y[i]);
    // Linear codes: the module is along the bars' width (sides 0 and 2).
    p.modulePixels = c.linear ? float((std::hypot(p.x[1] - p.x[0], p.y[1] - p.y[0]) +
                                       std::hypot(p.x[2] - p.x[3], p.y[2] - p.y[3])) /
                                      (2.0 * c.symbol.cols))
                              : float(perimeter / (2.0 * (c.symbol.cols + c.rows)));
    int inside = 0;
    for (int a = 0; a <= 10; ++a)
        for (int b = 0; b <= 10; ++b) {
            double x, y;
            gridToPixel(cam, c, k, c.symbol.cols * a / 10.0, c.rows * b / 10.0, x, y);
            inside += x >= 0 && y >= 0 && x < kWidth && y < kHeight;
        }
    // The grid has 11 x 11 points, edges included. A single point inside gives about 0.008, which
    // judge still counts as in view.
    p.inView = float(inside) / 121.0f;
    return p;
}

void boxBlurRows(std::vector<float>& img, int length) {
    if (length < 2) return;
    // Collected in a separate row, because later windows still need the unblurred pixels.
    std::vector<float> row(static_cast<size_t>(kWidth));
    for (int y = 0; y < kHeight; ++y) {
        float* p = &img[size_t(y) * kWidth];
        for (int x = 0; x < kWidth; ++x) {
            float sum = 0;
            // Beyond the borders the edge pixel repeats. A length of 7 reads x - 3 to x + 3.
            for (int i = 0; i < length; ++i) sum += p[std::min(kWidth - 1, std::max(0, x + i - length / 2))];
            row[size_t(x)] = sum / float(length);
        }
        std::copy(row.begin(), row.end(), p);
    }
}

// The degradations of a frame, then the camera's own blur and noise.
std::vector<uint8_t> degrade(std::vector<float> img, const char* look, const TruePlace& code, double panSpeed,
                             unsigned seed) {
    const std::string l = look;
    float noiseLevel = 3.0f;
    double cx = 0, cy = 0, size = 0;
    for (int i = 0; i < 4; ++i) cx += code.x[i] / 4.0, cy += code.y[i] / 4.0;
    // The diagonal over root two is the side of a square code, 150 px for 25 modules of 6 px. The
    // shapes below scale with it.
    size = std::hypot(code.x[2] - code.x[0], code.y[2] - code.y[0]) / std::sqrt(2.0);
    if (l == "motion blur") boxBlurRows(img, 7);
    // Both pans move the code over 140 px a frame, so 0.1 * 147 = 14.7 is already held at the cap
    // of 14; a slower pan would blur less.
    if (l == "pan") boxBlurRows(img, int(std::min(14.0, 0.1 * panSpeed)));
    if (l == "defocus") synthdraw::gaussianBlur(img, kWidth, kHeight, 2.0f);
    if (l == "low light") {
        // Contrast drops to 40 %: 218 becomes about 107 and 30 becomes 32, while the noise
        // doubles.
        for (float& v : img) v = 20.0f + 0.4f * v;
        noiseLevel = 6.0f;
    }
    if (l == "glare" || l == "finger" || l == "covered") {
        // Glare: a bright spot on a third of the code; finger: a dark rounded
        // shape over one side of it.
        const double gx = cx + 0.25 * size, gy = cy - 0.2 * size;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float& v = img[size_t(y) * kWidth + x];
                if (l == "glare") {
                    // Squared distance in units of the spot's spread. At the centre even a dark 30
                    // saturates at 255; one spread out it becomes about 169.
                    const double r2 = (std::pow(x - gx, 2.0) + std::pow(y - gy, 2.0)) / std::pow(0.22 * size, 2.0);
                    v = std::min(255.0f, v + float(230.0 * std::exp(-r2 / 2.0)));
                } else if (l == "covered") {
                    // A hand over the whole code and its card.
                    const double fx = (x - cx) / (1.1 * size), fy = (y - cy) / (1.3 * size);
                    if (fx * fx + fy * fy < 1.0) v = float(150.0 - 30.0 * fx + 10.0 * fy);
                } else {
                    // Spans 0.85 to 0.25 sizes left of the centre. An upright code begins 0.5
                    // sizes left, so about its left quarter is hidden at the widest point.
                    const double fx = (x - (cx - 0.55 * size)) / (0.3 * size), fy = (y - (cy + 0.1 * size)) / (1.2 * size);
                    if (fx * fx + fy * fy < 1.0) v = float(150.0 - 40.0 * fx);
                }
            }
    }
    // Done before the noise is added, so the noise stays independent from pixel to pixel.
    synthdraw::gaussianBlur(img, kWidth, kHeight, 0.6f);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, noiseLevel);
    std::vector<uint8_t> out(img.size());
    // Clamped before the conversion, since a value outside 0 to 255 would wrap around in uint8_t.
    for (size_t i = 0; i < img.size(); ++i) out[i] = uint8_t(std::lround(std::min(255.0f, std::max(0.0f, img[i] + noise(rng)))));
    return out;
}

// On false `out` may be partly filled; clip() then discards it.
bool makeClip(const ClipPlan& plan, Clip& out) {
    PlacedCode first;
    if (!detsynth::zintSymbol(plan.symbology, plan.options, plan.text, first.symbol)) return false;
    first.linear = first.symbol.rows == 1;
    first.rows = first.linear ? std::round(first.symbol.cols * 0.45) : first.symbol.rows;
    first.margin = first.linear ? 10 : 4;
    // Puts the first code's centre at world (0, 0), which the camera placement in the frame loop
    // relies on.
    first.originX = -first.symbol.cols / 2.0;
    first.originY = -first.rows / 2.0;
    std::vector<PlacedCode> codes = {first};
    out.name = plan.name;
    out.fieldOfView = plan.fieldOfView;
    out.texts = {plan.text};
    out.twoDimensional = {!first.linear};

    const double f = 0.5 / std::tan(plan.fieldOfView * M_PI / 360.0);
    // The distance at which one module spans modulePixels: at 60 degrees f * kWidth is about 554
    // px, so 6.5 px a module needs about 85 modules.
    const double d0 = f * kWidth / plan.modulePixels;
    if (plan.secondCode) {
        PlacedCode second;
        const std::string text = plan.symbology == kQr ? "SECOND CODE" : "second DM";
        // `linear` stays false and every symbology but QR gets the DataMatrix option, so only 2-D
        // plans may ask for a second code. Its text must differ from the first, because judge
        // takes the first match.
        if (!detsynth::zintSymbol(plan.symbology, plan.symbology == kQr ? "--vers=1" : "--vers=4", text, second.symbol))
            return false;
        second.rows = second.symbol.rows;
        // Enters from the right edge at frame 34 and slides to rest beside the first.
        second.from = 34;
        second.slide = 40.0 / plan.modulePixels;
        second.originY = -second.rows / 2.0;
        // The 90 offsets pathAt's settling place of -90, so at the mean distance the code starts
        // about 430 px right of the image centre, past the 320 px half width.
        second.originX = (430.0 + 90.0) / plan.modulePixels;
        codes.push_back(second);
        out.texts.push_back(text);
        out.twoDimensional.push_back(true);
    }

    const trackscene::ValueNoise noise;
    double previousOx = 0;
    for (int32_t k = 0; k < kFrames; ++k) {
        double ox, oy, roll, tx, ty, scale;
        pathAt(k, plan.secondCode, ox, oy, roll, tx, ty, scale);
        const double d = d0 * scale, p = f * kWidth / d;
        // The desk point at the image centre puts the code's centre at (ox, oy).
        const double cr = std::cos(roll), sr = std::sin(roll);
        // The wanted offset is turned back by the roll, divided by the pixels per module and
        // negated: to show the code 100 px to the right at 5 px a module, look 20 modules left of
        // it. Tilt is not allowed for, which shifts the picture but not the truth, as truePlace
        // projects the real camera.
        const Camera cam = lookAt(-(cr * ox + sr * oy) / p, -(-sr * ox + cr * oy) / p, d, roll, tx, ty, f);
        std::vector<float> img = trackscene::supersampled([&](float u, float v) {
            double X, Y;
            return cam.toDesk(u, v, X, Y) ? sceneValue(codes, noise, k, X, Y) : 0.0f;
        });
        ClipFrame frame;
        for (const PlacedCode& c : codes) frame.codes.push_back(truePlace(cam, c, k));
        frame.look = lookAt(k, plan.coveredFrom);
        // A covered code is out of view.
        if (std::string(frame.look) == "covered") frame.codes[0].inView = 0.0f;
        // A covered code loses only its inView; its corners stay, and degrade places the hand by
        // them. The seed depends on frame and symbology alone, so rendering again repeats the
        // noise.
        frame.pixels = degrade(std::move(img), frame.look, frame.codes[0], std::fabs(ox - previousOx),
                               unsigned(1000 + 37 * k + plan.symbology));
        previousOx = ox;
        out.frames.push_back(std::move(frame));
    }
    return true;
}

}  // namespace

const std::vector<std::string>& clipNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const ClipPlan& s : plans()) n.push_back(s.name);
        return n;
    }();
    return names;
}

// The cache owns the clip and the pointer stays valid for later calls. An unknown name or a failed
// render gives null, and a failure is not stored, so the next call tries again.
const Clip* clip(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Clip>> made;
    auto found = made.find(name);
    if (found != made.end()) return found->second.get();
    for (const ClipPlan& s : plans()) {
        if (name != s.name) continue;
        std::unique_ptr<Clip> c(new Clip);
        if (!makeClip(s, *c)) return nullptr;
        return made.emplace(name, std::move(c)).first->second.get();
    }
    return nullptr;
}

ClipRun runClip(const Clip& clip, int32_t mode, int threads) {
    ClipRun run;
    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(mode, 35);
    if (r == nullptr) return run;
    // The pool is shared through instance(), so the count is set to 0 again at the end for
    // whatever runs next.
    ThreadPool::instance().setThreadCount(threads);
    quel_vision_barcode_recognizer_set_image_size(r, kWidth, kHeight);
    quel_vision_barcode_recognizer_set_horiz_fov(r, clip.fieldOfView);
    // The same focal length the clip was drawn with: at 60 degrees a corner at 0.1 lands at 0.1 *
    // 554 + 320, about 375 px.
    const float focal = float(0.5 / std::tan(clip.fieldOfView * M_PI / 360.0)) * kWidth;
    // Goes behind the C interface, which is not asked for the state. It is fetched once, so it
    // must stay the selected one for the whole run.
    const SubProcessor* chain = static_cast<BarcodeRecognizer*>(r)->localizer->selectedSubProcessor();
    for (const ClipFrame& frame : clip.frames) {
        const auto start = std::chrono::steady_clock::now();
        quel_vision_barcode_recognizer_process(r, frame.pixels.data());
        // Only the process call is timed; reading the reports out comes after.
        run.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        run.states.push_back(chain ? char(chain->previousState) : '?');
        std::vector<Report> reports;
        for (int32_t i = 0, n = quel_vision_barcode_recognizer_get_recognized_object_count(r); i < n; ++i) {
            Report report;
            const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(r, i);
            report.text = text ? text : "";
            float corners[8];
            // Zero means success. Otherwise `corners` is unset, and the loop condition keeps it
            // from being read.
            report.hasOutline = quel_vision_barcode_recognizer_get_recognized_object_rectangle(r, i, corners) == 0;
            // Camera-plane units: times the focal length in pixels, from the
            // image centre.
            for (int c = 0; c < 4 && report.hasOutline; ++c) {
                report.x[c] = corners[2 * c] * focal + kWidth / 2.0f;
                report.y[c] = corners[2 * c + 1] * focal + kHeight / 2.0f;
            }
            reports.push_back(report);
        }
        run.reports.push_back(std::move(reports));
    }
    quel_vision_barcode_recognizer_release(r);
    ThreadPool::instance().setThreadCount(0);
    return run;
}

void Tally::add(const Clip& clip, const ClipRun& run) {
    for (size_t k = 0; k < run.reports.size(); ++k)
        for (const Report& report : run.reports[k]) {
            // Each report raises exactly one of rightText, outOfView, offCode and otherText;
            // withinModule is a subset of rightText.
            const Judged j = judge(clip, int32_t(k), report);
            rightText += j.rightText;
            withinModule += j.rightText && j.errorModules <= 1.0f;
            outOfView += j.outOfView;
            offCode += j.offCode;
            otherText += j.code < 0;
        }
    ms.insert(ms.end(), run.ms.begin(), run.ms.end());
}

double Tally::quantileMs(double q) const {
    if (ms.empty()) return 0.0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    // With 40 times, q = 0.5 picks index 20; q = 1 would give 40 and is held at 39.
    return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
}

bool Report::operator==(const Report& o) const {
    // Floats are compared exactly, so the pool-size test accepts no rounding difference.
    return text == o.text && hasOutline == o.hasOutline && std::equal(x, x + 4, o.x) && std::equal(y, y + 4, o.y);
}

float outlineErrorModules(const TruePlace& place, const Report& report) {
    // 1e9 stands for "no measurable error" and fails every bound; the negated test also catches a
    // NaN module size.
    if (!report.hasOutline || !(place.modulePixels > 0)) return 1e9f;
    float worst = 0;
    for (int j = 0; j < 4; ++j) {
        float nearest = 1e9f;
        // Matching to the nearest corner makes the result independent of the order in which
        // corners are reported. Distances of 2, 3, 5 and 12 px at 6 px a module give 2 modules.
        for (int i = 0; i < 4; ++i) nearest = std::min(nearest, std::hypot(report.x[j] - place.x[i], report.y[j] - place.y[i]));
        worst = std::max(worst, nearest);
    }
    return worst / place.modulePixels;
}

Judged judge(const Clip& clip, int32_t frame, const Report& report) {
    Judged j;
    for (size_t c = 0; c < clip.texts.size() && j.code < 0; ++c)
        if (clip.texts[c] == report.text) j.code = int32_t(c);
    if (j.code < 0) return j;
    // `frame` must be a valid index into the clip, and every frame holds one place per clip text.
    const TruePlace& place = clip.frames[size_t(frame)].codes[size_t(j.code)];
    if (place.inView <= 0.0f) {
        j.outOfView = true;
        return j;
    }
    // On the code: the outline's centre within a quarter of the code's
    // shorter side of the true centre.
    float cx = 0, cy = 0, tx = 0, ty = 0, shorter = 1e9f;
    for (int i = 0; i < 4; ++i) {
        cx += report.x[i] / 4, cy += report.y[i] / 4, tx += place.x[i] / 4, ty += place.y[i] / 4;
        shorter = std::min(shorter, std::hypot(place.x[(i + 1) % 4] - place.x[i], place.y[(i + 1) % 4] - place.y[i]));
    }
    j.errorModules = outlineErrorModules(place, report);
    // A report without an outline counts as right by its text alone, though its error stays 1e9.
    // For an upright code with 150 px sides the centre may be off by 37.5 px.
    j.rightText = !report.hasOutline || std::hypot(cx - tx, cy - ty) <= 0.25f * shorter;
    j.offCode = !j.rightText;
    return j;
}

}  // namespace trackclips
