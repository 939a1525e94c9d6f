#include "BarcodeLocalizingMap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "BarcodeDescriptor.h"
#include "BarcodeDetector.h"
#include "BarcodeSymbol.h"
#include "CodeAlignment.h"
#include "DataMatrixDecoder.h"
#include "DataMatrixSymbolAttributes.h"
#include "QRDecoder.h"
#include "TrackedTarget.h"
#include "qor/Logger.h"

namespace {

constexpr int32_t kModelSide = 128;
constexpr int32_t kCorners = 4;
// The sub-processor refuses a pose whose normal's view-axis component is below this.
constexpr float kEdgeOn = 0.4f;

}  // namespace

// The model point (x, y, 1) maps to the camera point x c0 + y c1 + (c2 + t);
// each corner ray is met on that plane.
bool planeCorners(const Matrix4x4& pose, const float measured[8], float out[8]) {
    const float* e = pose.m;
    // Columns of the plane's map (x, y, 1) -> camera point.
    const double a[9] = {e[0], e[4], double(e[8]) + e[12],  //
                         e[1], e[5], double(e[9]) + e[13],  //
                         e[2], e[6], double(e[10]) + e[14]};
    const double inv[9] = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                           a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                           a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
    const double det = a[0] * inv[0] + a[1] * inv[3] + a[2] * inv[6];
    if (!(std::fabs(det) > 1e-12)) return false;
    const int order[kCorners] = {1, 2, 3, 0};
    for (int k = 0; k < kCorners; ++k) {
        const double u = measured[2 * order[k]], v = measured[2 * order[k] + 1];
        const double x = inv[0] * u + inv[1] * v + inv[2];
        const double y = inv[3] * u + inv[4] * v + inv[5];
        const double w = inv[6] * u + inv[7] * v + inv[8];
        // The ray must meet the plane in front of the camera (w > 0 with the
        // adjugate's sign fixed by det).
        if (!(w / det > 1e-9) || !std::isfinite(x / w) || !std::isfinite(y / w)) return false;
        out[2 * k] = float(x / w);
        out[2 * k + 1] = float(y / w);
    }
    return true;
}

namespace {

// The model point of detector corner k (0 to 3) for the aspect, on the model's plane Z = 1.
void modelCorner(int k, double aspect, double& x, double& y) {
    const double unit[kCorners][2] = {{0.0, 1.0}, {0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}};
    x = unit[k][0] - 0.5;
    y = (unit[k][1] - 0.5) * aspect;
}

// The camera-plane residuals of the four measured corners under the pose
// (rotation r row-major, translation t of the model plane Z = 1) and aspect.
void cornerResiduals(const double r[9], const double t[3], double aspect, const float measured[8], double res[8]) {
    for (int k = 0; k < kCorners; ++k) {
        double x, y;
        modelCorner(k, aspect, x, y);
        const double X = r[0] * x + r[1] * y + r[2] + t[0];
        const double Y = r[3] * x + r[4] * y + r[5] + t[1];
        const double Z = r[6] * x + r[7] * y + r[8] + t[2];
        const double z = Z > 1e-9 ? Z : 1e-9;
        res[2 * k] = X / z - measured[2 * k];
        res[2 * k + 1] = Y / z - measured[2 * k + 1];
    }
}

double worstResidual(const double res[8]) {
    double worst = 0.0;
    for (int k = 0; k < kCorners; ++k) worst = std::max(worst, std::hypot(res[2 * k], res[2 * k + 1]));
    return worst;
}

// The rotation r turned by the small rotation vector w (applied on the camera side).
void turn(const double r[9], const double w[3], double out[9]) {
    const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double d[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (angle > 1e-15) {
        const double kx = w[0] / angle, ky = w[1] / angle, kz = w[2] / angle;
        const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
        const double m[9] = {c + kx * kx * v,      kx * ky * v - kz * s, kx * kz * v + ky * s,
                             ky * kx * v + kz * s, c + ky * ky * v,      ky * kz * v - kx * s,
                             kz * kx * v - ky * s, kz * ky * v + kx * s, c + kz * kz * v};
        std::copy(m, m + 9, d);
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[3 * i + j] = d[3 * i] * r[j] + d[3 * i + 1] * r[3 + j] + d[3 * i + 2] * r[6 + j];
}

// A starting pose from the four corners alone: the plane's homography onto
// the measured corners, its first two columns made orthonormal. False when the
// corners give no usable homography.
bool poseFromHomography(const float measured[8], double aspect, double r[9], double t[3]) {
    // The unit square's corners (0, 0), (1, 0), (1, 1), (0, 1) onto detector corners 2, 3, 4, 1.
    const double x[4] = {measured[2], measured[4], measured[6], measured[0]};
    const double y[4] = {measured[3], measured[5], measured[7], measured[1]};
    const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], sx = x[0] - x[1] + x[2] - x[3];
    const double dy1 = y[1] - y[2], dy2 = y[3] - y[2], sy = y[0] - y[1] + y[2] - y[3];
    const double den = dx1 * dy2 - dx2 * dy1;
    if (!(std::fabs(den) > 1e-15) || !(aspect > 0.0)) return false;
    const double g = (sx * dy2 - dx2 * sy) / den, k = (dx1 * sy - sx * dy1) / den;
    const double u[9] = {x[1] - x[0] + g * x[1], x[3] - x[0] + k * x[3], x[0],
                         y[1] - y[0] + g * y[1], y[3] - y[0] + k * y[3], y[0],
                         g,                      k,                      1.0};
    // Plane (x, y) -> unit square (x + 0.5, y / aspect + 0.5).
    double h1[3], h2[3], h3[3];
    for (int i = 0; i < 3; ++i) {
        h1[i] = u[3 * i];
        h2[i] = u[3 * i + 1] / aspect;
        h3[i] = 0.5 * u[3 * i] + 0.5 * u[3 * i + 1] + u[3 * i + 2];
    }
    const double n1 = std::sqrt(h1[0] * h1[0] + h1[1] * h1[1] + h1[2] * h1[2]);
    const double n2 = std::sqrt(h2[0] * h2[0] + h2[1] * h2[1] + h2[2] * h2[2]);
    if (!(n1 > 1e-15 && n2 > 1e-15)) return false;
    double lambda = 2.0 / (n1 + n2);
    if (h3[2] * lambda < 0.0) lambda = -lambda;
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) a[i] = h1[i] / n1, b[i] = h2[i] / n2;
    // The nearest orthonormal pair: the bisector frame of a and b.
    double c[3] = {a[0] + b[0], a[1] + b[1], a[2] + b[2]}, d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const double nc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    const double nd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(nc > 1e-15 && nd > 1e-15)) return false;
    const double sign = lambda > 0.0 ? 1.0 : -1.0;
    double r1[3], r2[3];
    for (int i = 0; i < 3; ++i) {
        r1[i] = sign * (c[i] / nc + d[i] / nd) / std::sqrt(2.0);
        r2[i] = sign * (c[i] / nc - d[i] / nd) / std::sqrt(2.0);
    }
    const double r3[3] = {r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2], r1[0] * r2[1] - r1[1] * r2[0]};
    for (int i = 0; i < 3; ++i) {
        r[3 * i] = r1[i];
        r[3 * i + 1] = r2[i];
        r[3 * i + 2] = r3[i];
        t[i] = lambda * h3[i] - r3[i];
    }
    return true;
}

// Gauss-Newton over the pose (and, unless fixed, the aspect) from (r, t, a);
// answers the largest corner residual at the end.
double refineOnCorners(double r[9], double t[3], double& a, bool aspectFixed, const float measured[8]) {
    double res[8];
    cornerResiduals(r, t, a, measured, res);
    const int n = aspectFixed ? 6 : 7;
    for (int iteration = 0; iteration < 12; ++iteration) {
        // Numerical Jacobian of the residuals over (rotation vector, translation, aspect).
        double J[8][7] = {};
        for (int p = 0; p < n; ++p) {
            const double h = 1e-6;
            double w[3] = {0, 0, 0}, rp[9], tp[3] = {t[0], t[1], t[2]}, ap = a;
            if (p < 3) w[p] = h;
            else if (p < 6) tp[p - 3] += h;
            else ap += h;
            turn(r, w, rp);
            double rr[8];
            cornerResiduals(rp, tp, ap, measured, rr);
            for (int i = 0; i < 8; ++i) J[i][p] = (rr[i] - res[i]) / h;
        }
        // Normal equations, solved by elimination with partial pivoting.
        double A[7][8] = {};
        for (int p = 0; p < n; ++p) {
            for (int q = 0; q < n; ++q)
                for (int i = 0; i < 8; ++i) A[p][q] += J[i][p] * J[i][q];
            for (int i = 0; i < 8; ++i) A[p][n] -= J[i][p] * res[i];
            A[p][p] *= 1.0 + 1e-9;
        }
        bool solved = true;
        for (int c = 0; c < n && solved; ++c) {
            int pivot = c;
            for (int row = c + 1; row < n; ++row)
                if (std::fabs(A[row][c]) > std::fabs(A[pivot][c])) pivot = row;
            if (!(std::fabs(A[pivot][c]) > 1e-18)) solved = false;
            if (!solved) break;
            for (int col = 0; col <= n; ++col) std::swap(A[c][col], A[pivot][col]);
            for (int row = 0; row < n; ++row) {
                if (row == c) continue;
                const double m = A[row][c] / A[c][c];
                for (int col = c; col <= n; ++col) A[row][col] -= m * A[c][col];
            }
        }
        if (!solved) break;
        double step[7] = {};
        for (int p = 0; p < n; ++p) step[p] = A[p][n] / A[p][p];
        double rn[9];
        turn(r, step, rn);
        std::copy(rn, rn + 9, r);
        for (int i = 0; i < 3; ++i) t[i] += step[3 + i];
        if (!aspectFixed) a += step[6];
        cornerResiduals(r, t, a, measured, res);
        double size = 0.0;
        for (int p = 0; p < n; ++p) size += step[p] * step[p];
        if (size < 1e-20) break;
    }
    return worstResidual(res);
}

// Whether the 7 x 7 finder pattern with its top-left module at (r, c) is
// drawn in the decoder's matrix (stride QRDecoder::kQrStride, 0 dark).
bool finderDrawn(const uint8_t* m, int32_t r, int32_t c) {
    for (int32_t i = 0; i < 7; ++i)
        for (int32_t j = 0; j < 7; ++j) {
            const int32_t ring = std::max(std::abs(i - 3), std::abs(j - 3));
            if ((m[(r + i) * QRDecoder::kQrStride + c + j] == 0) != (ring != 2)) return false;
        }
    return true;
}

// The modules of the QR symbol the detector read on the frame, from its
// decoder's redrawn matrix, when that matrix is the read's (its side and its
// three finder patterns); for a square DataMatrix symbol the decoded size's
// border modules (dataMatrixBorder); else emptied.
void keepReadModules(const BarcodeDetector* barcode, const FrameCodeRead& read, std::vector<uint8_t>& out) {
    out.clear();
    const DataMatrixDecoder* dm = barcode ? barcode->dataMatrixState : nullptr;
    if (dm && read.type == kBarcodeDataMatrix && dm->type == kBarcodeDataMatrix &&
        isValidDataMatrixVersion(dm->versionIndex)) {
        const DataMatrixSymbolAttribute& size = DataMatrixSymbolAttributes[dm->versionIndex];
        if (size.rows == size.columns) dataMatrixBorder(size.rows, out);
        return;
    }
    const QRDecoder* decoder = barcode ? barcode->qrDecoder : nullptr;
    if (!decoder || read.type != kBarcodeQR || read.version < 1 || read.version > 40 ||
        decoder->getType() != kBarcodeQR || decoder->getVersion() != read.version)
        return;
    const int32_t side = 4 * int32_t(read.version) + 17;
    const uint8_t* m = decoder->workMatrix;
    if (!finderDrawn(m, 0, 0) || !finderDrawn(m, 0, side - 7) || !finderDrawn(m, side - 7, 0)) return;
    out.resize(size_t(side) * size_t(side));
    for (int32_t r = 0; r < side; ++r)
        for (int32_t c = 0; c < side; ++c) out[size_t(r * side + c)] = m[r * QRDecoder::kQrStride + c] ? 255 : 0;
}

}  // namespace

bool poseCorners(const Matrix4x4& pose, float aspect, const float* planePoints, float out[8]) {
    const float* e = pose.m;
    const int order[kCorners] = {1, 2, 3, 0};
    for (int i = 0; i < kCorners; ++i) {
        double x, y;
        modelCorner(order[i], aspect, x, y);
        if (planePoints) x = planePoints[2 * i], y = planePoints[2 * i + 1];
        const double X = e[0] * x + e[4] * y + e[8] + e[12];
        const double Y = e[1] * x + e[5] * y + e[9] + e[13];
        const double Z = e[2] * x + e[6] * y + e[10] + e[14];
        if (!(Z > 1e-9)) return false;
        out[2 * order[i]] = float(X / Z);
        out[2 * order[i] + 1] = float(Y / Z);
    }
    return true;
}

bool fitToCorners(Matrix4x4& pose, float& aspect, bool aspectFixed, const float measured[8]) {
    const float* e = pose.m;
    double r[9] = {e[0], e[4], e[8], e[1], e[5], e[9], e[2], e[6], e[10]};
    double t[3] = {e[12], e[13], e[14]};
    double a = aspect;
    double res[8];
    cornerResiduals(r, t, a, measured, res);
    const double start = worstResidual(res);
    double worst = refineOnCorners(r, t, a, aspectFixed, measured);
    // The planar pose can settle in the other of its two tilts: a start from
    // the corners' homography is tried as well, the better end kept.
    double r2[9], t2[3], a2 = aspect;
    if (poseFromHomography(measured, a2, r2, t2)) {
        const double other = refineOnCorners(r2, t2, a2, aspectFixed, measured);
        if (other < worst && a2 > 0.0) {
            std::copy(r2, r2 + 9, r);
            std::copy(t2, t2 + 3, t);
            a = a2;
            worst = other;
        }
    }
    if (!(worst < start) || !std::isfinite(worst) || !(a > 0.0)) return false;
    const double z[4] = {r[6] * -0.5 + r[7] * -0.5 * a + r[8] + t[2], r[6] * 0.5 + r[7] * 0.5 * a + r[8] + t[2],
                         r[6] * -0.5 + r[7] * 0.5 * a + r[8] + t[2], r[6] * 0.5 + r[7] * -0.5 * a + r[8] + t[2]};
    for (double d : z)
        if (!(d > 0.0)) return false;
    float* m = pose.m;
    m[0] = float(r[0]), m[4] = float(r[1]), m[8] = float(r[2]);
    m[1] = float(r[3]), m[5] = float(r[4]), m[9] = float(r[5]);
    m[2] = float(r[6]), m[6] = float(r[7]), m[10] = float(r[8]);
    m[12] = float(t[0]), m[13] = float(t[1]), m[14] = float(t[2]);
    aspect = float(a);
    return true;
}

BarcodeLocalizingMap::BarcodeLocalizingMap() {
    const FramePtr held = FramePtr::share(new Frame());  // released however the constructor ends
    Frame* model = held.get();
    model->camera.setImageSize(float(kModelSide), float(kModelSide));
    model->setImageSize(kModelSide, kModelSide);
    model->matchedObject = 0;
    model->setFrameObject(0, 0);
    // Corner k at (x - 0.5, y - 0.5 aspect) for (x, y) = (0, 1), (0, 0), (1, 0), (1, 1).
    const float unit[kCorners][2] = {{0.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}};
    for (int k = 0; k < kCorners; ++k) {
        const Point16 p =
            model->camera.projectToPixel(Vector3f{unit[k][0] - 0.5f, unit[k][1] - 0.5f * aspect, 1.0f});
        Keypoint corner = Keypoint::fromPoint(p, uint16_t(k + 1));
        corner.object = 0;
        model->keypoints.push_back(corner);
    }
    attachFrame(model);
    minInliersToLocalize = 1;
    if (poseCalculator) poseCalculator->setMaxReprojectionError2(0.01f);
}

BarcodeLocalizingMap::~BarcodeLocalizingMap() {}

bool BarcodeLocalizingMap::setScale(float value) {
    BarcodeDetector* barcode = dynamic_cast<BarcodeDetector*>(detector);
    if (!barcode) return false;
    barcode->setScale(value);
    return true;
}

int32_t BarcodeLocalizingMap::insertFrame(Frame* frame) {
    (void)frame;
    return -1;
}

void BarcodeLocalizingMap::releaseFrame() {
    // The base drops the query frame: detach the model frame for its duration.
    Frame* model = queryFrame;
    queryFrame = nullptr;
    LocalizingMap::releaseFrame();
    queryFrame = model;
}

void BarcodeLocalizingMap::setFrame(Frame* frame, float frameConfidence) {
    (void)frame;
    (void)frameConfidence;
}

int32_t BarcodeLocalizingMap::processFrame(Frame* frame, TrackedObjectList* list) {
    (void)list;
    if (!frame) return 0;
    FramePtr hold = FramePtr::share(frame);
    frame->matchedObject = 0;
    clearMatches();
    const int32_t count = int32_t(frame->keypoints.size());
    Frame* model = currentFrame();
    if (count >= kCorners && model) {
        Quad q;
        for (int k = 0; k < kCorners; ++k) {
            q.x[k] = float(frame->keypoints[size_t(k)].x);
            q.y[k] = float(frame->keypoints[size_t(k)].y);
        }
        // The robust estimate's model rectangle; the fit to the measured
        // corners (findNewObjects) refines this aspect.
        const float a = q.rectifiedAspectRatio(frame->camera.focalFactor());
        aspect = (std::fabs(a - 1.0f) < 0.001f || !std::isfinite(a) || !(a > 0.0f)) ? 1.0f : a;
        if (!resizeMatches(count)) return count;
        const int32_t modelCorners = int32_t(model->keypoints.size());
        for (int32_t i = 0; i < count; ++i) {
            Keypoint& k = frame->keypoints[size_t(i)];
            k.object = 0;
            MatchRecord& m = matches.record(uint32_t(i));
            m = MatchRecord();
            m.queryIndex = i;
            // Only corner numbers of the model take part.
            if (k.number < 1 || int32_t(k.number) > modelCorners) continue;
            if (!m.setFromKeypoint(int32_t(k.score), int32_t(k.number), model)) continue;
            m.queryIndex = i;
            m.point.y *= aspect;
        }
    }
    return count;
}

int32_t BarcodeLocalizingMap::findNewObjects(Frame* frame, TrackedObjectList* list) {
    if (!frame || !list || !poseCalculator) return 0;
    poseCalculator->setPose(kIdentityMatrix4x4);
    frame->matchedObject = -1;
    const int32_t r = estimateObjectRegion(frame, poseCalculator, 0, nullptr, nullptr);
    const float c = confidence();
    if (c < 0.7f || !detector) return 0;
    const int32_t i = int32_t(list->add(0));
    TrackedTarget* t = list->at(i);
    if (!t) return 0;
    const FrameCodeRead& read = frame->codeRead;
    const Matrix4x4* estimated = poseCalculator->pose();
    Matrix4x4 fitted = estimated ? *estimated : Matrix4x4();
    float measured[8];
    const bool cornersMeasured = read.present && read.hasCorners && estimated;
    if (cornersMeasured) {
        const float f = frame->camera.focalFactor() > 0.001f ? frame->camera.focalFactor() : 1.0f;
        for (int k = 0; k < 8; ++k) measured[k] = read.corners[k] / f;
        // QR and Micro QR symbols are square.
        const bool square = read.decoding && (read.type == kBarcodeQR || read.type == kBarcodeMicroQR);
        if (square) aspect = 1.0f;
        float fittedAspect = aspect;
        const bool ok = fitToCorners(fitted, fittedAspect, square, measured);
        // The fit must not turn the plane past the edge-on refusal (a normal
        // within about 66 degrees of the view axis) that the estimate passed.
        if (ok && fitted.m[10] < kEdgeOn && estimated->m[10] >= kEdgeOn) fitted = *estimated;
        else aspect = fittedAspect;
    }
    const Matrix4x4* pose = estimated ? &fitted : nullptr;
    t->setMeasurement(pose ? Pose(*pose) : Pose(), c);

    void* found = nullptr;
    BarcodeDescriptor* description = nullptr;
    if (!t->queryDescription("Barcode", &found)) {
        description = new BarcodeDescriptor(0, 0, 0, "");
        if (!t->addDescription(description)) {
            delete description;
            description = nullptr;
        }
    } else {
        description = static_cast<BarcodeDescriptor*>(found);
    }
    if (!description) {
        QLOG_ERROR("Barcode content was failed to create.");
        return 0;
    }
    // What the barcode detector read on this frame.
    if (read.present && read.decoding) {
        description->type = read.type;
        description->version = read.version;
        description->errorCorrection = read.errorCorrection;
        description->setText(read.text.c_str());
        keepReadModules(dynamic_cast<const BarcodeDetector*>(detector), read, description->modules);
    }
    if (read.present) {
        const float f = frame->camera.focalFactor();
        for (int e = 0; e < 4; ++e)
            description->detectionLine[e] = f != 0.0f ? read.scanline[e] / f : read.scanline[e];
    }
    description->setAspect(aspect);
    // With the default focal length the pose fits a code seen by another
    // camera only roughly: the outline keeps the measured corners, carried by
    // the pose as points of its plane. A given focal length leaves the
    // outline the pose's projection of the rectangle.
    description->hasOutlineCorners = false;
    if (cornersMeasured && !frame->camera.focalGiven())
        description->hasOutlineCorners = planeCorners(*pose, measured, description->outlineCorners);
    frame->matchedObject = i;
    return r;
}
