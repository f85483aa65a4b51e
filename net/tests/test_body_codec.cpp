/*
 * Checks gzipCompress and gzipDecompress each against a separate zlib helper, so that a mistake
 * shared by both cannot cancel out. The later tests cover the cap on inflated size and how the
 * limits are read from the settings.
 */
#include <gtest/gtest.h>

#include <random>

#include "net/body_codec.hpp"
#include "runtime/app/settings.hpp"
#include "wire_fixtures.hpp"

namespace pc::net {
namespace {

using namespace testing;

Bytes noise(std::size_t n, unsigned seed) {
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng() % 7);  // compressible, not trivial
    return out;
}

TEST(GzipCodec, CompressesToStreamsZlibReadsBack) {
    for (const Bytes& body : {Bytes{}, bytes("hello"), noise(200000, 1)}) {
        CodecResult z = gzipCompress(body);
        ASSERT_TRUE(z.ok()) << z.error;
        ASSERT_GE(z.data.size(), 2u);
        EXPECT_EQ(z.data[0], 0x1f);
        EXPECT_EQ(z.data[1], 0x8b);
        EXPECT_EQ(zlibGunzip(z.data), body);
    }
}

TEST(GzipCodec, DecompressAcceptsWholeInputsAndRejectsBrokenOnes) {
    const Bytes a = bytes("first member;"), b = noise(70000, 2);
    const Bytes za = zlibGzip(a), zb = zlibGzip(b);
    Bytes corrupt = za;
    // Flipping all eight bits guarantees that the byte really changes.
    corrupt[corrupt.size() / 2] ^= 0xFF;
    // A gzip stream ends in a 4-byte checksum and a 4-byte length, so this cut leaves the
    // compressed data whole and only the length incomplete.
    Bytes truncated(za.begin(), za.end() - 3);

    struct Case {
        const char* name;
        Bytes input;
        bool ok;
        Bytes expected;
    };
    // After a stream, only another complete member may follow. Any other rest fails the whole
    // input, even a single 1f that could begin a member.
    const Case cases[] = {
        {"empty input is an empty body", {}, true, {}},
        {"one member", za, true, a},
        {"two members decode whole", concat({za, zb}), true, concat({a, b})},
        {"zero padding after the stream", concat({za, hex("00 00")}), false, {}},
        {"text after the stream", concat({za, bytes("junk")}), false, {}},
        {"lone magic byte after the stream", concat({za, hex("1f")}), false, {}},
        {"corrupt", corrupt, false, {}},
        {"truncated", truncated, false, {}},
        {"not gzip at all", bytes("plain text body"), false, {}},
    };
    for (const auto& c : cases) {
        // The cap of 1,048,576 bytes is far above the largest result, 70,013, so no case fails by
        // size.
        CodecResult r = gzipDecompress(c.input, 1 << 20);
        EXPECT_EQ(r.ok(), c.ok) << c.name << ": " << r.error;
        if (c.ok)
            EXPECT_EQ(r.data, c.expected) << c.name;
        else
            EXPECT_NE(r.error.find("gzip"), std::string::npos) << c.name;
    }
}

TEST(GzipCodec, InflatedSizeIsCappedExactly) {
    // A small stream of a large run of zeros: the shape of a gzip bomb.
    const Bytes big(3 << 20, 0);
    const Bytes z = zlibGzip(big);
    ASSERT_LT(z.size(), 8192u);

    CodecResult atCap = gzipDecompress(z, big.size());
    ASSERT_TRUE(atCap.ok()) << atCap.error;
    EXPECT_EQ(atCap.data.size(), big.size());

    // 3,145,728 bytes pass under a cap of just that size and fail under one byte less.
    CodecResult over = gzipDecompress(z, big.size() - 1);
    EXPECT_FALSE(over.ok());
    EXPECT_NE(over.error.find("limits.maxInflatedBody"), std::string::npos) << over.error;
    EXPECT_TRUE(over.data.empty());

    // The cap counts all members together.
    CodecResult twice = gzipDecompress(concat({z, z}), big.size() + 10);
    // Each member would fit under this cap alone, by ten bytes.
    EXPECT_FALSE(twice.ok());
}

TEST(CodecLimits, ComeFromSettingsWithDefaults) {
    app::Settings s;
    CodecLimits d = CodecLimits::fromSettings(s);
    EXPECT_EQ(d.maxReplyBody, 16u << 20);
    EXPECT_EQ(d.maxInflatedBody, 64u << 20);

    s.setLimit("maxReplyBody", 1000);
    s.setLimit("maxInflatedBody", -5);
    CodecLimits l = CodecLimits::fromSettings(s);
    EXPECT_EQ(l.maxReplyBody, 1000u);
    // A negative setting ends up as 0 and does not wrap to a huge unsigned cap.
    EXPECT_EQ(l.maxInflatedBody, 0u);

    s.setLimit("maxReplyBody", 1e12);  // the length field cannot go past 2^31-1
    EXPECT_EQ(CodecLimits::fromSettings(s).maxReplyBody, 0x7FFFFFFFu);
}

}  // namespace
}  // namespace pc::net
