/*
 * Fetches an image and turns it into pixels before the main thread sees the result. fetchTexture
 * sends a request whose onComplete hook decodes the body on the worker, and a decoding error makes
 * the whole fetch fail. The pixels pass to the done callback through a shared object.
 */
#include "runtime/web/texture_fetch.hpp"

#include <climits>

namespace pc::web {

bool decodeNetworkImage(std::string_view bytes, int maxDimension, content::TextureData& out,
                        std::string& error) {
    // An empty body or one above INT_MAX bytes is turned away before it reaches the decoder.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) {
        error = "not an image";
        return false;
    }
    return content::decodeTexture(bytes, out, error, maxDimension);
}

std::shared_ptr<WebRequest> fetchTexture(WebClient& client, const std::string& url,
                                         std::vector<std::filesystem::path> localRoots,
                                         std::function<void(TextureResult&)> done) {
    auto decoded = std::make_shared<content::TextureData>();
    RequestSpec requestSpec;
    requestSpec.url = url;
    requestSpec.localRoots = std::move(localRoots);
    requestSpec.maxBody = client.limits().maxImageBytes;
    // Copied out so that the worker hook holds a plain number and no reference to the client.
    const int maxDimension = client.limits().maxImageDimension;
    requestSpec.onComplete = [decoded, maxDimension](Reply& reply) -> std::string {
        if (reply.status >= 400 || !reply.body)
            return {};
        std::string error;
        if (!decodeNetworkImage(*reply.body, maxDimension, *decoded, error))
            return error;
        // The encoded bytes are not needed once decoded.
        reply.body->clear();
        reply.body->shrink_to_fit();
        return {};
    };
    return client.send(std::move(requestSpec), [decoded, done = std::move(done)](WebRequest& r) {
        TextureResult result;
        result.status = r.status();
        if (r.result() == WebResult::Success) {
            result.ok = true;
            result.pixels = std::move(*decoded);
        } else {
            // Gives a failed result a reason even when the request has no text.
            result.error = r.error().empty() ? std::string("the fetch failed") : r.error();
        }
        if (done)
            done(result);
    });
}

}  // namespace pc::web
