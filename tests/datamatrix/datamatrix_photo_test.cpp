// DataMatrix photographs read end to end through the barcode detector with
// only the DataMatrix reader asked for (target bit 32): reads and wrong reads
// per folder, and nothing read in the folders without a barcode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "BarcodeDetector.h"
#include "BarcodeSymbol.h"
#include "Frame.h"
#include "Image.h"
#include "QRDecoder.h"
#include "support/test_support.h"

namespace {

struct FolderCount {
    int images = 0, reads = 0, wrong = 0;
};

// The decoder drops zero bytes of a message (its text is NUL-ended): the
// expected content is compared the same way.
std::string withoutZeroBytes(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\0') out += c;
    return out;
}

// One detection per photograph; a read is a decoded text equal to the
// expected content, a wrong read any other decoded text.
std::map<std::string, FolderCount> readFolders(const std::string& prefix) {
    const bool verbose = getenv("QUEL_PHOTO_VERBOSE") != nullptr;
    std::map<std::string, FolderCount> counts;
    for (const testsupport::RealSample& s : testsupport::realSamples(prefix)) {
        testsupport::GrayImage img;
        if (!testsupport::readPnm(s.image, img)) continue;
        FolderCount& c = counts[s.folder];
        ++c.images;
        BarcodeDetector detector(0, BarcodeTargetDataMatrix);
        Frame frame;
        frame.setImage(createImage(img.pixels.data(), uint16_t(img.width), uint16_t(img.height), media::FORMAT_GRAY8));
        const int32_t status = detector.detect(frame, 0);
        const char* text = status == 0 && detector.qrDecoder ? detector.qrDecoder->text() : nullptr;
        const bool decoded = text && detector.qrDecoder->getType() == kBarcodeDataMatrix;
        const bool read = decoded && s.hasExpected && std::string(text) == withoutZeroBytes(s.expected);
        c.reads += read;
        c.wrong += decoded && !read;
        if (verbose) fprintf(stderr, "%s: %s\n", s.image.c_str(), read ? "read" : decoded ? "WRONG" : "-");
    }
    return counts;
}

}  // namespace

// Floors: what the reader reaches today. datamatrix-4 holds DMRE rectangles
// (for example 8 x 120) and other sizes the symbol table does not have;
// several images of datamatrix-1 have modules of one or two pixels, below
// the detector's smallest module of two pixels.
TEST(DataMatrixPhotographs, ReadsPerFolderWithoutWrongReads) {
    QUEL_REQUIRE_REAL_DATA();
    const std::map<std::string, int> floors = {
        {"datamatrix-1", 19}, {"datamatrix-2", 5}, {"datamatrix-3", 7}, {"datamatrix-4", 0}};
    const auto counts = readFolders("datamatrix-");
    for (const auto& f : floors) {
        const auto it = counts.find(f.first);
        ASSERT_NE(it, counts.end()) << f.first;
        const FolderCount& c = it->second;
        printf("%s: %d of %d read, %d wrong\n", f.first.c_str(), c.reads, c.images, c.wrong);
        EXPECT_GE(c.reads, f.second) << f.first;
        EXPECT_EQ(c.wrong, 0) << f.first;
    }
}

TEST(DataMatrixPhotographs, NothingReadWithoutABarcode) {
    QUEL_REQUIRE_REAL_DATA();
    for (const auto& kv : readFolders("falsepositives-")) {
        EXPECT_EQ(kv.second.reads + kv.second.wrong, 0) << kv.first;
        EXPECT_GT(kv.second.images, 0) << kv.first;
    }
}
