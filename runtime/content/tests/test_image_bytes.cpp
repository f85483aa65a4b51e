// What reaches the image decoder: only PNG and JPEG, and no JPEG whose
// Huffman tables claim more codes than the decoder's tables hold.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "runtime/content/asset.hpp"

namespace pc::content {
namespace {

std::string bytes(std::initializer_list<unsigned> list) {
    std::string out;
    for (unsigned b : list)
        out.push_back(static_cast<char>(b));
    return out;
}

// A DHT segment with one table whose 16 counts are `counts` (the rest 0) and
// `values` value bytes.
std::string dht(std::initializer_list<unsigned> counts, size_t values) {
    std::string payload = bytes({0x00});
    std::string c(16, '\0');
    size_t i = 0;
    for (unsigned n : counts)
        c[i++] = static_cast<char>(n);
    payload += c + std::string(values, '\x01');
    const size_t length = payload.size() + 2;
    return bytes({0xFF, 0xC4, static_cast<unsigned>(length >> 8), static_cast<unsigned>(length & 0xFF)}) +
           payload;
}

const std::string kSoi = bytes({0xFF, 0xD8});

TEST(ImageBytes, OnlyPngAndJpegWithTablesThatFitPass) {
    struct Case {
        const char* name;
        std::string data;
        bool ok;
    };
    // An application segment whose payload happens to hold FF C4 with huge
    // counts: it is data, not a table.
    const std::string app = bytes({0xFF, 0xE1, 0x00, 0x08, 0xFF, 0xC4, 0x00, 0x20, 0xFF, 0xFF});
    const std::string sos = bytes({0xFF, 0xDA, 0x00, 0x02});
    const Case cases[] = {
        {"png signature", std::string("\x89PNG\r\n\x1a\n", 8) + "rest", true},
        {"pnm header", "P5\n99999999999999 1\n255\n", false},
        {"bmp header", "BM\x10\x00\x00\x00", false},
        {"empty", "", false},
        {"table of 256 codes", kSoi + dht({0, 0, 0, 0, 0, 0, 0, 256 - 200, 200}, 256), true},
        {"table of 257 codes", kSoi + dht({0, 0, 0, 0, 0, 0, 0, 57, 200}, 257), false},
        {"second table too big", kSoi + dht({2}, 2) + dht({255, 255}, 0), false},
        {"the nine bytes the fuzzer found", bytes({0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x00, 0x00, 0x28, 0xFF}),
         false},
        {"marker-like bytes inside another segment", kSoi + app + dht({3}, 3), true},
        // Progressive files carry tables between scans, after entropy data
        // with stuffed and restart bytes.
        {"table after a scan",
         kSoi + sos + bytes({0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56}) + dht({200, 200}, 0),
         false},
        {"good table after a scan", kSoi + sos + bytes({0x12, 0xFF, 0x00}) + dht({4}, 4), true},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(checkImageBytes(c.data, error), c.ok) << c.name << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.name;
            TextureData out;
            std::string decodeError;
            EXPECT_FALSE(decodeTexture(c.data, out, decodeError)) << c.name;
        }
    }
}

TEST(ImageBytes, PngEncodingKeepsEveryPixelAndRefusesShortBuffers) {
    std::vector<uint8_t> px;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            px.insert(px.end(), {uint8_t(x * 50), uint8_t(y * 80), 7, uint8_t(255 - x)});
    const std::string png = encodePng(5, 3, px);
    TextureData out;
    std::string error;
    ASSERT_TRUE(decodeTexture(png, out, error)) << error;
    EXPECT_EQ(out.width, 5);
    EXPECT_EQ(out.height, 3);
    EXPECT_EQ(out.rgba, px);

    struct Case {
        const char* name;
        int width, height;
        size_t bytes;
    } refused[] = {
        {"no width", 0, 3, px.size()},
        {"negative height", 5, -1, px.size()},
        {"one byte short", 5, 3, px.size() - 1},
    };
    for (const Case& c : refused)
        EXPECT_TRUE(encodePng(c.width, c.height, std::span(px).first(c.bytes)).empty()) << c.name;
}

}  // namespace
}  // namespace pc::content
