// A followed code's outline from its own edges: on a frame where a tracker
// measured a code's pose, the code's edges are searched near where that pose
// puts them and the pose is fitted to the outline they give, as the detector
// fits a fresh read's pose to its corners.
#pragma once

class Image;
class PinholeCamera;
class TrackedTarget;

// Moves the target's measured pose onto the outline that a read QR or square
// DataMatrix code's edges give in the frame's gray plane (the camera's
// pixels): the edges of its dark border modules (the modules its description
// keeps; a DataMatrix's solid legs and clock) are searched
// up to two modules from where the caller's outline lies (the pose's square,
// or the plane points its description keeps under a default focal length)
// and the pose is fitted to the corners where they cross. The square's pose
// must meet each corner within a fifth of a module (kept plane points are
// recomputed to carry the corners), and the image must follow the code's
// modules through the new outline about as well as through the tracked one
// (edges of something over the code do not). False, pose unchanged, for
// another code or one without modules, when an edge is not found or the fit
// disagrees.
bool fitMeasuredPoseToCodeEdges(TrackedTarget& target, const Image& frame, const PinholeCamera& camera);
