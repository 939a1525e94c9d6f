// The parameter names of the Localizer, shared with the recognizer and the
// sub-processor. The index of a name is its parameter id.
#pragma once

constexpr int kLocalizerParamCount = 66;

// Ids 1..66; entry 0 is null.
extern const char* const kLocalizerParamNames[kLocalizerParamCount + 1];

// Names that the recognizer sets and that only the sub-processor knows.
extern const char* const kParamAnnotation;     // "Annotation"
extern const char* const kParamMinObjectSpan;  // "MinObjectSpan"

// Parameters of a tracked barcode's description, read by name.
extern const char* const kParamBarcodeText;        // "BarcodeText"
extern const char* const kParamDetectionLine;      // "DetectionLine"
extern const char* const kParamQRVersion;          // "QRVersion"
extern const char* const kParamQRErrorCorrection;  // "QRErrorCorrection"
extern const char* const kParamBarcodeType;        // "BarcodeType"
