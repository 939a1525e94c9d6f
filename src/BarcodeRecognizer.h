// The recognizer handle behind the C interface and the Java bindings: the
// engine and the ten result records of the last frame.
#pragma once

#include <cstdint>

class BarcodeInfo;
class Localizer;

struct BarcodeRecognizer {
    static constexpr uint32_t kMaxResults = 10;

    Localizer* localizer = nullptr;  // owned
    BarcodeInfo* results = nullptr;  // owned array of kMaxResults
    uint32_t resultCount = 0;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    // The caller set the field of view: outlines are the transform's
    // projection, also for codes measured before it was set.
    bool fieldOfViewSet = false;

    // Creates the engine from the built-in configuration, the result records,
    // and selects the barcode mode with the detection mode and target mask.
    bool initChain(int32_t mode, int32_t target);
    // Runs a frame and fills the result records: the engine's result.
    int32_t process(const uint8_t* frame);
    // Destroys the engine and the result records.
    void destroy();
};

// Sizes the process-wide worker pool: count -1 one worker per processor, 0 no
// workers (the caller's thread does all the work), n > 0 that many.
void setProcessingMode(int32_t count);
