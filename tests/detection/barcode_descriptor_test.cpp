// The "Barcode" description: its parameters by name with the capacity rules,
// its interfaces, its clone, and the way a target's chain answers through it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "BarcodeDescriptor.h"
#include "BarcodeSymbol.h"
#include "TrackedTarget.h"

// Each test builds a descriptor from literal values and checks that getParam returns the bytes a
// parameter needs, whether or not it wrote them. A caller can thus ask with a null or short buffer
// first. Text is cut to fit the capacity, while fixed-size values are written whole or not at all.
// The last test asks the same questions through a TrackedTarget.
TEST(BarcodeDescriptor, TextParameterCapacities) {
    BarcodeDescriptor d(kBarcodeQR, 3, 2, "ABCDEF");
    char buf[16];
    struct Case {
        int32_t size;
        const char* written;  // null: nothing written
    };
    // The full text needs 7 bytes with its terminator, so 4 leaves room for three characters and 1
    // for the terminator alone. Only -1 lifts the limit; -5 writes nothing, like 0.
    const Case cases[] = {{4, "ABC"}, {-1, "ABCDEF"}, {7, "ABCDEF"}, {16, "ABCDEF"}, {1, ""}, {0, nullptr},
                          {-5, nullptr}};
    for (const Case& c : cases) {
        std::memset(buf, 'z', sizeof buf);
        EXPECT_EQ(d.getParam("BarcodeText", buf, c.size), 7u) << c.size;
        if (c.written) {
            EXPECT_STREQ(buf, c.written) << c.size;
        } else {
            EXPECT_EQ(buf[0], 'z') << c.size;
        }
        // Nothing beyond the capacity.
        if (c.size > 0 && c.size < 16) {
            // Size 16 is left out above because buf[16] would lie past the array.
            EXPECT_EQ(buf[c.size], 'z') << c.size;
        }
    }
    // Asking for the size first.
    EXPECT_EQ(d.getParam("BarcodeText", nullptr, -1), 7u);
    // An empty text answers 0 and writes nothing.
    BarcodeDescriptor empty(0, 0, 0, "");
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(empty.getParam("BarcodeText", buf, 16), 0u);
    EXPECT_EQ(buf[0], 'z');
    // A null text behaves like an empty one.
    BarcodeDescriptor none(0, 0, 0, nullptr);
    EXPECT_EQ(none.getParam("BarcodeText", buf, 16), 0u);
}

TEST(BarcodeDescriptor, FixedSizeParameters) {
    BarcodeDescriptor d(kBarcodeMicroQR, 4, 1, "X");
    const float line[4] = {0.25f, -0.5f, 0.125f, 0.75f};
    std::memcpy(d.detectionLine, line, sizeof line);
    // The filler 9 occurs nowhere in line, so a partial copy into the 8-byte capacity below would
    // show.
    float got[4] = {9, 9, 9, 9};
    EXPECT_EQ(d.getParam("DetectionLine", got, 8), 16u);
    EXPECT_EQ(got[0], 9.0f);
    EXPECT_EQ(d.getParam("DetectionLine", got, 16), 16u);
    EXPECT_EQ(std::memcmp(got, line, 16), 0);
    uint8_t byte = 77;
    EXPECT_EQ(d.getParam("QRVersion", &byte, 0), 1u);
    EXPECT_EQ(byte, 77);
    // For fixed-size values too, -1 means no limit.
    EXPECT_EQ(d.getParam("QRVersion", &byte, -1), 1u);
    EXPECT_EQ(byte, 4);
    EXPECT_EQ(d.getParam("QRErrorCorrection", &byte, 1), 1u);
    EXPECT_EQ(byte, 1);
    uint32_t type = 0;
    EXPECT_EQ(d.getParam("BarcodeType", &type, 3), 4u);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(d.getParam("BarcodeType", &type, 4), 4u);
    EXPECT_EQ(type, uint32_t(kBarcodeMicroQR));
    EXPECT_EQ(d.getParam("BarcodeType", nullptr, 4), 4u);
    EXPECT_EQ(d.getParam("barcodetype", &type, 4), 0u);  // exact names
    EXPECT_EQ(d.getParam("Aspect", &type, 4), 0u);
    // Unknown and null names answer 0, the same as an empty text, so 0 alone does not tell them
    // apart.
    EXPECT_EQ(d.getParam(nullptr, &type, 4), 0u);
}

TEST(BarcodeDescriptor, InterfacesAndClone) {
    BarcodeDescriptor d(kBarcodeQR, 2, 3, "CLONE ME");
    // Both values are set to nonzero so that the zeros checked in the clone prove they are not
    // carried over.
    d.detectionLine[0] = 0.5f;
    ASSERT_TRUE(d.setAspect(0.5f));
    void* out = nullptr;
    EXPECT_TRUE(d.queryInterface("Barcode", &out));
    EXPECT_EQ(out, static_cast<void*>(&d));
    EXPECT_TRUE(d.queryInterface("Image", &out));
    // The inner cast yields the address of the ImageDescriptor base, which is what a caller
    // casting the void pointer back to that type needs.
    EXPECT_EQ(out, static_cast<void*>(static_cast<ImageDescriptor*>(&d)));
    EXPECT_TRUE(d.queryInterface("Figure", &out));
    EXPECT_EQ(out, static_cast<void*>(&d.outline));
    EXPECT_FALSE(d.queryInterface("Polyhedron", &out));
    EXPECT_FALSE(d.queryInterface(nullptr, &out));
    // A null out pointer turns the query into a plain yes or no.
    EXPECT_TRUE(d.queryInterface("Barcode", nullptr));
    const void* cout = nullptr;
    EXPECT_TRUE(d.queryInterfaceConst("Barcode", &cout));
    EXPECT_EQ(cout, static_cast<const void*>(&d));
    EXPECT_FALSE(d.queryInterfaceConst("Polyhedron", &cout));

    std::unique_ptr<ObjectDescriptor> copy(d.clone());
    auto* b = dynamic_cast<BarcodeDescriptor*>(copy.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, uint32_t(kBarcodeQR));
    EXPECT_EQ(b->version, 2);
    EXPECT_EQ(b->errorCorrection, 3);
    EXPECT_EQ(b->text, "CLONE ME");
    EXPECT_EQ(b->detectionLine[0], 0.0f);
    EXPECT_EQ(b->aspect, 0.0f);
}

// A target's chain answers through the description, with the text cut to the
// caller's buffer.
TEST(BarcodeDescriptor, AnswersThroughATargetsChain) {
    TrackedTarget t(0, nullptr);
    ASSERT_TRUE(t.addDescription(new BarcodeDescriptor(kBarcodeCode128, 0, 0, "CHAIN-TEXT")));
    char buf[5];
    // Ten characters and the terminator make 11, though the five bytes hold only four characters
    // and the terminator.
    EXPECT_EQ(t.getDescriptionParam("BarcodeText", buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "CHAI");
    uint32_t type = 0;
    EXPECT_EQ(t.getDescriptionParam("BarcodeType", &type, 4), 4);
    EXPECT_EQ(type, uint32_t(kBarcodeCode128));
    void* found = nullptr;
    EXPECT_TRUE(t.queryDescription("Barcode", &found));
    EXPECT_NE(found, nullptr);
}
