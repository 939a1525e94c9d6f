/*
 * Checks the barcode record, the image handle record and the constant tables against values
 * written out here. The BarcodeInfo tests set a record's public fields or call encode, then read
 * the answers back through calls such as width, renderImage and projectRectangle. The table tests
 * hold numbers and names literally, so a shifted or reordered entry fails. EncodeErrorsAreLogged
 * also changes the shared Logger instance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "BarcodeInfo.h"
#include "Exp2Table.h"
#include "ImageHandle.h"
#include "LocalizerParamNames.h"
#include "host_log.h"
#include "qor/Logger.h"

namespace {

// Identity rotation plus a translation. The matrix is stored by columns, so the translation sits
// in elements 12 to 14 and element 2 is what x adds to Z, which ProjectRectangle uses for its
// tilt.
void setTransform(BarcodeInfo& b, float tx, float ty, float tz) {
    std::memset(b.transform, 0, sizeof b.transform);
    b.transform[0] = b.transform[5] = b.transform[10] = b.transform[15] = 1;
    b.transform[12] = tx;
    b.transform[13] = ty;
    b.transform[14] = tz;
}

TEST(BarcodeInfo, FreshRecord) {
    BarcodeInfo b;
    EXPECT_EQ(b.id, -1);
    ASSERT_NE(b.symbol, nullptr);
    EXPECT_EQ(b.symbol->getType(), 0u);
    EXPECT_EQ(b.symbol->getVersion(), 0);
    EXPECT_EQ(b.symbol->moduleImage, nullptr);
    ASSERT_NE(b.text, nullptr);
    for (int i = 0; i < BarcodeInfo::kTextBytes; ++i) ASSERT_EQ(b.text[i], 0);
    EXPECT_EQ(b.qrVersion, 0);
    EXPECT_EQ(b.errorCorrection, 0u);
    EXPECT_EQ(b.barcodeType, 0u);
    EXPECT_EQ(b.aspect(), 0.0f);
    std::vector<uint8_t> buf(16);
    EXPECT_FALSE(b.renderImage(buf.data(), 4, 4));  // nothing encoded yet
}

TEST(BarcodeInfo, ProjectRectangle) {
    BarcodeInfo b;
    b.aspectRatio = 1;
    setTransform(b, 0, 0, 2);
    float out[8];
    ASSERT_TRUE(b.projectRectangle(out));
    // Corners at plus or minus 0.5 divided by the depth of 2 give 0.25. Their order, from (-,-)
    // through (+,-) and (+,+) to (-,+), is part of the check.
    const float expected[8] = {-0.25f, -0.25f, 0.25f, -0.25f, 0.25f, 0.25f, -0.25f, 0.25f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;

    EXPECT_FALSE(b.projectRectangle(nullptr));
    b.aspectRatio = 0;
    EXPECT_FALSE(b.projectRectangle(out));
    b.aspectRatio = 1;
    // A rectangle at or behind the camera plane cannot be projected.
    for (float z : {0.0f, -1.0f, 1e-9f}) {
        setTransform(b, 0, 0, z);
        // The sevens show that a refused projection leaves the caller's buffer as it was.
        float untouched[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_FALSE(b.projectRectangle(untouched)) << z;
        for (float v : untouched) EXPECT_EQ(v, 7.0f);
    }
    // Tilted so that one edge reaches the plane.
    setTransform(b, 0, 0, 0.25f);
    b.transform[2] = 0.5f;  // Z = 0.5 x + 0.25: zero at x = -0.5
    EXPECT_FALSE(b.projectRectangle(out));
}

TEST(BarcodeInfo, EncodeErrorsAreLogged) {
    BarcodeInfo b;
    AndroidLogSink sink;
    // The source prefix is turned off because the texts below are compared whole.
    Logger::instance().setSourcePrefix(false);
    hostlog::startCapture();
    EXPECT_FALSE(b.encode(nullptr, kBarcodeQR, 0, 0, 0));
    EXPECT_FALSE(b.encode("A", kBarcodeQR, 4, 0, 0));
    // Capture ends before the successful encode below, so whatever that call logs cannot disturb
    // the count of two.
    auto recs = hostlog::stopCapture();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].text, "No input message\n");
    EXPECT_EQ(recs[1].text, "Not supported encoding mode 4\n");
    EXPECT_EQ(recs[0].priority, 6);
    // Mode index 3 asks for Kanji, which is written as byte mode.
    EXPECT_TRUE(b.encode("kanji", kBarcodeQR, 3, 0, 0));
    EXPECT_EQ(b.symbol->mode, 4);
}

TEST(BarcodeInfo, RenderImageNeedsExactSize) {
    BarcodeInfo b;
    ASSERT_TRUE(b.encode("HELLO", kBarcodeQR, 0, 0, 0));
    EXPECT_EQ(b.width(), 116u);
    EXPECT_EQ(b.height(), 116u);
    // One row more than the image needs, so the call with height 117 has room. The fill of 9 is
    // neither 0 nor 255, so a pixel written by a refused call shows up.
    std::vector<uint8_t> buf(116 * 117, 9);
    EXPECT_FALSE(b.renderImage(buf.data(), 116, 117));
    EXPECT_FALSE(b.renderImage(buf.data(), 115, 116));
    for (uint8_t v : buf) ASSERT_EQ(v, 9);
    EXPECT_FALSE(b.renderImage(nullptr, 116, 116));
    ASSERT_TRUE(b.renderImage(buf.data(), 116, 116));
    EXPECT_EQ(std::memcmp(buf.data(), b.symbol->moduleImage, 116 * 116), 0);
    EXPECT_EQ(buf[0], 255);              // quiet zone
    // The quiet zone is 4 modules of 4 pixels, so the symbol starts at row 16, column 16.
    EXPECT_EQ(buf[16 * 116 + 16], 0);    // finder pattern corner
    // A linear symbol: one pixel a module, 0.4 of the width high.
    ASSERT_TRUE(b.encode("1234567", kBarcodeEAN8, 0, 0, 0));
    EXPECT_EQ(b.width(), 95u);
    EXPECT_EQ(b.height(), 38u);
    // Encoding again into the same record replaces the QR symbol, so its version must not linger.
    EXPECT_EQ(b.symbol->getVersion(), 0);
}

TEST(BarcodeInfo, TypeNamesAndScanline) {
    BarcodeInfo b;
    const char* names[] = {"None", "QR",     "EAN8",    "EAN13",   "UPCE",      "UPCA",
                           "CODE25", "CODE39", "CODE128", "MicroQR", "DataMatrix", "CODE93"};
    for (uint32_t t = 0; t < 12; ++t) {
        b.barcodeType = t;
        EXPECT_STREQ(b.barcodeTypeName(), names[t]);
    }
    // One past the last name gives null. The type stays 12 for the first scanline call, so a type
    // without a name still yields its line, while QR is refused.
    b.barcodeType = 12;
    EXPECT_EQ(b.barcodeTypeName(), nullptr);
    float line[4];
    b.detectionLine[0] = 0.1f;
    b.detectionLine[3] = -0.2f;
    EXPECT_TRUE(b.scanline(line));
    EXPECT_FLOAT_EQ(line[0], 0.1f);
    EXPECT_FLOAT_EQ(line[3], -0.2f);
    b.barcodeType = kBarcodeQR;
    EXPECT_FALSE(b.scanline(line));
}

TEST(ImageHandleRecord, LayoutAndFormats) {
    EXPECT_EQ(sizeof(ImageHandle), 32u);
    // Bytes for 640 by 480 pixels: 1 each for format 6, 1.5 for format 10 (307200 + 153600) and 4
    // for format 0. Formats 3 and 16 answer 0.
    EXPECT_EQ(javaBufferSize(6, 640, 480), 307200u);
    EXPECT_EQ(javaBufferSize(10, 640, 480), 460800u);
    EXPECT_EQ(javaBufferSize(0, 640, 480), 640u * 480u * 4u);
    EXPECT_EQ(javaBufferSize(3, 640, 480), 0u);
    EXPECT_EQ(javaBufferSize(16, 640, 480), 0u);
    // Indexed by the Java format number. Entry 3 is 0, in line with its buffer size above, and 99,
    // past the table, must give 0 too.
    const uint32_t codes[16] = {0x1,   0x2,    0x10,   0,        0x40,     0x80,   0x100, 0x200,
                                0x400, 0x800, 0x1000, 0x200000, 0x400000, 0x2000, 0x4,   0x8};
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(uint32_t(javaFormatToImageFormat(i)), codes[i]) << i;
    EXPECT_EQ(uint32_t(javaFormatToImageFormat(99)), 0u);
}

// Entry i holds 2 to the power i / 1024 - 6: entry 1024 is 2^-5 = 0.03125 and entry 6144 is 2^0 =
// 1. Whole exponents are exact in a float and compared exactly; the last entry gets a tolerance.
TEST(StaticTables, PowersOfTwo) {
    ASSERT_EQ(exp2TablePointer, exp2Table);
    EXPECT_EQ(exp2Table[0], 0.015625f);
    EXPECT_EQ(exp2Table[1024], 0.03125f);
    EXPECT_EQ(exp2Table[6144], 1.0f);
    EXPECT_EQ(exp2Table[7168], 2.0f);
    EXPECT_FLOAT_EQ(exp2Table[65535], std::pow(2.0f, 65535.0f / 1024.0f - 6.0f));
    for (int i = 1; i < kExp2TableSize; ++i) ASSERT_GT(exp2Table[i], exp2Table[i - 1]) << i;
}

TEST(StaticTables, LocalizerParameterNames) {
    // Ids start at 1 and run up to kLocalizerParamCount itself, so slot 0 is null and loops over
    // the names start at 1.
    EXPECT_EQ(kLocalizerParamNames[0], nullptr);
    EXPECT_STREQ(kLocalizerParamNames[1], "kSelectedModule");
    EXPECT_STREQ(kLocalizerParamNames[17], "SelectMode");
    EXPECT_STREQ(kLocalizerParamNames[21], "maxObjectsNumber");
    EXPECT_STREQ(kLocalizerParamNames[39], "UseTracker");
    EXPECT_STREQ(kLocalizerParamNames[61], "3DSurfaceTrianglesCount");
    EXPECT_STREQ(kLocalizerParamNames[66], "MaxHeight");
    for (int i = 1; i <= kLocalizerParamCount; ++i)
        for (int j = i + 1; j <= kLocalizerParamCount; ++j) EXPECT_STRNE(kLocalizerParamNames[i], kLocalizerParamNames[j]);
    EXPECT_STREQ(kParamAnnotation, "Annotation");
    EXPECT_STREQ(kParamMinObjectSpan, "MinObjectSpan");
}

// The ids that callers pass by number; the constants that the Localizer's and
// the sub-processor's code use stand for them.
TEST(StaticTables, LocalizerParameterIdsKeepTheirNumbers) {
    struct Known {
        uint32_t id;
        localizer_param::Id constant;
        const char* name;
    };
    // Each row ties a number, its constant and its name together, so renumbering fails here even
    // when constants and names still agree with each other.
    const Known known[] = {
        {1, localizer_param::kSelectedModule, "kSelectedModule"},
        {4, localizer_param::kRestartModule, "RestartModule"},
        {14, localizer_param::kCameraFOV, "CameraFOV"},
        {21, localizer_param::kMaxObjectsNumber, "maxObjectsNumber"},
        {26, localizer_param::kNumberOfPoints, "NumberOfPoints"},
        {35, localizer_param::kPolygonVertices, "PolygonVertices"},
        {40, localizer_param::kQueryTopSize, "queryTopSize"},
        {43, localizer_param::kUseAutoselect, "useAutoselect"},
        {46, localizer_param::kTargetPosition, "TargetPosition"},
        {51, localizer_param::kPose, "Pose"},
        {62, localizer_param::kSurfaceTriangles, "3DSurfaceTriangles"},
        {66, localizer_param::kMaxHeight, "MaxHeight"},
    };
    for (const Known& k : known) {
        EXPECT_EQ(uint32_t(k.constant), k.id) << k.name;
        EXPECT_STREQ(kLocalizerParamNames[k.id], k.name) << k.id;
    }
    // Every name leads back to its own id and to no other.
    for (int id = 1; id <= kLocalizerParamCount; ++id) {
        ASSERT_NE(kLocalizerParamNames[id], nullptr) << id;
        // 0 means no match yet, which is free for that use because ids start at 1. A second match
        // turns the value into -1: a name at ids 5 and 9 ends as -1 and equals neither.
        int found = 0;
        for (int other = 1; other <= kLocalizerParamCount; ++other)
            if (std::strcmp(kLocalizerParamNames[other], kLocalizerParamNames[id]) == 0) found = found ? -1 : other;
        EXPECT_EQ(found, id) << kLocalizerParamNames[id];
    }
}

}  // namespace
