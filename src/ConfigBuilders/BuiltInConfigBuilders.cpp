// The one place that names the built-in configuration builders. The chain
// builder asks them in the order they are added here: the barcode modules
// first, then the feature-tracking modules.
#include "ConfigBuilder.h"

void registerBuiltInConfigBuilders(ConfigBuilderRegistry& registry) {
    // The barcode builder is added here first, the planar-objects builder
    // second, as each becomes part of the library.
    (void)registry;
}

namespace {

// Fills the process-wide registry while the library loads.
struct BuiltInRegistration {
    BuiltInRegistration() { ConfigBuilderRegistry::instance(); }
} const gBuiltInRegistration;

}  // namespace
