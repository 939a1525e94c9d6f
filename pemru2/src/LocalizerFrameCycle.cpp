// The Localizer's frame cycle: frame size, one frame through the module
// manager, the objects reported after it and their named answers.
#include <cstring>

#include "Localizer.h"
#include "LocalizerImpl.h"
#include "LocalizerParamNames.h"
#include "ModuleManager.h"
#include "ObjectDescriptor.h"
#include "SubProcessor.h"
#include "Figures.h"
#include "TrackedTarget.h"
#include "qor/PolygonSurface.h"
#include "qor/Matrix3x3.h"
#include "qor/Pose.h"
#include "qor/Settings.h"

namespace {

// The object parameters answered here name the ids of the shared table; the
// scene parameters are the ids NumberOfPoints .. PolygonVertices.
using namespace localizer_param;
// The switch in getObjectParam refuses this range as a block, so the scene names must stay
// adjacent in the shared table: "NumberOfPoints" is entry 26 and "PolygonVertices" entry 35.
constexpr uint32_t kFirstSceneParam = kNumberOfPoints;
constexpr uint32_t kLastSceneParam = kPolygonVertices;

// Column-order product a * b of two 4 x 4 matrices (element (r, c) at 4c + r).
void multiplyColumnOrder(const float* a, const float* b, float* out) {
    // out is written while a and b are still being read, so it must not overlap either of them.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = sum;
        }
}

bool fits(size_t outSize, size_t bytes) { return outSize >= bytes; }

}  // namespace

// Multiplies from the left, view times pose first, so the model offset acts in the target's own
// axes. With an identity view, an unrotated pose at (0, 0, 5) and the offset (0, 0, 1), the
// translation in out[12..14] becomes (0, 0, 6).
void LocalizerImpl::objectTransform(const TrackedTarget& target, uint32_t time, float out[16]) const {
    const Matrix4x4 pose = target.poseAt(int32_t(time)).toMatrix4x4();
    float vp[16];
    multiplyColumnOrder(viewTransform, pose.data(), vp);
    multiplyColumnOrder(vp, modelOffset, out);
}

int32_t Localizer::setImageSize(uint16_t width, uint16_t height, uint32_t format) {
    if (!impl) return -1;
    return impl->moduleManager->setImageSize(Size16{int16_t(width), int16_t(height)}, format) ? 0 : -1;
}

int32_t Localizer::process(const void* frame) {
    if (!impl || !frame) return -1;
    ModuleManager& mm = *impl->moduleManager;
    mm.setImage(const_cast<void*>(frame));
    const int32_t r = mm.processFrame();
    // A failed frame only sets the count to zero: the old records stay in the array, but
    // objectsBegin then equals objectsEnd.
    if (r >= 0)
        collectObjects();
    else
        impl->objectCount = 0;
    return r;
}

void Localizer::reset() {
    if (impl) impl->moduleManager->reset();
}

void Localizer::collectObjects() {
    if (!impl) return;
    LocalizerImpl& d = *impl;
    const ModuleManager& mm = *d.moduleManager;
    // Read once, so that the reliabilities and poses of all records belong to the same moment.
    const uint32_t time = uint32_t(mm.stopwatch.elapsedMs());
    d.objectCount = 0;
    const std::vector<TrackedTarget*>& targets = mm.objects->targets;
    // The loop ends when the record array is full. The cap therefore keeps the first ten matches
    // in list order, not the ten with the highest scores.
    for (size_t p = 0; p < targets.size() && d.objectCount < LocalizerImpl::kMaxObjectRecords; ++p) {
        const TrackedTarget* target = targets[p];
        // Written as a negated comparison so that a NaN score is skipped too; a score of exactly
        // 0.3f is also left out.
        if (!target || !target->active || !target->reportable || !(target->measuredScore > 0.3f)) continue;
        LocalizerObjectRecord& record = d.objectRecords[d.objectCount];
        // The list position, not the record number: if only targets 0 and 2 pass, records 0 and 1
        // carry the indexes 0 and 2.
        record.index = uint32_t(p);
        record.id = target->id;
        record.reliability = target->reliability(int32_t(time));
        d.objectTransform(*target, time, record.transform);
        ++d.objectCount;
    }
}

const LocalizerObjectRecord* Localizer::objectsBegin() const { return impl ? impl->objectRecords : nullptr; }

const LocalizerObjectRecord* Localizer::objectsEnd() const {
    // One past the last record. Without an implementation both ends are null, so a loop from begin
    // to end does nothing.
    return impl ? impl->objectRecords + impl->objectCount : nullptr;
}

int32_t Localizer::getObjectParam(int32_t index, const char* name, void* out, size_t outSize) const {
    if (!impl || !out || !name) return -2;
    const LocalizerImpl& d = *impl;
    const ModuleManager& mm = *d.moduleManager;
    const TrackedTarget* target = mm.objects->at(index);
    // Less strict than collectObjects: an active target is answered even if its score is low or it
    // is not reportable.
    if (!target || !target->active) return -2;

    // getDescriptionParam is given a signed 32-bit size. Without the clamp, a size of 3000000000
    // would turn negative in the conversion.
    const int32_t size = outSize > size_t(INT32_MAX) ? INT32_MAX : int32_t(outSize);
    // A non-zero result means the description has filled out. Since it is asked first, a name it
    // knows never reaches the parameters below, even if the table has the same name.
    if (target->getDescriptionParam(name, out, size) != 0) return 0;

    // Table ids start at 1, so 0 stands for an unknown name and falls through to the description
    // lookup.
    uint64_t id = 0;
    StringTrie::get(d.parameterIds, name, id);
    const uint32_t time = uint32_t(mm.stopwatch.elapsedMs());
    switch (id) {
        case kModuleName: {
            const SubProcessor* owner = mm.subProcessor(target->ownerIndex);
            const char* text = owner ? owner->name() : nullptr;
            if (!text) return -2;
            const size_t bytes = std::strlen(text) + 1;
            // The name is written whole with its NUL or not at all: a name of 7 characters needs 8
            // bytes.
            if (!fits(outSize, bytes)) return -2;
            std::memcpy(out, text, bytes);
            return 0;
        }
        case kModuleIndex:
            if (!fits(outSize, sizeof(int32_t))) return -2;
            // The scalar answers are copied bytewise, so out needs no particular alignment for
            // them.
            std::memcpy(out, &target->ownerIndex, sizeof(int32_t));
            return 0;
        case kTypeId:
            if (!fits(outSize, sizeof(int32_t))) return -2;
            std::memcpy(out, &target->id, sizeof(int32_t));
            return 0;
        case kReliability: {
            if (!fits(outSize, sizeof(float))) return -2;
            const float reliability = target->reliability(int32_t(time));
            std::memcpy(out, &reliability, sizeof reliability);
            return 0;
        }
        case kPose: {
            if (!fits(outSize, 16 * sizeof(float))) return -2;
            float transform[16];
            // Same calculation as for the frame's records, but for the time read in this call, so
            // the result can differ from the record's transform.
            d.objectTransform(*target, time, transform);
            std::memcpy(out, transform, sizeof transform);
            return 0;
        }
        case kAspect: {
            const void* image = nullptr;
            if (!target->queryDescriptionConst("Image", &image) || !image) return -2;
            if (!fits(outSize, sizeof(float))) return -2;
            const float aspect = static_cast<const ImageDescriptor*>(image)->aspect;
            std::memcpy(out, &aspect, sizeof aspect);
            return 0;
        }
        case kPolyhedronEdgesSize:
        case kPolyhedronEdges:
        case kSurfaceTrianglesCount:
        case kSurfaceTriangles:
            return polyhedronParam(*target, uint32_t(id), out, outSize);
        default:
            // No description of this library answers "3DScene": the scene
            // parameters are never answered.
            if (id >= kFirstSceneParam && id <= kLastSceneParam) return -2;
            // Names that are in the table but have no case here, such as "MinWidth", also go on to
            // the description lookup.
            break;
    }
    // Any other name is a description type: the address of that description.
    const void* description = nullptr;
    if (!target->queryDescriptionConst(name, &description) || !description) return -2;
    if (!fits(outSize, sizeof(const void*))) return -2;
    // Copies the pointer, not what it points to: out needs 8 bytes where pointers are 64 bits
    // wide.
    std::memcpy(out, &description, sizeof description);
    return 0;
}

// Answers in two steps: a caller asks for the count, makes room, then asks for the list. The count
// is in edges or triangles, not in floats.
int32_t Localizer::polyhedronParam(const TrackedTarget& target, uint32_t id, void* out, size_t outSize) const {
    const void* description = nullptr;
    if (!target.queryDescriptionConst("Polyhedron", &description) || !description) return -2;
    const PolygonSetSurface* faces = polyhedronFaces(static_cast<const ObjectDescriptor*>(description));
    if (!faces) return -2;
    const bool edges = id == kPolyhedronEdgesSize || id == kPolyhedronEdges;
    // Called with a null buffer, edges and triangles only give their number.
    const uint32_t count = edges ? faces->edges(nullptr) : faces->triangles(nullptr);
    if (id == kPolyhedronEdgesSize || id == kSurfaceTrianglesCount) {
        if (!fits(outSize, sizeof count)) return -2;
        std::memcpy(out, &count, sizeof count);
        return 0;
    }
    // The lists: 6 floats an edge, 9 a triangle; the model offset's unit step
    // along z is taken off every z coordinate.
    const size_t stride = edges ? 6 : 9;
    const size_t floats = size_t(count) * stride;
    // 12 triangles make 108 floats, so 432 bytes are needed; a smaller buffer gets nothing rather
    // than a partial list.
    if (!fits(outSize, floats * sizeof(float))) return -2;
    // The list is written in place through this pointer, so here out must be aligned for float.
    float* values = static_cast<float*>(out);
    if (edges)
        faces->edges(values, floats);
    else
        faces->triangles(values, floats);
    // Both lists are runs of x, y, z, so the z values sit at 2, 5, 8 and so on, whichever stride
    // applies.
    for (size_t i = 2; i < floats; i += 3) values[i] -= 1.0f;
    return 0;
}
