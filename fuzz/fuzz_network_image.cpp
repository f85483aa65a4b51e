// Image bytes from the network, decoded as a texture fetch decodes them:
// with the default byte and size caps. A decoded image must respect the size
// cap and hold exactly width x height RGBA pixels.
//
// The decoder normally comes from the system's prebuilt stb library, which has
// no coverage hooks, so the fuzzer would be blind inside it. The same
// implementation is compiled here from the same package's header; the linker
// then takes these definitions and never pulls the library's copy.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/content/asset.hpp"
#include "runtime/web/texture_fetch.hpp"
#include "runtime/web/web_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const pc::web::WebLimits limits;
    // A fetch refuses a bigger body before it reaches the decoder.
    if (size > limits.maxImageBytes)
        return 0;
    pc::content::TextureData out;
    std::string error;
    const bool ok =
        pc::web::decodeNetworkImage(std::string_view(reinterpret_cast<const char*>(data), size),
                                    limits.maxImageDimension, out, error);
    if (!ok) {
        if (error.empty()) {
            std::fprintf(stderr, "network_image: a failed decode gave no reason\n");
            std::abort();
        }
        return 0;
    }
    const bool fits =
        out.width > 0 && out.height > 0 && out.width <= limits.maxImageDimension &&
        out.height <= limits.maxImageDimension &&
        out.rgba.size() == static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4;
    if (!fits) {
        std::fprintf(stderr, "network_image: decoded %dx%d with %zu bytes\n", out.width, out.height,
                     out.rgba.size());
        std::abort();
    }
    return 0;
}
