/*
 * Checks blits, the active target and the pool of temporary textures by drawing a few pixels and
 * comparing exact bytes. Two small kernels registered for the length of a test stand behind
 * materials that name them: one shows where its source is read from, the other keeps the input it
 * was given. Screens and active targets are global state, so the tests that set a screen unset it
 * before their local Screen goes away. Pool counts are compared with a starting count for the same
 * reason.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render_test_util.hpp"
#include "runtime/render/blit.hpp"
#include "runtime/render/testing/fixtures.hpp"

namespace pc::render {
namespace {

using scene::Color;
using namespace pc::render::testing;

// Each pixel takes its left neighbour's colour: shows whether a pass reads
// the picture as it was or as it is being written.
class ShiftRight : public FullScreenKernel {
  public:
    ShiftRight() : FullScreenKernel("Test/ShiftRight") {}
    // Writes rows y0 to y1 - 1 and no others, as the rest belong to other calls. At x = 0 it
    // fetches column -1, and the test expects the edge pixel there.
    void run(const FullScreenInput& in, TargetView dest, int y0, int y1) const override {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < dest.width; ++x)
                writeColor(dest.pixel(x, y), in.source.fetch(x - 1, y));
    }
};

// Keeps what a full-screen pass was given.
class Recorder : public FullScreenKernel {
  public:
    Recorder() : FullScreenKernel("Test/Recorder") {}
    void run(const FullScreenInput& in, TargetView, int, int) const override {
        // `run` is const and may be called from several row threads at once, hence the lock and
        // the mutable members. The kept input holds pointers, so what they point to must still
        // exist when a test reads them.
        std::lock_guard g(m_lock);
        m_input = in;
    }
    FullScreenInput input() const {
        std::lock_guard g(m_lock);
        return m_input;
    }

  private:
    mutable std::mutex m_lock;
    mutable FullScreenInput m_input;
};

// One row of opaque pixels with red 10, 20, 30 and so on. Up to 25 pixels fit before the red byte
// would wrap.
std::vector<uint8_t> redRamp(int n) {
    std::vector<uint8_t> px;
    for (int i = 0; i < n; ++i)
        px.insert(px.end(), {uint8_t(i * 10 + 10), 0, 0, 255});
    return px;
}

TEST(Blit, OntoItsOwnSourceReadsACopy) {
    // The material finds the kernel by its name, so the registration has to last until the blit is
    // done.
    ScopedKernel k(std::make_shared<ShiftRight>());
    content::Material m("shift", "Test/ShiftRight");
    RenderTexture t("t", 6, 2);
    ASSERT_TRUE(t.writeRegion(0, 0, 6, 1, redRamp(6)));
    ASSERT_TRUE(t.writeRegion(0, 1, 6, 1, redRamp(6)));
    blit(t, &t, &m);
    for (int y = 0; y < 2; ++y) {
        // A row 10, 20, 30, 40, 50, 60 must become 10, 10, 20, 30, 40, 50. Reading pixels already
        // written would instead spread the 10 along the row.
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(pixelAt(t, x, y)[0], x == 0 ? 10 : x * 10) << x << "," << y;
    }
}

TEST(Blit, PlainBlitsScaleByTheSourceFilter) {
    // Black | white, two texels, onto four pixels.
    auto src = makeTexture(2, 1, {0, 0, 0, 255, 255, 255, 255, 255}, content::FilterMode::Bilinear);
    RenderTexture dest("d", 4, 1);
    blit(*src, &dest);
    std::vector<int> reds;
    for (int x = 0; x < 4; ++x)
        reds.push_back(pixelAt(dest, x, 0)[0]);
    // The pixel centres fall at -0.25, 0.25, 0.75 and 1.25 counted in texel centres. The outer two
    // clamp to the edge texels, and the inner two mix to 63.75 and 191.25, rounded to 64 and 191.
    EXPECT_EQ(reds, (std::vector<int>{0, 64, 191, 255}));
    src->setFilter(content::FilterMode::Point);
    blit(*src, &dest);
    reds.clear();
    for (int x = 0; x < 4; ++x)
        reds.push_back(pixelAt(dest, x, 0)[0]);
    // With point filtering, the centres lie in texels 0, 0, 1 and 1, so nothing is mixed.
    EXPECT_EQ(reds, (std::vector<int>{0, 0, 255, 255}));

    // Down to one pixel: the centre, mixed.
    RenderTexture one("one", 1, 1);
    src->setFilter(content::FilterMode::Bilinear);
    blit(*src, &one);
    // The single centre lies halfway between both texels: 127.5 rounds up to 128.
    EXPECT_EQ(pixelAt(one, 0, 0)[0], 128);
}

TEST(Blit, ScaledBlitsGiveTheSamplersBytes) {
    std::vector<uint8_t> px;
    // A fixed seed gives the same noise on each run. Unsigned overflow wraps by definition, and
    // the top byte is taken because the low bits of such a generator repeat after few steps.
    uint32_t seed = 7;
    for (int i = 0; i < 37 * 23 * 4; ++i) {
        seed = seed * 1664525u + 1013904223u;
        px.push_back(static_cast<uint8_t>(seed >> 24));
    }
    auto src = makeTexture(37, 23, px, content::FilterMode::Bilinear);
    // The wrap modes differ only near the borders, where bilinear filtering reaches past the first
    // or last texel.
    for (auto wrap : {content::WrapMode::Clamp, content::WrapMode::Repeat}) {
        // The sizes enlarge, shrink, and scale the height alone.
        for (auto [w, h] : {std::pair{64, 48}, std::pair{20, 9}, std::pair{37, 40}}) {
            src->setWrap(wrap);
            RenderTexture dest("d", w, h);
            blit(*src, &dest);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    uint8_t expected[4];
                    // The sampler called at the pixel's centre is the reference. For w = 64 and x
                    // = 0 that is u = 0.5/64. The bytes must be equal, with no tolerance, so a
                    // faster path in the blit may not round differently.
                    writeColor(expected, src->sample((x + 0.5f) / static_cast<float>(w),
                                                     (y + 0.5f) / static_cast<float>(h)));
                    // An ASSERT ends the test at the first wrong pixel instead of reporting
                    // thousands.
                    ASSERT_EQ(pixelAt(dest, x, y), (std::vector<int>{expected[0], expected[1],
                                                                     expected[2], expected[3]}))
                        << w << "x" << h << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(Blit, CopyThroughTheBuiltinCopyIsExactAtTheSameSize) {
    RenderTexture src("s", 5, 3), dest("d", 5, 3);
    std::vector<uint8_t> px;
    // Alpha runs from 0 to 154, so a copy that blended or forced alpha to 255 would be noticed.
    for (int i = 0; i < 15; ++i)
        px.insert(px.end(), {uint8_t(i * 17), uint8_t(255 - i), uint8_t(i * 3), uint8_t(i * 11)});
    ASSERT_TRUE(src.writeRegion(0, 0, 5, 3, px));
    content::Material copy("copy", std::string(kCopyShader));
    blit(src, &dest, &copy);
    EXPECT_EQ(dest.pixels(), px);
}

TEST(Blit, Alpha8AndRgb24SourcesSampleWithTheirMissingChannels) {
    content::Texture alpha("a", 2, 1, content::TextureFormat::Alpha8);
    content::Texture rgb("rgb", 2, 1, content::TextureFormat::RGB24);
    std::string error;
    ASSERT_TRUE(alpha.setRawBytes(std::vector<uint8_t>{0, 200}, error));
    ASSERT_TRUE(rgb.setRawBytes(std::vector<uint8_t>{10, 20, 30, 40, 50, 60}, error));
    alpha.setFilter(content::FilterMode::Point);
    rgb.setFilter(content::FilterMode::Point);
    RenderTexture dest("d", 2, 1);
    blit(alpha, &dest);
    // Alpha8 has no colour and reads as white; RGB24 below has no alpha and reads as opaque.
    EXPECT_EQ(pixelAt(dest, 0, 0), (std::vector<int>{255, 255, 255, 0}));
    EXPECT_EQ(pixelAt(dest, 1, 0), (std::vector<int>{255, 255, 255, 200}));
    blit(rgb, &dest);
    EXPECT_EQ(pixelAt(dest, 0, 0), (std::vector<int>{10, 20, 30, 255}));
    EXPECT_EQ(pixelAt(dest, 1, 0), (std::vector<int>{40, 50, 60, 255}));

    // Through the sprite kernel: the alpha mask tints and blends.
    content::Material sprite("s", std::string(kSpriteShader));
    sprite.setColor({1, 0, 0, 1});
    // An opaque blue ground makes the blend visible in the blue channel.
    clear(dest.targetView(), true, {0, 0, 1, 1}, false);
    blit(alpha, &dest, &sprite);
    EXPECT_EQ(pixelAt(dest, 0, 0), (std::vector<int>{0, 0, 255, 255}));
    // Alpha 200 of 255 in red over blue leaves red 200 and blue 255 - 200 = 55, while the target's
    // alpha stays full.
    EXPECT_EQ(pixelAt(dest, 1, 0), (std::vector<int>{200, 0, 55, 255}));
}

TEST(Blit, AFullScreenPassGetsTheSourceAsMainTexAndTheCameraInputs) {
    auto rec = std::make_shared<Recorder>();
    ScopedKernel k(rec);
    // The material gets a texture of its own so that the test can tell which of the two the pass
    // receives.
    auto own = makeTexture(1, 1, {1, 2, 3, 4}, content::FilterMode::Point);
    content::Material m("fog", "Test/Recorder");
    m.setMainTexture(own.get());
    RenderTexture src("s", 3, 2), dest("d", 3, 2);
    std::vector<float> depth(6, 0.25f);
    CameraInputs camera;
    camera.depth = depth.data();
    camera.width = 3;
    camera.height = 2;
    camera.cameraToWorld = scene::Matrix4x4::translate({1, 2, 3});
    blit(src, &dest, &m, &camera);
    const FullScreenInput in = rec->input();
    EXPECT_EQ(in.material, &m);
    // Comparing addresses also shows that no copy is made when source and destination differ.
    EXPECT_EQ(in.source.pixels, src.pixels().data()) << "the blit's source, not the material's";
    ASSERT_NE(in.camera, nullptr);
    EXPECT_EQ(in.camera->depth, depth.data());
    EXPECT_EQ(in.camera->cameraToWorld, camera.cameraToWorld);
    blit(src, &dest, &m);
    EXPECT_EQ(rec->input().camera, nullptr) << "outside a camera's hook";
}

TEST(Blit, UnknownShadersDrawNothingAndNullMeansTheScreen) {
    Screen s(4, 2, 160);
    setScreen(&s);
    auto src = makeTexture(1, 1, {9, 8, 7, 255}, content::FilterMode::Point);
    content::Material bad("bad", "Test/Missing");
    blit(*src, nullptr, &bad);
    // A new Screen is all zeros, so zeros here mean that nothing was drawn.
    EXPECT_EQ(pixelAt(s, 3, 1), (std::vector<int>{0, 0, 0, 0}));
    blit(*src, nullptr);
    EXPECT_EQ(pixelAt(s, 3, 1), (std::vector<int>{9, 8, 7, 255}));
    setScreen(nullptr);
}

TEST(ActiveTarget, ClearsAndReadsBackWithYFromTheBottom) {
    Screen s(3, 3, 160);
    setScreen(&s);
    RenderTexture t("t", 4, 4, 24);
    setActiveTarget(&t);
    EXPECT_EQ(activeTarget(), &t);
    // The first flag is for depth, the second for colour.
    clearActive(true, true, {0, 0, 1, 1}, 0.5f);
    EXPECT_EQ(t.depth()[5], 0.5f);
    ASSERT_TRUE(t.writeRegion(1, 2, 2, 1, std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));

    content::Texture into("into", 3, 2, content::TextureFormat::RGB24);
    // Two rows starting at (1, 2) land at column 1 of the 3x2 texture. The lower row holds the
    // written pixels without their alpha, the upper one the blue of the clear, and column 0 keeps
    // its zeros.
    EXPECT_TRUE(readPixels({1, 2, 2, 2}, into, 1, 0));
    EXPECT_EQ(into.pixels(), (std::vector<uint8_t>{0, 0, 0, 10, 20, 30, 40, 50, 60,  //
                                                   0, 0, 0, 0, 0, 255, 0, 0, 255}));
    EXPECT_FALSE(readPixels({10, 10, 2, 2}, into, 0, 0)) << "nothing of the target there";

    setActiveTarget(nullptr);
    clearActive(false, true, {1, 0, 0, 1});
    EXPECT_EQ(pixelAt(s, 2, 2), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(t, 0, 0), (std::vector<int>{0, 0, 255, 255}))
        << "the texture is no longer active";
    setScreen(nullptr);
}

TEST(ActiveTarget, ADestroyedTextureIsNoLongerActive) {
    Screen s(2, 2, 160);
    setScreen(&s);
    {
        RenderTexture t("t", 2, 2);
        setActiveTarget(&t);
    }
    EXPECT_EQ(activeTarget(), nullptr);
    // With the active texture gone, drawing falls back to the screen: both views point to the same
    // memory.
    EXPECT_EQ(activeTargetView().rgba, s.targetView().rgba);
    setScreen(nullptr);
}

TEST(TemporaryPool, ReusesBySizeKeepsPixelsAndFreesAfterFifteenIdleFrames) {
    RenderTexture::clearTemporaries();
    // Temporaries still taken by earlier tests (or an earlier repeat) stay.
    const size_t base = RenderTexture::temporaryCount();
    RenderTexture* a = RenderTexture::getTemporary(8, 4, 24);
    RenderTexture* b = RenderTexture::getTemporary(8, 4, 24);
    EXPECT_NE(a, b) << "a taken temporary is not handed out twice";
    // The written pixel serves as a mark that survives release and reuse.
    ASSERT_TRUE(a->writeRegion(0, 0, 1, 1, std::vector<uint8_t>{1, 2, 3, 4}));
    a->setFilter(content::FilterMode::Point);
    RenderTexture::releaseTemporary(a);
    // Both requests come while `a` is free, so a pool matching less than width, height and depth
    // bits would hand it out here.
    RenderTexture* otherDepth = RenderTexture::getTemporary(8, 4, 0);
    RenderTexture* otherSize = RenderTexture::getTemporary(4, 8, 24);
    EXPECT_NE(otherDepth, a) << "other depth bits, another target";
    EXPECT_NE(otherSize, a) << "other size, another target";
    RenderTexture* again = RenderTexture::getTemporary(8, 4, 24);
    EXPECT_EQ(again, a);
    EXPECT_EQ(pixelAt(*again, 0, 0), (std::vector<int>{1, 2, 3, 4})) << "not cleared";
    EXPECT_EQ(again->filter(), content::FilterMode::Bilinear) << "modes reset on release";
    // Four more than at the start: `a` again, `b`, and the two of other depth or size.
    EXPECT_EQ(RenderTexture::temporaryCount(), base + 4);

    RenderTexture::releaseTemporary(again);
    // A handle can tell that its object is gone, which the raw pointer cannot.
    scene::Handle<RenderTexture> held(again);
    // Starting at 1 leaves one frame short of the limit; the call after the check is the last one
    // needed.
    for (int frame = 1; frame < RenderTexture::kTemporaryIdleFrames; ++frame)
        RenderTexture::endFrameTemporaries();
    EXPECT_FALSE(held.missing()) << "14 idle frames";
    RenderTexture::endFrameTemporaries();
    EXPECT_TRUE(held.missing()) << "gone after the 15th";
    EXPECT_EQ(RenderTexture::temporaryCount(), base + 3) << "taken ones stay";

    RenderTexture::releaseTemporary(b);
    RenderTexture::releaseTemporary(b);  // twice: ignored
    RenderTexture other("o", 1, 1);
    RenderTexture::releaseTemporary(&other);  // not pooled: ignored
    RenderTexture::releaseTemporary(nullptr);
    RenderTexture::clearTemporaries();
    // Clearing frees only what was released: `b` goes, the two still taken stay.
    EXPECT_EQ(RenderTexture::temporaryCount(), base + 2);
    RenderTexture::releaseTemporary(otherDepth);
    RenderTexture::releaseTemporary(otherSize);
    RenderTexture::clearTemporaries();
    EXPECT_EQ(RenderTexture::temporaryCount(), base);
}

}  // namespace
}  // namespace pc::render
