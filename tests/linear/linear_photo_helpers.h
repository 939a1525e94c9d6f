// Helpers of the photograph tests of the linear readers.
#pragma once

#include <string>

#include "qor/Matrix3x3.h"
#include "qor/containers.h"

namespace linphoto {

// The dominant gradient direction of the image (across the bars), from the
// structure tensor of its Sobel gradients.
Point2f tensorDirection(const qor::matrix<uint8_t>& m);

// The text without trailing line ends.
std::string trimmed(std::string s);

// A folder name as a test name ('-' becomes '_').
std::string testName(std::string folder);

}  // namespace linphoto
