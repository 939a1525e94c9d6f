// Texts of the photograph collection against the readers' output: the
// collection writes UPC-A and UPC-E as 13-digit numbers, add-ons after the
// main number and Code 128's extended characters in UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/test_support.h"

namespace testsupport {

// UPC-E data (number system digit and six digits) expanded to the 11-digit UPC-A data.
std::string upcEToUpcA(const std::string& upcE);
// Bytes 128 to 255 as the UTF-8 characters U+0080 to U+00FF.
std::string latin1ToUtf8(const std::string& s);
// A reader's text of a BarcodeType in the collection's form (for DataMatrix:
// FNC1 and the 05 and 06 macros as the collection writes them).
std::string collectionForm(const std::string& text, uint32_t type);
// Calls read(sample, image) for every photograph of the folder itself (not of
// other folders whose names start with it); an image that cannot be read is
// a test failure. Returns the number of images read.
int forEachPhotograph(const std::string& folder,
                      const std::function<void(const RealSample&, const GrayImage&)>& read);

}  // namespace testsupport
