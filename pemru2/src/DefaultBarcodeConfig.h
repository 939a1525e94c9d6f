// The built-in configuration of the barcode mode, handed to every
// recognizer's engine as its "Config" text.
#pragma once

extern const char* const defaultBarcodeConfig;
