#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/content/asset.hpp"
#include "runtime/web/web_request.hpp"

namespace pc::web {

/// The outcome of a texture fetch: pixels, or why there are none.
struct TextureResult {
    bool ok = false;
    content::TextureData pixels;
    /// Empty on success; never holds the body.
    std::string error;
    int status = 0;
};

/// Any thread. Decodes a PNG or JPEG whose width and height are at most
/// `maxDimension`, checking the size before any pixel is allocated; false
/// with the reason otherwise.
bool decodeNetworkImage(std::string_view bytes, int maxDimension, content::TextureData& out,
                        std::string& error);

/// Main thread. Fetches an image (http/https, or "file:" inside `localRoots`)
/// capped at the client's image byte limit, decodes it on the web worker and
/// calls `done` once on the main thread at a drain. A body that does not
/// decode, is too large, or comes with an error status is a failed fetch.
std::shared_ptr<WebRequest> fetchTexture(WebClient& client, const std::string& url,
                                         std::vector<std::filesystem::path> localRoots,
                                         std::function<void(TextureResult&)> done);

}  // namespace pc::web
