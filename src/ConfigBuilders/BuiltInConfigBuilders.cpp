// The one place that names the built-in configuration builders. The chain
// builder asks them in the order they are added here: the barcode modules
// first, then the feature-tracking modules.
#include <new>

#include "ConfigBuilder.h"
#include "ConfigBuilders/BarcodeConfigBuilder.h"
#include "ConfigBuilders/PlanarObjectsConfigBuilder.h"

void registerBuiltInConfigBuilders(ConfigBuilderRegistry& registry) {
    // The barcode builder first, so that it is asked first for every section.
    registry.add(new (std::nothrow) BarcodeConfigBuilder);
    registry.add(new (std::nothrow) PlanarObjectsConfigBuilder);
}

namespace {

// Fills the process-wide registry while the library loads.
struct BuiltInRegistration {
    BuiltInRegistration() { ConfigBuilderRegistry::instance(); }
} const gBuiltInRegistration;

}  // namespace
