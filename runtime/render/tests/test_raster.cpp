/*
 * Checks the software rasterizer from triangles down to bytes. A test registers a kernel or uses a
 * built-in one, names it in a material, adds vertices with a matrix to a DrawList and draws the
 * list into a RenderTexture, whose pixels, depth or fingerprint it then reads. DrawList::add looks
 * the shader up by name, so a ScopedKernel has to exist before the add. Some tests expect exact
 * pixels, others require two routes to give the same bytes, and a few compare with stored
 * fingerprints. The thread count and the kernel registry are shared by the process, so tests
 * restore what they change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../src/pixel_lanes.hpp"
#include "render_test_util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/app/settings.hpp"
#include "runtime/render/testing/fixtures.hpp"

namespace pc::render {
namespace {

using scene::Color;
using scene::Matrix4x4;
using scene::Vector3;
using namespace pc::render::testing;

Vertex at(float x, float y, Color c = Color::white(), float z = 0) {
    return {{x, y, z}, {0, 0}, {0, 0}, c};
}

// Additive coverage counter: each covering triangle adds 64 to red.
struct Coverage : ::testing::Test {
    std::shared_ptr<FlatKernel> kernel = std::make_shared<FlatKernel>(
        "Test/Count", RenderState{2000, Blend::Additive, false, false});
    // Members are built in the order they are declared, so the kernel above exists before it is
    // registered here. The registration ends with the fixture.
    ScopedKernel scope{kernel};
    content::Material material{"count", "Test/Count"};
    RenderTexture target{"target", 24, 20};

    // 64 / 255 is exactly one step of 64 in the written byte. Up to three layers add without
    // clipping; a fourth gives 255, which count() still reads as 3.
    Coverage() { material.setColor({64 / 255.0f, 0, 0, 1}); }

    void drawTriangles(const std::vector<Vertex>& tris, DrawOptions options = {}) {
        DrawList list;
        ASSERT_TRUE(list.add(material, pixelSpace(24, 20), tris));
        // Clearing on each call keeps the counts of one shape from adding to those of the shape
        // before it, since the blend is additive.
        clear(target.targetView(), true, Color::clear(), false);
        draw(list, target, options);
    }
    int count(int x, int y) { return pixelAt(target, x, y)[0] / 64; }
};

TEST_F(Coverage, ASharedEdgeCoversEachPixelOnce) {
    // Quads split along their diagonal and fans around an inner point, at
    // sub-pixel positions and through pixel centres.
    struct Case {
        const char* name;
        std::vector<Vertex> tris;
    };
    // This is the centre of pixel (10, 9), where four triangles of the fan meet. An inclusive edge
    // test would count that pixel up to four times.
    const Vertex c{{10.5f, 9.5f, 0}};  // on a pixel centre
    const Vertex p[] = {at(2.3f, 1.7f), at(21.1f, 3.2f), at(19.6f, 18.4f), at(3.0f, 16.5f)};
    // The "mixed facing" fan lists some triangles clockwise and others counterclockwise. Edge
    // ownership must not depend on the winding, or neighbours with opposite facing would both
    // claim a shared edge.
    const Case cases[] = {
        {"quad split 0-2", {p[0], p[1], p[2], p[2], p[3], p[0]}},
        {"quad split 1-3", {p[0], p[1], p[3], p[1], p[2], p[3]}},
        {"fan through a centre", {c, p[0], p[1], c, p[1], p[2], c, p[2], p[3], c, p[3], p[0]}},
        {"mixed facing fan", {c, p[1], p[0], c, p[1], p[2], c, p[3], p[2], c, p[3], p[0]}},
        {"whole-pixel quad", quad(4, 3, 20, 17)},
        {"edges on centres",
         {at(2.5f, 2.5f), at(20.5f, 2.5f), at(2.5f, 16.5f), at(20.5f, 2.5f), at(20.5f, 16.5f),
          at(2.5f, 16.5f)}},
    };
    for (const Case& k : cases) {
        drawTriangles(k.tris);
        int covered = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 24; ++x) {
                ASSERT_LE(count(x, y), 1) << k.name << " at " << x << "," << y;
                covered += count(x, y);
            }
        }
        // Rules out passing by drawing almost nothing: the smallest of the shapes, the whole-pixel
        // quad, covers 16 x 14 = 224 pixels.
        EXPECT_GT(covered, 150) << k.name;
    }
}

TEST_F(Coverage, EdgesThroughPixelCentresFollowTheTopLeftRule) {
    // A rectangle whose edges run through centres: the left and top edges'
    // centres are in, the right and bottom ones out.
    drawTriangles({at(1.5f, 1.5f), at(4.5f, 1.5f), at(4.5f, 4.5f), at(4.5f, 4.5f), at(1.5f, 4.5f),
                   at(1.5f, 1.5f)});
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            // Rows count upwards, so the top edge is the one with the larger y. Across, centre 1.5
            // is on the left edge and in while 4.5 is out, giving columns 1 to 3. Up, 4.5 is on
            // the top edge and in while 1.5 is out, giving rows 2 to 4.
            const bool in = x >= 1 && x <= 3 && y >= 2 && y <= 4;
            EXPECT_EQ(count(x, y), in ? 1 : 0) << x << "," << y;
        }
    }
    // Vertices on centres: a centre on two edges is in only when both are
    // top or left edges.
    drawTriangles({at(5.5f, 9.5f), at(5.5f, 5.5f), at(9.5f, 9.5f)});
    EXPECT_EQ(count(5, 9), 1) << "on the left and the top edge";
    EXPECT_EQ(count(9, 9), 0) << "on the top and the right edge";
    EXPECT_EQ(count(5, 5), 0) << "on the left and the right edge";
    EXPECT_EQ(count(7, 9), 1) << "on the top edge";
    EXPECT_EQ(count(7, 7), 0) << "on the right edge";
    // This centre, (6.5, 8.5), is strictly inside. The right edge is the diagonal where x equals
    // y, and the triangle lies above and to the left of it.
    EXPECT_EQ(count(6, 8), 1);
}

TEST_F(Coverage, TheSpanPathCoversExactlyWhatTheGeneralPathCovers) {
    // The second option switches the span path. Both runs draw the same axis-aligned quad, first
    // with it off and then with it on, and have to agree in the whole target and not just at the
    // corners probed below.
    drawTriangles(quad(3, 2, 19, 15), {{}, false});
    const std::string general = fingerprint(target);
    drawTriangles(quad(3, 2, 19, 15), {{}, true});
    EXPECT_EQ(fingerprint(target), general);
    EXPECT_EQ(count(3, 2), 1);
    EXPECT_EQ(count(18, 14), 1);
    // Covered ranges leave out their upper bound: columns 3 to 18 and rows 2 to 14 are in, column
    // 19 and row 15 are out.
    EXPECT_EQ(count(19, 14), 0);
    EXPECT_EQ(count(18, 15), 0);
}

TEST_F(Coverage, AViewportMapsClipSpaceAndCutsWhatLiesOutside) {
    DrawList list;
    // A triangle far larger than clip space: clipped by the guard band, cut
    // by the viewport.
    ASSERT_TRUE(list.add(material, Matrix4x4::identity(),
                         std::vector<Vertex>{at(-40, -40), at(40, -40), at(0, 40)}));
    clear(target.targetView(), true, Color::clear(), false);
    // The viewport is given as x, y, width and height. The triangle covers the whole of clip
    // space, so exactly columns 5 to 14 and rows 4 to 11 are filled and nothing spills over.
    draw(list, target, {{5, 4, 10, 8}, true});
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 24; ++x) {
            const bool in = x >= 5 && x < 15 && y >= 4 && y < 12;
            EXPECT_EQ(count(x, y), in ? 1 : 0) << x << "," << y;
        }
    }
}

TEST_F(Coverage, NearAndFarPlanesCutTriangles) {
    // Full-height quad whose depth runs from -3 at the left to 3 at the
    // right: only clip z within [-1, 1], the middle third, is drawn.
    RenderTexture deep("deep", 60, 4, 24);
    // With the identity matrix the positions are clip coordinates with w 1. Depth at the centre of
    // column x is -3 + 6 * (x + 0.5) / 60, which is -1.05 at column 19 and -0.95 at column 20. At
    // the far side it is 0.95 at column 39 and 1.05 at column 40.
    DrawList list;
    const std::vector<Vertex> tris = {
        at(-1, -1, Color::white(), -3), at(1, -1, Color::white(), 3),
        at(1, 1, Color::white(), 3),    at(1, 1, Color::white(), 3),
        at(-1, 1, Color::white(), -3),  at(-1, -1, Color::white(), -3)};
    ASSERT_TRUE(list.add(material, Matrix4x4::identity(), tris));
    draw(list, deep);
    for (int x = 0; x < 60; ++x)
        EXPECT_EQ(pixelAt(deep, x, 1)[0], x >= 20 && x < 40 ? 64 : 0) << x;

    // Entirely behind a perspective eye: nothing.
    DrawList behind;
    // The eye looks along -z, so vertices at z 2 and 3 are behind it. Dividing by their negative w
    // without clipping would mirror them into the view.
    const Matrix4x4 proj = Matrix4x4::perspective(60, 1, 0.3f, 100);
    ASSERT_TRUE(
        behind.add(material, proj,
                   std::vector<Vertex>{at(-1, -1, Color::white(), 2), at(1, -1, Color::white(), 2),
                                       at(0, 1, Color::white(), 3)}));
    clear(target.targetView(), true, Color::clear(), false);
    draw(behind, target);
    // A newly made texture of the same size serves as the picture of nothing drawn.
    EXPECT_EQ(fingerprint(target), [&] {
        RenderTexture empty("e", 24, 20);
        return fingerprint(empty);
    }());
}

TEST(Raster, AGroundReachingBehindTheEyeIsCutAtTheNearPlane) {
    // A floor below the eye from behind it (z 5) to far ahead (z -20): what
    // is left after the near cut fills the bottom of the view up to the
    // floor's far edge, never above the horizon, with depths in [0, 1].
    RenderTexture target("t", 40, 30, 24);
    content::Material m("m", std::string(kTextureShader));
    // The view is 90 degrees high, so a floor point at distance d projects to -1 / d of the half
    // height. The far edge at 20 gives -0.05, row 14.25, which makes row 13 the highest one
    // covered. The near cut at 0.5 falls at -2, below the picture, so the bottom row is filled.
    const Matrix4x4 proj = Matrix4x4::perspective(90, 40.0f / 30.0f, 0.5f, 100);
    const Vertex a{{-5, -1, 5}, {}, {}, {1, 0, 0, 1}}, b{{5, -1, 5}, {}, {}, {1, 0, 0, 1}};
    const Vertex c{{5, -1, -20}, {}, {}, {1, 0, 0, 1}}, d{{-5, -1, -20}, {}, {}, {1, 0, 0, 1}};
    DrawList list;
    ASSERT_TRUE(list.add(m, proj, std::vector<Vertex>{a, b, c, c, d, a}));
    draw(list, target);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool drawn = pixelAt(target, x, y)[0] == 255;
            const float z = target.depth()[static_cast<size_t>(y) * 40 + x];
            // Row 15 starts at the horizon. Vertices behind the eye would project above it if they
            // were divided by w instead of being cut.
            if (y >= 15) {
                EXPECT_FALSE(drawn) << "above the horizon at " << x << "," << y;
            }
            if (drawn) {
                EXPECT_GE(z, 0.0f);
                EXPECT_LT(z, 1.0f);
            }
        }
    }
    EXPECT_EQ(pixelAt(target, 20, 0)[0], 255) << "the floor right under the eye";
    EXPECT_EQ(pixelAt(target, 20, 13)[0], 255) << "the floor near its far edge";
    EXPECT_LT(target.depth()[20], target.depth()[13 * 40 + 20]) << "nearer at the bottom";
}

TEST(Raster, PerspectiveTexturedQuadPutsTheTextureMiddleAtTheProjectedMiddle) {
    // A floor-like quad receding to the right, textured black | white: the
    // seam (u = 0.5) is where the quad's 3D middle projects, the screen
    // centre; an affine mapping would put it at the projected edges' middle.
    RenderTexture target("t", 64, 16, 24);
    auto tex = makeTexture(2, 1, {0, 0, 0, 255, 255, 255, 255, 255}, content::FilterMode::Point);
    content::Material m("m", std::string(kTextureShader));
    m.setMainTexture(tex.get());
    // The quad's left edge projects to about x 22.8 and its right edge to about 35.5. Mapping the
    // texture linearly on the screen would put the seam near 29, three pixels away from the
    // correct 32.
    const Matrix4x4 proj = Matrix4x4::perspective(60, 4, 0.5f, 50);
    const Vertex a{{-1, -0.2f, -1.5f}, {0, 0}, {}, Color::white()};
    const Vertex b{{1, -0.2f, -4.0f}, {1, 0}, {}, Color::white()};
    const Vertex c{{1, 0.2f, -4.0f}, {1, 1}, {}, Color::white()};
    const Vertex d{{-1, 0.2f, -1.5f}, {0, 1}, {}, Color::white()};
    // The middle (0, 0, -2.75) projects to clip x 0.
    DrawList list;
    ASSERT_TRUE(list.add(m, proj, std::vector<Vertex>{a, b, c, c, d, a}));
    draw(list, target);
    int seam = -1;
    for (int x = 1; x < 64; ++x) {
        // Only a step from black to white counts as the seam. The quad's left edge goes from black
        // background to black texel and its right edge from white to black, so neither is taken
        // for it.
        if (pixelAt(target, x - 1, 8)[0] == 0 && pixelAt(target, x, 8)[0] == 255)
            seam = x;
    }
    EXPECT_EQ(seam, 32);
    // Depth grows along the receding quad.
    const auto depthAt = [&](int x, int y) {
        return target.depth()[static_cast<size_t>(y) * 64 + x];
    };
    EXPECT_LT(depthAt(24, 8), depthAt(34, 8));
    EXPECT_GT(depthAt(24, 8), 0.0f);
    EXPECT_EQ(depthAt(5, 8), 1.0f) << "untouched depth stays cleared";
}

TEST(Raster, BlendModesMixAsTheKernelSays) {
    // Over (0, 102, 255, 255) a colour (1, 0.2, 0, 0.25).
    struct Case {
        Blend blend;
        // Bytes of red, green, blue and alpha. Opaque writes the colour as it is, 0.25 alpha
        // included. Alpha gives green 0.2 * 0.25 + 0.4 * 0.75 = 0.35, byte 89. Additive also
        // weights the source by its alpha, so green is 0.4 + 0.05 = 0.45, byte 115, and blue and
        // alpha stop at 255.
        std::vector<int> expected;
    } cases[] = {
        {Blend::Opaque, {255, 51, 0, 64}},
        {Blend::Alpha, {64, 89, 191, 255}},
        {Blend::Additive, {64, 115, 255, 255}},
    };
    for (const Case& c : cases) {
        ScopedKernel k(
            std::make_shared<FlatKernel>("Test/Blend", RenderState{2000, c.blend, false, false}));
        content::Material m("m", "Test/Blend");
        RenderTexture t("t", 4, 4);
        clear(t.targetView(), true, {0, 0.4f, 1, 1}, false);
        DrawList list;
        ASSERT_TRUE(list.add(m, pixelSpace(4, 4), quad(0, 0, 4, 4, {1, 0.2f, 0, 0.25f})));
        draw(list, t);
        EXPECT_EQ(pixelAt(t, 2, 1), c.expected) << static_cast<int>(c.blend);
    }
}

// The rasterizer blends white-tinted texels in integers; every texel byte,
// alpha and target byte must give what the float blend of b / 255 values
// writes, one pixel at a time and four at a time.
TEST(Raster, IntegerTexelBlendWritesTheFloatBlendsBytes) {
    const auto& f = content::kByteToFloat;
    int mismatches = 0;
    for (int a = 0; a < 256; ++a) {
        const float sa = f[a], ia = 1 - sa;
        for (int t = 0; t < 256; ++t) {
            // Four target bytes are tried at a time, d to d + 3, one in each pixel of the group.
            // In the first channel this goes through each combination of alpha, texel byte and
            // target byte.
            for (int d = 0; d < 256; d += 4) {
                uint8_t texels[16], target[16], single[16];
                uint8_t want[16];
                for (int k = 0; k < 4; ++k) {
                    const uint8_t dk = static_cast<uint8_t>(d + k);
                    // The channels and the pixels of a group hold different values, so a blend
                    // that swaps channels or uses a neighbour's alpha gives a mismatch.
                    const uint8_t texel[4] = {
                        static_cast<uint8_t>(t), static_cast<uint8_t>(255 - t),
                        static_cast<uint8_t>(t ^ dk), static_cast<uint8_t>(a)};
                    const uint8_t dest[4] = {dk, static_cast<uint8_t>(t), static_cast<uint8_t>(~dk),
                                             static_cast<uint8_t>(dk ^ a)};
                    std::memcpy(texels + k * 4, texel, 4);
                    std::memcpy(target + k * 4, dest, 4);
                    for (int c = 0; c < 3; ++c)
                        want[k * 4 + c] = toByte(f[texel[c]] * sa + f[dest[c]] * ia);
                    // Alpha is not weighted by itself: the result is sa plus the target's alpha
                    // times 1 - sa, while the colours use texel * sa.
                    want[k * 4 + 3] = toByte(sa + f[dest[3]] * ia);
                }
                // Both blends write in place, so the one-pixel version gets its own copy of the
                // target and the four-pixel version starts from unchanged bytes.
                std::memcpy(single, target, 16);
                for (int k = 0; k < 4; ++k)
                    detail::blendTexelAlpha(single + k * 4, texels + k * 4);
                // Mismatches are counted and checked once at the end, because the loops run 256 *
                // 256 * 64 times, over four million, and a check in each round would be slow and
                // could flood the output.
                mismatches += std::memcmp(single, want, 16) != 0;
#if defined(__SSE2__)
                detail::blendTexelsAlpha4(target, texels);
                mismatches += std::memcmp(target, want, 16) != 0;
#endif
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Raster, ColoursStayUnclampedUntilWritten) {
    // Red 2 at alpha 0.5 over black: 2 * 0.5 = 1 (a clamp first would give 0.5).
    content::Material m("m", std::string(kColorShader));
    RenderTexture t("t", 2, 2);
    clear(t.targetView(), true, Color::black(), false);
    DrawList list;
    ASSERT_TRUE(list.add(m, pixelSpace(2, 2), quad(0, 0, 2, 2, {2, 0, 0, 0.5f})));
    draw(list, t);
    EXPECT_EQ(pixelAt(t, 0, 0), (std::vector<int>{255, 0, 0, 255}));
}

TEST(Raster, DepthTestKeepsTheNearerSurfaceWhateverTheOrder) {
    content::Material m("m", std::string(kTextureShader));
    // Each order tests a different half of the rule. With the near quad first, the far one has to
    // be rejected; with it last, it has to replace what is there.
    for (bool nearFirst : {true, false}) {
        RenderTexture t("t", 4, 4, 24);
        DrawList list;
        // Pixel space looks along -z: z 0.5 is nearer than -0.5.
        const auto nearQuad = quad(0, 0, 4, 4, {1, 0, 0, 1}, 0.5f);
        const auto farQuad = quad(0, 0, 4, 4, {0, 1, 0, 1}, -0.5f);
        list.add(m, pixelSpace(4, 4), nearFirst ? nearQuad : farQuad);
        list.add(m, pixelSpace(4, 4), nearFirst ? farQuad : nearQuad);
        draw(list, t);
        EXPECT_EQ(pixelAt(t, 1, 1), (std::vector<int>{255, 0, 0, 255})) << nearFirst;
    }
}

// A busy picture: overlapping blended and opaque triangles, textured with
// both filters, a perspective quad, sub-pixel and whole-pixel quads.
void drawBusyScene(RenderTarget& target, bool fastPath) {
    // The textures are static and built on the first call, so later calls draw from the very same
    // texels. Alpha is 0 in column 0, 128 in the rest of row 0 and 255 elsewhere, which mixes
    // clear, half and opaque texels in one texture.
    static auto checker = [] {
        std::vector<uint8_t> px;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool on = (x + y) % 2 == 0;
                px.insert(px.end(), {uint8_t(on ? 240 : 20), uint8_t(x * 30), uint8_t(y * 30),
                                     uint8_t(x == 0 ? 0 : (y == 0 ? 128 : 255))});
            }
        return makeTexture(8, 8, px, content::FilterMode::Bilinear);
    }();
    static auto pointChecker = [] {
        auto t = makeTexture(8, 8, checker->pixels(), content::FilterMode::Point);
        return t;
    }();
    const int w = target.targetWidth(), h = target.targetHeight();
    content::Material sprite("sprite", std::string(kSpriteShader));
    sprite.setMainTexture(checker.get());
    content::Material pointSprite("point", std::string(kSpriteShader));
    pointSprite.setMainTexture(pointChecker.get());
    content::Material tinted("tinted", std::string(kSpriteShader));
    tinted.setMainTexture(checker.get());
    tinted.setColor({1, 0.5f, 0.25f, 0.8f});
    content::Material opaque("opaque", std::string(kTextureShader));
    opaque.setMainTexture(pointChecker.get());
    content::Material flat("flat", std::string(kColorShader));

    clear(target.targetView(), true, {0.1f, 0.2f, 0.3f, 1}, true);
    DrawList list;
    const Matrix4x4 px = pixelSpace(w, h);
    list.add(opaque, px, quad(0, 0, static_cast<float>(w) / 2, static_cast<float>(h) / 2));
    for (int i = 0; i < 12; ++i) {
        // Scatters the quads in a repeatable way and keeps the 16-pixel ones inside the target. On
        // 96 x 80 the fourth quad, i = 3, starts at 111 % 80 = 31 and 69 % 64 = 5. The target must
        // be more than 16 pixels wide and high, or the remainder has no valid divisor.
        const float x = static_cast<float>((i * 37) % (w - 16)),
                    y = static_cast<float>((i * 23) % (h - 16));
        const content::Material& m = i % 3 == 0 ? sprite : (i % 3 == 1 ? pointSprite : tinted);
        list.add(m, px, quad(x, y, x + 16, y + 16));  // whole pixels, 2 texels a pixel
        list.add(m, px, quad(x + 0.3f, y + 5.7f, x + 8.3f, y + 13.7f));  // 1:1, off the grid
    }
    list.add(flat, px,
             std::vector<Vertex>{at(3.2f, 40.1f, {1, 0, 0, 0.5f}), at(60.7f, 2.9f, {0, 1, 0, 0.7f}),
                                 at(50.1f, 45.3f, {0, 0, 1, 0.3f})});
    // This quad recedes from distance 2 to 6, so its texels shrink across the screen and need
    // perspective correction. Its texture coordinates run to 3, beyond the texture's edge, so the
    // addressing outside 0 to 1 is covered too.
    const Matrix4x4 proj =
        Matrix4x4::perspective(60, static_cast<float>(w) / static_cast<float>(h), 0.5f, 20);
    list.add(sprite, proj,
             std::vector<Vertex>{{{-2, -1, -2}, {0, 0}, {}, Color::white()},
                                 {{2, -1, -6}, {3, 0}, {}, Color::white()},
                                 {{2, 1, -6}, {3, 3}, {}, Color::white()},
                                 {{2, 1, -6}, {3, 3}, {}, Color::white()},
                                 {{-2, 1, -2}, {0, 3}, {}, Color::white()},
                                 {{-2, -1, -2}, {0, 0}, {}, Color::white()}});
    // The flag changes only the route taken through the rasterizer. Whatever the caller passes,
    // the picture is meant to be the same.
    draw(list, target, {{}, fastPath});
}

TEST(Raster, RowThreadCountNeverChangesABit) {
    std::string first;
    for (int n : {1, 2, 8}) {
        withThreads(n, [&] {
            RenderTexture t("t", 96, 80, 24);
            drawBusyScene(t, true);
            const std::string print = fingerprint(t);
            // The run on one thread comes first and sets the reference that the runs on 2 and 8
            // threads are compared with.
            if (first.empty())
                first = print;
            EXPECT_EQ(print, first) << n << " row threads";
        });
    }
}

TEST(Raster, SpanPathGivesTheGeneralPathsBytes) {
    RenderTexture general("g", 96, 80, 24), fast("f", 96, 80, 24);
    drawBusyScene(general, false);
    drawBusyScene(fast, true);
    EXPECT_EQ(fingerprint(fast), fingerprint(general));
    // Depth is compared as raw floats, so even a difference in the last bit, which would not show
    // in the colours, fails the test.
    EXPECT_EQ(fast.depth(), general.depth());
}

// The sprite kernel's formula with nothing for the rasterizer to take short
// cuts with: every pixel is sampled, shaded and blended in floats.
class PlainSpriteKernel : public SurfaceKernel {
  public:
    // Queue and blend are those of the built-in sprite kernel. If that kernel's state or formula
    // changes, this one has to follow, or the comparison below fails for no fault of the texel
    // paths.
    PlainSpriteKernel()
        : SurfaceKernel("Test/PlainSprite", RenderState{3000, Blend::Alpha, true, false}) {}
    void shade(const SurfaceInput& in, const Span& span, Color* out) const override {
        for (int i = 0; i < span.count; ++i)
            out[i] = in.mainTexture.sample(span.u[i], span.v[i]) * span.color[i] * in.materialColor;
    }
};

// Sprites a texel a pixel on whole pixels, some cut by the target's sides,
// over texels in runs of clear, opaque and in-between alphas: the texel
// paths (whole rows, four texels at a time, integer blends) write the bytes
// of shading every pixel, with and without depth, on one and more threads.
TEST(Raster, TexelForPixelSpritesWriteTheShadedBytes) {
    ScopedKernel plain{std::make_shared<PlainSpriteKernel>()};
    // These include the values next to both ends, 1 and 254, which a shortcut meant for exactly 0
    // or 255 must not treat as clear or opaque.
    const uint8_t mixed[5] = {0, 1, 128, 254, 255};
    std::vector<uint8_t> px;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Columns 0 to 3 are clear, 4 to 7 opaque and 8 to 11 change from texel to texel. The
            // last four depend on the row: row 0 is clear, row 1 opaque, and in row 2 column 13
            // takes mixed[3], which is 254. Groups of four texels thus come both uniform and
            // mixed.
            const uint8_t a = x < 4    ? 0
                              : x < 8  ? 255
                              : x < 12 ? mixed[(x + y) % 5]
                                       : (y % 3 == 0 ? 0 : (y % 3 == 1 ? 255 : mixed[x % 5]));
            px.insert(px.end(),
                      {uint8_t((x * 37 + y * 11) & 255), uint8_t(x * 15), uint8_t(y * 30), a});
        }
    }
    const auto bilinear = makeTexture(16, 8, px, content::FilterMode::Bilinear);
    const auto point = makeTexture(16, 8, px, content::FilterMode::Point);
    // Sprites are 16 x 8 on a 40 x 24 target. The one at x -5 loses 5 columns on the left, the one
    // at x 30 loses 6 on the right, the one at y -3 loses 3 rows at the bottom and the one at y 17
    // loses the top row. The others lie fully inside and overlap some of their neighbours.
    const std::pair<float, float> at[] = {{-5, 3},  {4, 0},   {10, 6}, {30, 16},
                                          {27, -3}, {12, 12}, {20, 9}, {1, 17}};
    auto draw = [&](std::string_view shader, int depthBits) {
        content::Material a("a", std::string(shader)), b("b", std::string(shader));
        a.setMainTexture(bilinear.get());
        b.setMainTexture(point.get());
        RenderTexture t("t", 40, 24, depthBits);
        // The target starts with alpha 0.6 rather than 1, so an error in the blended alpha is not
        // hidden by a value that stays at 255.
        clear(t.targetView(), true, {0.2f, 0.5f, 0.7f, 0.6f}, true);
        DrawList list;
        int i = 0;
        for (auto [x, y] : at)
            list.add(i++ % 2 ? b : a, pixelSpace(40, 24), quad(x, y, x + 16, y + 8));
        // The qualification is needed because the local lambda is called draw too and hides the
        // function.
        render::draw(list, t);
        return fingerprint(t);
    };
    for (int threads : {1, 8}) {
        withThreads(threads, [&] {
            for (int depthBits : {0, 24}) {
                EXPECT_EQ(draw(kSpriteShader, depthBits), draw("Test/PlainSprite", depthBits))
                    << threads << " threads, depth bits " << depthBits;
            }
        });
    }
}

TEST(Raster, BusySceneMatchesItsFixture) {
    RenderTexture t("t", 96, 80, 24);
    // Drawn with the span path on. The test that compares both paths uses the same scene and size,
    // so this one fingerprint holds for the general path as well.
    drawBusyScene(t, true);
    EXPECT_EQ(
        checkFixture(t, PC_TEST_DATA_DIR "/busy_scene.sha256", PC_BINARY_DIR "/render-fixtures"),
        "");
}

// Left: a 4 x 4 Alpha8 ramp scaled up bilinear through the sprite kernel,
// tinted orange over dark blue. Right: a 4 x 4 RGB24 texture scaled up by
// point sampling, drawn opaque.
TEST(Raster, Alpha8AndRgb24SamplingMatchesItsFixture) {
    content::Texture mask("mask", 4, 4, content::TextureFormat::Alpha8);
    content::Texture colours("colours", 4, 4, content::TextureFormat::RGB24);
    std::vector<uint8_t> a, rgb;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The factors spread four steps over the whole byte: alpha runs from 0 to 15 * 17 =
            // 255, and red and green from 0 to 3 * 85 = 255. Blue marks the diagonal, so texel (3,
            // 3) is white and texel (0, 0) pure blue, as checked below.
            a.push_back(static_cast<uint8_t>((x + y * 4) * 17));
            rgb.insert(rgb.end(), {uint8_t(x * 85), uint8_t(y * 85), uint8_t(x == y ? 255 : 0)});
        }
    std::string error;
    ASSERT_TRUE(mask.setRawBytes(a, error));
    ASSERT_TRUE(colours.setRawBytes(rgb, error));
    mask.setFilter(content::FilterMode::Bilinear);
    colours.setFilter(content::FilterMode::Point);
    content::Material tinted("tinted", std::string(kSpriteShader));
    tinted.setMainTexture(&mask);
    tinted.setColor({1, 0.5f, 0.25f, 1});
    content::Material opaque("opaque", std::string(kTextureShader));
    opaque.setMainTexture(&colours);

    RenderTexture t("t", 64, 32);
    clear(t.targetView(), true, {0.05f, 0.1f, 0.3f, 1}, false);
    DrawList list;
    list.add(tinted, pixelSpace(64, 32), quad(0, 0, 32, 32));
    list.add(opaque, pixelSpace(64, 32), quad(32, 0, 64, 32));
    draw(list, t);
    EXPECT_EQ(pixelAt(t, 63, 31), (std::vector<int>{255, 255, 255, 255}))
        << "texel (3, 3) top right";
    EXPECT_EQ(pixelAt(t, 32, 0), (std::vector<int>{0, 0, 255, 255})) << "texel (0, 0) bottom left";
    EXPECT_EQ(
        checkFixture(t, PC_TEST_DATA_DIR "/alpha8_rgb24.sha256", PC_BINARY_DIR "/render-fixtures"),
        "");
}

struct LogCapture : app::LogSink {
    std::vector<std::string> lines;
    // Stores a copy of the text, because the view need not stay valid after the call returns.
    void write(app::LogLevel, std::string_view m) override { lines.emplace_back(m); }
};

TEST(Raster, AnUnknownShaderIsLoggedOnceAndDrawsNothing) {
    auto sink = std::make_shared<LogCapture>();
    app::Log::addSink(sink);
    // The once-only memory lasts for the process: a fresh name per run.
    static int run = 0;
    // A second run in the same process, for example under --gtest_repeat, asks for a name ending
    // in 2. With a fixed name its message would already have been used up and the count would be
    // 0.
    const std::string shader = "Test/NoSuchShader" + std::to_string(++run);
    content::Material m("m", shader);
    DrawList list;
    EXPECT_FALSE(list.add(m, Matrix4x4::identity(), quad(-1, -1, 1, 1)));
    EXPECT_FALSE(list.add(m, Matrix4x4::identity(), quad(-1, -1, 1, 1)));
    EXPECT_TRUE(list.empty());
    // The checks before this are EXPECT, which carry on after a failure, so the sink is always
    // taken out again and does not collect the log of later tests.
    app::Log::removeSink(sink);
    int mentions = 0;
    for (const auto& l : sink->lines)
        mentions += l.find("unknown shader '" + shader + "'") != std::string::npos;
    EXPECT_EQ(mentions, 1);
}

TEST(Raster, ScopedKernelsHideAndRestoreByName) {
    const SurfaceKernel* builtin = findSurfaceKernel(kSpriteShader);
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(builtin->state().queue, 3000);
    EXPECT_EQ(builtin->state().blend, Blend::Alpha);
    EXPECT_EQ(findSurfaceKernel(kTextureShader)->state().queue, 2000);
    EXPECT_TRUE(findSurfaceKernel(kTextureShader)->state().depthWrite);
    {
        // Takes the built-in sprite shader's own name, so while the scope lasts a lookup of that
        // name finds this kernel instead.
        auto recorder = std::make_shared<FlatKernel>(std::string(kSpriteShader), RenderState{});
        ScopedKernel scope(recorder);
        EXPECT_EQ(findSurfaceKernel(kSpriteShader), recorder.get());
        content::Material m("m", std::string(kSpriteShader));
        RenderTexture t("t", 8, 8);
        DrawList list;
        list.add(m, pixelSpace(8, 8), quad(0, 0, 4, 8));
        draw(list, t);
        // The quad covers 4 x 8 pixels and each is shaded once, which shows that drawing used the
        // replacement and not just that the lookup returned it.
        EXPECT_EQ(recorder->shaded(), 32);
    }
    // The same pointer as before, so the built-in kernel was only hidden and never replaced or
    // rebuilt.
    EXPECT_EQ(findSurfaceKernel(kSpriteShader), builtin);

    // Registers a second name for the shader. Looking it up gives the very same kernel object, and
    // resolving it gives the shader's real name.
    registerShaderResource("TestSpriteResource", std::string(kSpriteShader));
    EXPECT_EQ(findSurfaceKernel("TestSpriteResource"), builtin);
    EXPECT_EQ(resolveShaderName("TestSpriteResource"), kSpriteShader);
}

// A vertex stage that takes positions as clip space, whatever the matrix.
class ClipSpaceKernel : public FlatKernel {
  public:
    ClipSpaceKernel() : FlatKernel("Test/ClipSpace", RenderState{}) {}
    scene::Vector4 vertex(const content::Material*, const Matrix4x4&, Vertex& v) const override {
        // The vertex is passed by reference, so the colour set here replaces the white one from
        // quad() and is what the pixels are shaded with.
        v.color = {0, 1, 0, 1};
        return {v.position.x, v.position.y, v.position.z, 1};
    }
};

TEST(Raster, AKernelsVertexStagePlacesAndShadesItsVertices) {
    ScopedKernel k(std::make_shared<ClipSpaceKernel>());
    content::Material m("m", "Test/ClipSpace");
    RenderTexture t("t", 8, 4);
    DrawList list;
    // The matrix would shrink the quad to about 0.08 pixels across. Two filled opposite corners
    // therefore prove that the kernel's own positions were used.
    ASSERT_TRUE(list.add(m, Matrix4x4::scale({0.01f, 0.01f, 1}), quad(-1, -1, 1, 1)));
    draw(list, t);
    EXPECT_EQ(pixelAt(t, 0, 0), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(pixelAt(t, 7, 3), (std::vector<int>{0, 255, 0, 255}));
}

TEST(Raster, TheRowThreadSettingIsClampedToOneToEight) {
    // applyRenderThreadSetting changes the count for the whole process, so the old value is kept
    // and restored at the end.
    const int before = renderThreads();
    struct Case {
        double limit;
        int threads;
    } cases[] = {{3, 3}, {20, 8}, {0, 1}, {-4, 1}, {8, 8}};
    for (const Case& c : cases) {
        app::Settings settings;
        settings.setLimit("renderThreads", c.limit);
        applyRenderThreadSetting(settings);
        EXPECT_EQ(renderThreads(), c.threads) << c.limit;
    }
    // With no limit set the default applies, and that default must itself stay within the upper
    // bound of 8.
    app::Settings unset;
    applyRenderThreadSetting(unset);
    EXPECT_EQ(renderThreads(), defaultRenderThreads());
    EXPECT_LE(defaultRenderThreads(), 8);
    setRenderThreads(before);
}

TEST(Raster, IndexedTrianglesRefuseAnIndexPastTheVertices) {
    content::Material m("m", std::string(kColorShader));
    const auto v = quad(0, 0, 1, 1);
    DrawList list;
    // The span shows only the first four of the quad's six vertices, so index 4 is out of range
    // even though the array behind it has such an element. The check has to go by the span's
    // length.
    EXPECT_FALSE(list.addIndexed(m, Matrix4x4::identity(), std::span(v).first(4),
                                 std::vector<uint32_t>{0, 1, 2, 2, 3, 4}));
    // The first triangle, 0 1 2, was valid on its own, yet nothing of the refused call may remain
    // in the list.
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.addIndexed(m, Matrix4x4::identity(), std::span(v).first(4),
                                std::vector<uint32_t>{0, 1, 2, 2, 3, 0}));
    // Indices are expanded when added: four vertices and six indices are stored as six vertices,
    // three for each triangle.
    EXPECT_EQ(list.vertices().size(), 6u);
}

}  // namespace
}  // namespace pc::render
