/*
 * Feeds generated PNGs and unusable replies through fetchTexture, and calls decodeNetworkImage
 * directly, to check which images are accepted. The first test shrinks the client's limits so that
 * tiny images can exceed them, then pumps the client until the callback hands over a result. The
 * second needs no client, since the decoder takes the side limit as an argument.
 */
#include <gtest/gtest.h>

#include "runtime/web/texture_fetch.hpp"
#include "web_fixtures.hpp"

namespace pc::web {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string png(int w, int h) {
    // Four bytes per pixel; casting the width first makes the whole product size_t arithmetic.
    return content::encodePng(w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 200));
}

TEST(TextureFetch, DecodeFailuresAndCapsAreFailedDownloads) {
    const std::string small = png(4, 3);
    // One pixel past the limit of 64 set below, with only 260 raw bytes, so its width is what
    // fails it.
    const std::string wide = png(65, 1);
    TestServer server([&](const Seen& req) {
        if (req.target == "/small.png")
            return Plan{200, {}, small};
        if (req.target == "/wide.png")
            return Plan{200, {}, wide};
        if (req.target == "/huge.png")
            return Plan{200, {}, std::string(5000, 'x')};
        if (req.target == "/broken.png")
            return Plan{200, {}, small.substr(0, small.size() / 2)};
        if (req.target == "/text.png")
            return Plan{200, {}, "<html>not here</html>"};
        // The 404 carries a valid image, so only the status can make that case fail.
        return Plan{404, {}, small};
    });
    ScratchDir dir;
    writeFile(dir.path() / "pkg" / "local.png", small);
    // The same valid image outside the one root passed to fetchTexture; its location alone must
    // fail it.
    writeFile(dir.path() / "elsewhere.png", small);

    WebLimits limits;
    limits.maxImageDimension = 64;
    limits.maxImageBytes = 4000;
    WebClient client(limits, false);
    struct Case {
        std::string url;
        bool ok;
    } cases[] = {
        {server.url("/small.png"), true},
        {"file://" + (dir.path() / "pkg" / "local.png").string(), true},
        {server.url("/wide.png"), false},
        {server.url("/huge.png"), false},
        {server.url("/broken.png"), false},
        {server.url("/text.png"), false},
        {server.url("/missing.png"), false},
        {"file://" + (dir.path() / "elsewhere.png").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<TextureResult> got;
        fetchTexture(client, c.url, {dir.path() / "pkg"},
                     [&](TextureResult& r) { got = std::move(r); });
        ASSERT_TRUE(pumpUntil(client, [&] { return got.has_value(); }));
        EXPECT_EQ(got->ok, c.ok) << got->error;
        EXPECT_EQ(got->error.empty(), c.ok);
        if (c.ok) {
            EXPECT_EQ(got->pixels.width, 4);
            EXPECT_EQ(got->pixels.height, 3);
            EXPECT_EQ(got->pixels.rgba.size(), 4u * 3 * 4);
        } else {
            EXPECT_TRUE(got->pixels.rgba.empty());
        }
    }
}

TEST(TextureFetch, DimensionsAreCheckedBeforeDecoding) {
    content::TextureData out;
    std::string error;
    EXPECT_TRUE(decodeNetworkImage(png(64, 64), 64, out, error)) << error;
    EXPECT_FALSE(decodeNetworkImage(png(64, 65), 64, out, error));
    // The message has to name the offending size, width first.
    EXPECT_NE(error.find("64x65"), std::string::npos) << error;
    EXPECT_FALSE(decodeNetworkImage("", 64, out, error));
}

}  // namespace
}  // namespace pc::web
