// Helpers of the photograph tests of the linear readers.
#pragma once

#include <functional>
#include <string>

#include "qor/Matrix3x3.h"
#include "qor/containers.h"
#include "support/test_support.h"

namespace linphoto {

// The dominant gradient direction of the image (across the bars), from the
// structure tensor of its Sobel gradients.
Point2f tensorDirection(const qor::matrix<uint8_t>& m);

// The text without trailing line ends.
std::string trimmed(std::string s);

// A folder name as a test name ('-' becomes '_').
std::string testName(std::string folder);

// Calls read(sample, image) for every photograph of the folder itself (not of
// other folders whose names start with it); an image that cannot be read is
// a test failure. Returns the number of images read.
int forEachImage(const std::string& folder,
                 const std::function<void(const testsupport::RealSample&, const qor::matrix<uint8_t>&)>& read);

}  // namespace linphoto
