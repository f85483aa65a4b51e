// The bundle index parser on outside bytes. Whatever it accepts must survive
// writing and reading back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/content/bundle_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto index = pc::content::BundleIndex::parse(std::span(data, size), error);
    if (!index) {
        if (error.empty())
            std::abort();
        return 0;
    }
    std::string text = index->serialize();
    auto again = pc::content::BundleIndex::parse(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
    if (!again || again->serialize() != text)
        std::abort();
    return 0;
}
