/*
 * Exercises textures and materials in CPU memory: byte and float conversion, raw uploads per
 * format, sampling, resizing, region writes, PNG decoding and encoding, and material properties.
 * Texture tests mostly load a few known bytes, then read them back through pixels, getPixel or
 * sample, which ties the stored layout to the colours a caller sees. The PNG test goes a full
 * circle, from file rows to texture and back, and so fixes the bottom-row-first order in memory.
 * Textures and materials are local to their test, while property ids come from lookup functions
 * shared by all materials.
 */
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <string>
#include <vector>

#include "runtime/content/asset.hpp"
#include "runtime/render/kernel.hpp"

namespace pc::content {
namespace {

using scene::Color;

TEST(TextureBytes, EveryByteReadAsAFloatWritesBackTheSame) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(render::toByte(kByteToFloat[static_cast<size_t>(b)]), b);
    // Values outside 0 to 1 clamp to the nearest end, and NaN must give 0; in C++ a bare cast of
    // NaN to an integer is undefined.
    EXPECT_EQ(render::toByte(-0.5f), 0);
    EXPECT_EQ(render::toByte(7.0f), 255);
    EXPECT_EQ(render::toByte(std::nanf("")), 0);
}

TEST(TextureBytes, RawBytesOfAnotherLengthAreRefusedAndChangeNothing) {
    struct Case {
        TextureFormat format;
        // Bytes for a 3 by 2 texture with no row padding: 6 texels times 4, 3 or 1 bytes gives 24,
        // 18 or 6.
        size_t good;
    } cases[] = {{TextureFormat::RGBA8, 24}, {TextureFormat::RGB24, 18}, {TextureFormat::Alpha8, 6}};
    for (const Case& c : cases) {
        Texture t("t", 3, 2, c.format);
        EXPECT_EQ(t.pixels().size(), c.good);
        // One byte too many, filled with 9 so that even a partial copy would show against the
        // zeros a new texture holds.
        std::vector<uint8_t> bytes(c.good + 1, 9);
        std::string error;
        EXPECT_FALSE(t.setRawBytes(bytes, error));
        EXPECT_NE(error.find(std::to_string(c.good)), std::string::npos) << error;
        EXPECT_EQ(t.pixels(), std::vector<uint8_t>(c.good, 0));
        bytes.resize(c.good);
        EXPECT_TRUE(t.setRawBytes(bytes, error));
        EXPECT_EQ(t.pixels(), bytes);
    }
}

TEST(TextureBytes, Rgb24AndAlpha8FetchWithTheirMissingChannels) {
    Texture rgb("rgb", 2, 1, TextureFormat::RGB24);
    Texture alpha("a", 2, 1, TextureFormat::Alpha8);
    std::string error;
    ASSERT_TRUE(rgb.setRawBytes(std::vector<uint8_t>{255, 0, 51, 0, 102, 255}, error));
    ASSERT_TRUE(alpha.setRawBytes(std::vector<uint8_t>{0, 255}, error));
    // RGB24 has no alpha and reads it as 1, while Alpha8 reads as white with the stored alpha.
    // Byte 51 becomes 51/255 = 0.2 and 102 becomes 0.4.
    EXPECT_EQ(rgb.getPixel(0, 0), (Color{1, 0, 0.2f, 1}));
    EXPECT_EQ(rgb.getPixel(1, 0), (Color{0, 0.4f, 1, 1}));
    EXPECT_EQ(alpha.getPixel(0, 0), (Color{1, 1, 1, 0}));
    EXPECT_EQ(alpha.getPixel(1, 0), (Color{1, 1, 1, 1}));
    // Halfway between the two texel centres, bilinear gives the mean.
    alpha.setFilter(FilterMode::Bilinear);
    EXPECT_FLOAT_EQ(alpha.sample(0.5f, 0.5f).a, 0.5f);
    rgb.setFilter(FilterMode::Bilinear);
    const Color mid = rgb.sample(0.5f, 0.5f);
    EXPECT_FLOAT_EQ(mid.r, 0.5f);
    EXPECT_FLOAT_EQ(mid.g, 0.2f);
    EXPECT_FLOAT_EQ(mid.b, 0.6f);
    EXPECT_FLOAT_EQ(mid.a, 1);
}

TEST(TextureSampling, FilterAndWrapDecideWhatCoordinatesRead) {
    // Two texels: black at x 0, white at x 1.
    Texture t("t", 2, 1, TextureFormat::Alpha8);
    std::string error;
    ASSERT_TRUE(t.setRawBytes(std::vector<uint8_t>{0, 255}, error));
    // With two texels, Point reads the one that u * 2 falls in: 0.49 gives 0.98, texel 0, and 0.51
    // gives 1.02, texel 1. Repeat first keeps the fraction, so -0.2 acts as 0.8. Bilinear blends
    // between the centres at 0.25 and 0.75, so 0.375 is a quarter of the way and gives 0.25.
    struct Case {
        FilterMode filter;
        WrapMode wrap;
        float u;
        float alpha;
    } cases[] = {
        {FilterMode::Point, WrapMode::Clamp, 0.49f, 0},
        {FilterMode::Point, WrapMode::Clamp, 0.51f, 1},
        {FilterMode::Point, WrapMode::Clamp, 1.7f, 1},
        {FilterMode::Point, WrapMode::Clamp, -3.0f, 0},
        {FilterMode::Point, WrapMode::Repeat, 1.7f, 1},
        {FilterMode::Point, WrapMode::Repeat, 1.2f, 0},
        {FilterMode::Point, WrapMode::Repeat, -0.2f, 1},
        {FilterMode::Bilinear, WrapMode::Clamp, 0.25f, 0},
        {FilterMode::Bilinear, WrapMode::Clamp, 0.375f, 0.25f},
        {FilterMode::Bilinear, WrapMode::Clamp, 1.0f, 1},
        // Repeat mixes the last texel with the first across the seam.
        {FilterMode::Bilinear, WrapMode::Repeat, 1.0f, 0.5f},
        {FilterMode::Bilinear, WrapMode::Repeat, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        t.setFilter(c.filter);
        t.setWrap(c.wrap);
        EXPECT_FLOAT_EQ(t.sample(c.u, 0.5f).a, c.alpha)
            << "u " << c.u << " filter " << static_cast<int>(c.filter) << " wrap "
            << static_cast<int>(c.wrap);
    }
    // The last case leaves the texture on Repeat, so x 5 becomes 5 mod 2 = 1, the white texel.
    EXPECT_EQ(t.getPixel(5, 0).a, 1.0f) << "fetches wrap too";
}

TEST(TextureSampling, ResizeGivesZeroBytesOfTheNewSizeAndRefusesNegativeSides) {
    Texture t("t", 2, 2, TextureFormat::RGBA8);
    std::string error;
    ASSERT_TRUE(t.setRawBytes(std::vector<uint8_t>(16, 7), error));
    ASSERT_TRUE(t.resize(3, 1, TextureFormat::RGB24));
    EXPECT_EQ(t.format(), TextureFormat::RGB24);
    EXPECT_EQ(t.pixels(), std::vector<uint8_t>(9, 0));
    // A refused resize must leave the earlier size in place, hence the width check after it.
    EXPECT_FALSE(t.resize(-1, 2));
    EXPECT_EQ(t.width(), 3);
}

TEST(TextureSampling, WriteRegionConvertsAndSkipsWhatLiesOutside) {
    Texture t("t", 2, 2, TextureFormat::RGB24);
    const std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8};  // two pixels
    // The source is four bytes per pixel whatever the target format. Only the first pixel lands
    // inside, at byte (1 * 2 + 1) * 3 = 9, and loses its alpha 4; the second would be at x 2 and
    // is skipped, yet the call still succeeds.
    ASSERT_TRUE(t.writeRegion(1, 1, 2, 1, px));
    EXPECT_EQ(t.pixels(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}));
    Texture a("a", 1, 1, TextureFormat::Alpha8);
    ASSERT_TRUE(a.writeRegion(0, 0, 1, 1, px));
    EXPECT_EQ(a.pixels(), (std::vector<uint8_t>{4}));
    // The length is checked against the whole region, 2 * 2 * 4 = 16 bytes, even though just one
    // pixel would fit the texture.
    EXPECT_FALSE(a.writeRegion(0, 0, 2, 2, px)) << "too few bytes for the region";
}

// A PNG made by the image writer keeps its top row first in the file; the
// decoded texture has it as its last row, where v is near 1.
TEST(TextureRows, ADecodedPngHasItsTopRowNearVOne) {
    // Top row red, bottom row blue, as a file holds them.
    const std::vector<uint8_t> fileRows = {255, 0, 0, 255, 255, 0, 0, 255,
                                           0, 0, 255, 255, 0, 0, 255, 255};
    std::string png;
    // The callback captures nothing so it can convert to the C function pointer stb expects; the
    // string travels through ctx. It appends, so output arriving in several pieces still joins up.
    // The final 8 is the row stride, 2 pixels of 4 bytes.
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size);
        },
        &png, 2, 2, 4, fileRows.data(), 8);
    TextureData data;
    std::string error;
    ASSERT_TRUE(decodeTexture(png, data, error)) << error;
    Texture t("t", std::move(data));
    t.setFilter(FilterMode::Point);
    EXPECT_EQ(t.sample(0.5f, 0.95f), (Color{1, 0, 0, 1})) << "the file's top row at v near 1";
    EXPECT_EQ(t.sample(0.5f, 0.05f), (Color{0, 0, 1, 1}));
    EXPECT_EQ(t.getPixel(0, 0), (Color{0, 0, 1, 1})) << "row 0 is the bottom row";

    // Encoding writes them back top row first.
    const std::string again = encodePng(2, 2, t.pixels());
    int w = 0, h = 0, n = 0;
    // The last argument forces four channels, so the buffer holds 2 * 2 * 4 = 16 bytes whatever
    // channel count n reports.
    stbi_uc* back = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(again.data()),
                                          static_cast<int>(again.size()), &w, &h, &n, 4);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16), fileRows);
    stbi_image_free(back);
}

TEST(MaterialProperties, NamesInternToStableIdsSharedByEveryMaterial) {
    const int glow = propertyId("_TestGlow");
    EXPECT_EQ(propertyId("_TestGlow"), glow);
    EXPECT_NE(propertyId("_TestGlow2"), glow);
    EXPECT_EQ(propertyName(glow), "_TestGlow");
    EXPECT_EQ(propertyName(-1), "");
    EXPECT_EQ(Material::mainTextureId(), propertyId("_MainTex"));

    Material m("m", "Builtin/Sprite");
    m.setFloat(glow, 2.5f);
    EXPECT_EQ(m.getFloat("_TestGlow"), 2.5f) << "by name and by id reach the same property";
    const scene::Matrix4x4 view = scene::Matrix4x4::translate({1, 2, 3});
    m.setMatrix("_InverseView", view);
    m.setRenderQueue(2500);
    Texture tex("tex", 1, 1, TextureFormat::RGBA8);
    m.setMainTexture(&tex);
    EXPECT_EQ(m.getTexture("_MainTex"), &tex);

    // The clone carries over the properties and the queue, but shares the texture: the pointer
    // compared below is the same one.
    const auto copy = m.clone("copy");
    EXPECT_EQ(copy->getMatrix("_InverseView"), view);
    EXPECT_EQ(copy->renderQueue(), 2500);
    EXPECT_EQ(copy->getFloat(glow), 2.5f);
    EXPECT_EQ(copy->mainTexture(), &tex);
    EXPECT_EQ(Material("n").renderQueue(), Material::kKernelQueue);
    EXPECT_EQ(copy->getMatrix("_Unset"), scene::Matrix4x4::identity());
}

}  // namespace
}  // namespace pc::content
