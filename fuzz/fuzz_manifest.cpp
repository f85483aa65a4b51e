// The manifest parser on outside bytes (the manifest bundle is downloaded).
// Whatever it accepts must survive writing and reading back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/content/bundle_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto m = pc::content::ManifestData::parse(text, "StreamingAssets", error);
    if (!m) {
        if (error.find("manifest of bundle 'StreamingAssets'") == std::string::npos)
            std::abort();
        return 0;
    }
    std::string out = m->serialize();
    auto again = pc::content::ManifestData::parse(out, "StreamingAssets", error);
    if (!again || again->serialize() != out)
        std::abort();
    return 0;
}
