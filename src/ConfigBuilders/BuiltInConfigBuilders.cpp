// The one place that names the built-in configuration builders. The chain
// builder asks them in the order they are added here: the barcode modules
// first, then the feature-tracking modules.
#include <new>

#include "ConfigBuilder.h"
#include "ConfigBuilders/BarcodeConfigBuilder.h"

void registerBuiltInConfigBuilders(ConfigBuilderRegistry& registry) {
    // The barcode builder first; the planar-objects builder is added after
    // it once it is part of the library.
    registry.add(new (std::nothrow) BarcodeConfigBuilder);
}

namespace {

// Fills the process-wide registry while the library loads.
struct BuiltInRegistration {
    BuiltInRegistration() { ConfigBuilderRegistry::instance(); }
} const gBuiltInRegistration;

}  // namespace
