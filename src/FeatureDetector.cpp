/*
 * Pairs a match's point with the ray through the frame keypoint that the match names.
 */
#include "FeatureDetector.h"

#include "qor/Logger.h"

bool FeatureDetector::addCorrespondence(const MatchRecord& match, const Frame& frame,
                                        std::vector<Correspondence>& correspondences, std::vector<int32_t>& costs) {
    const int32_t q = match.queryIndex;
    if (q < 0 || size_t(q) >= frame.keypoints.size()) {
        QLOG_ERROR("query keypoint %d outside the frame's %zu keypoints\n", q, frame.keypoints.size());
        return false;
    }
    const Keypoint& k = frame.keypoints[size_t(q)];
    Correspondence c;
    c.model = match.point;
    c.image = frame.camera.pixelToRay(Point16(k.x, k.y));
    // Both vectors grow by one or, on a bad index, not at all, so equal indexes keep belonging
    // together.
    correspondences.push_back(c);
    costs.push_back(match.cost);
    return true;
}
