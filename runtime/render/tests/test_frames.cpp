// Whole camera frames on small scenes: each picture is checked against its
// committed fingerprint (the PNG beside it is for a person to look at).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "runtime/content/asset_store.hpp"
#include "runtime/render/blit.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/render/camera_hooks.hpp"
#include "runtime/render/kernel.hpp"
#include "runtime/render/mesh_renderer.hpp"
#include "runtime/render/rasterizer.hpp"
#include "runtime/render/render_point.hpp"
#include "runtime/render/render_texture.hpp"
#include "runtime/render/renderer.hpp"
#include "runtime/render/target.hpp"
#include "runtime/render/testing/fixtures.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

using namespace pc::render;
using pc::content::AssetStore;
using pc::content::Material;
using pc::content::Sprite;
using pc::content::Texture;
using pc::scene::Color;
using pc::scene::Quaternion;
using pc::scene::Scene;
using pc::scene::SceneObject;
using pc::scene::Vector3;

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(PC_TEST_DATA_DIR) / "frames";

// An additive kernel: texture times colours, added to what is there.
class AdditiveKernel : public SurfaceKernel {
  public:
    // Queue 3000 is the queue sprites draw in as well, so an additive sprite and a plain one at
    // the same order and depth are ordered by creation alone.
    AdditiveKernel() : SurfaceKernel("Test/Additive", {3000, Blend::Additive, false, false}) {}
    void shade(const SurfaceInput& in, const Span& span, Color* out) const override {
        // A material without a texture counts as white, which leaves the span colour times the
        // material colour. Blending is not done here: the rasterizer applies Blend::Additive to
        // what is written to out.
        for (int i = 0; i < span.count; ++i) {
            Color t = in.mainTexture.empty() ? Color::white()
                                             : in.mainTexture.sample(span.u[i], span.v[i]);
            out[i] = t * span.color[i] * in.materialColor;
        }
    }
};

// A full-screen pass that keeps one channel of its source (by the
// material's "_Channel": 0 red, 1 green, 2 blue) and doubles it.
class ChannelKernel : public FullScreenKernel {
  public:
    ChannelKernel() : FullScreenKernel("Test/Channel") {}
    void run(const FullScreenInput& in, TargetView dest, int rowBegin, int rowEnd) const override {
        int channel = static_cast<int>(in.material->getFloat("_Channel"));
        // Only rows rowBegin up to, but not including, rowEnd are written, so that several threads
        // can each run a band of the same target. A write outside the band would race with another
        // thread's rows.
        for (int y = rowBegin; y < rowEnd; ++y) {
            for (int x = 0; x < dest.width; ++x) {
                // The half pixel puts the sample at the pixel's centre. When source and target
                // have the same size it is also the texel's centre, so even a bilinear source
                // gives its exact texel.
                Color c = in.source.sample((x + 0.5f) / static_cast<float>(dest.width),
                                           (y + 0.5f) / static_cast<float>(dest.height));
                float keep = channel == 0 ? c.r : channel == 1 ? c.g : c.b;
                uint8_t* p = dest.pixel(x, y);
                // The doubled value is capped at 1 before the conversion, because a larger one
                // would not fit the byte. A source byte of 60 becomes 120, while 200 would become
                // 400 and is written as 255.
                auto byte = static_cast<uint8_t>(std::lround(std::fmin(1.0f, keep * 2) * 255));
                p[0] = channel == 0 ? byte : 0;
                p[1] = channel == 1 ? byte : 0;
                p[2] = channel == 2 ? byte : 0;
                p[3] = 255;
            }
        }
    }
};

// A post-processing step through a material, recording what it was given.
class PostStep : public pc::scene::Behaviour, public CameraHooks {
  public:
    PC_OBJECT_TYPE(PostStep, pc::scene::Behaviour)
    bool postProcesses() const override { return true; }
    void onPostProcess(Camera& camera, RenderTexture& source, RenderTexture* destination) override {
        sourceSize = {source.width(), source.height()};
        // A null destination stands for the screen; a step that is not the last gets a texture to
        // write instead.
        wroteScreen = destination == nullptr;
        CameraInputs in = camera.inputs(source);
        blit(source, destination, material, &in);
    }
    // Left null, the step hands blit no material, which makes it a plain scaled copy. The pointer
    // is borrowed and must outlive the frames drawn with it.
    const Material* material = nullptr;
    std::pair<int, int> sourceSize;
    bool wroteScreen = false;
};

// Draws the camera into a reduced target and lets the post step scale it up
// to the screen: the target is taken before culling and given back after
// rendering, so the last post step writes the screen.
class ReducedResolution : public pc::scene::Behaviour, public CameraHooks {
  public:
    PC_OBJECT_TYPE(ReducedResolution, pc::scene::Behaviour)
    void onBeforeCull(Camera& camera) override {
        // The target is taken on the first frame only and reused afterwards, so a later change of
        // screen size or factor does not resize it. For 1920 x 1080 the size is 1344 x 756: 0.7f
        // lies slightly below 0.7, but the product rounds to 1344 in single precision before floor
        // sees it.
        if (!target) {
            int w = static_cast<int>(std::floor(static_cast<float>(camera.pixelWidth()) * factor));
            int h = static_cast<int>(std::floor(static_cast<float>(camera.pixelHeight()) * factor));
            target = RenderTexture::getTemporary(w, h, 24);
        }
        // This is needed on each frame, not just the first, since onAfterRender points the camera
        // back at the screen.
        camera.setTargetTexture(target);
    }
    // This has to happen before post-processing picks its destination. If the reduced target were
    // still set, the last step would write into it and the screen would stay untouched.
    void onAfterRender(Camera& camera) override { camera.setTargetTexture(nullptr); }
    float factor = 0.7f;
    RenderTexture* target = nullptr;
};

// A 4 x 4 texture with a distinct colour in each quadrant (green bottom
// left, magenta bottom right, cyan top left, yellow top right) and a white
// texel at its bottom-left corner, so that turns and flips show.
Texture* quadrantTexture() {
    auto t = std::make_unique<Texture>("quadrants", 4, 4, pc::content::TextureFormat::RGBA8);
    std::vector<uint8_t> px(4 * 4 * 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = &px[(y * 4 + x) * 4];
            // Row 0 is the bottom row, so y >= 2 is the top half. Texel (3, 3) comes out as 230,
            // 200, 60, texel (3, 0) as 230, 40, 220 and texel (0, 3) as 30, 200, 220. The pixel
            // checks further down rely on the 230, 200 and 60 of the top-right quadrant.
            bool right = x >= 2, top = y >= 2;
            p[0] = right ? 230 : 30;
            p[1] = top ? 200 : 40;
            p[2] = right != top ? 220 : 60;
            p[3] = 255;
            // The formulas above would leave the bottom-left quadrant a dark 30, 40, 60, hard to
            // tell from the cameras' dark background, so it gets its own green.
            if (!right && !top) {
                p[0] = 40;
                p[1] = 170;
                p[2] = 40;
            }
            if (x == 0 && y == 0)
                p[0] = p[1] = p[2] = 255;
        }
    }
    std::string error;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so compile only
    // in functions returning void.
    EXPECT_TRUE(t->setRawBytes(px, error)) << error;
    // Point sampling keeps texel bytes unmixed however much a sprite is enlarged, which lets the
    // tests compare single pixels with exact numbers.
    t->setFilter(pc::content::FilterMode::Point);
    return AssetStore::add(std::move(t));
}

// The sprite spans the whole texture, and its size in units is the texture size divided by
// pixelsPerUnit: 4 texels at 4 a unit make it 1 x 1. The store owns the sprite and the caller gets
// a borrowed pointer.
Sprite* spriteOf(Texture* t, float pixelsPerUnit) {
    pc::content::SpriteData data;
    data.texture = t->name();
    data.rect = {0, 0, static_cast<float>(t->width()), static_cast<float>(t->height())};
    data.pixelsPerUnit = pixelsPerUnit;
    return AssetStore::add(std::make_unique<Sprite>("sprite", data, t));
}

// Gives each test an empty current scene, a 256 x 144 screen and the quadrant sprite. Tests add
// cameras and sprites through the helpers, call renderFrame() and read the screen back. The
// current scene, the screen pointer and the temporary textures are global, so TearDown puts them
// back.
class Frames : public ::testing::Test {
  protected:
    void SetUp() override {
        scene = &Scene::resetCurrent();
        setScreen(&screen);
        texture = quadrantTexture();
        sprite = spriteOf(texture, 4);  // one unit a side
    }
    void TearDown() override {
        // The scene goes first, since its components may still point at temporary textures, as
        // ReducedResolution does. The screen pointer must be cleared as well, because it points
        // into this fixture object, which is destroyed next.
        Scene::resetCurrent();
        RenderTexture::clearTemporaries();
        setScreen(nullptr);
    }

    // An orthographic camera 10 units behind the origin showing 2.88 units
    // (144 pixels: 50 pixels a unit).
    Camera& orthoCamera(const std::string& name = "camera") {
        SceneObject& o = scene->createObject(name);
        o.transform().setPosition({0, 0, -10});
        auto* c = o.addComponent<Camera>();
        c->setOrthographic(true);
        // This is half the visible height. The 256 pixels of width then show 5.12 units, from x
        // -2.56 to 2.56, and world (0, 0) falls on the corner between pixels 127 and 128 across,
        // and 71 and 72 up.
        c->setOrthographicSize(1.44f);
        c->setBackgroundColor({0.1f, 0.1f, 0.15f, 1});
        return *c;
    }
    SpriteRenderer& addSprite(const std::string& name, Vector3 at, float scale = 1) {
        SceneObject& o = scene->createObject(name);
        o.transform().setPosition(at);
        o.transform().setLocalScale({scale, scale, 1});
        auto* r = o.addComponent<SpriteRenderer>();
        r->setSprite(sprite);
        return *r;
    }
    Material* material(const std::string& shader) {
        return AssetStore::add(std::make_unique<Material>(shader + " material", shader));
    }
    // Adds a mesh 2 units a side made of two triangles that share the diagonal from corner 0 to
    // corner 2. Those two corners are white and the others reddish and bluish, so the picture also
    // shows vertex colours being interpolated and multiplied with the texture.
    MeshRenderer& addQuad(const std::string& name, Material* m) {
        SceneObject& o = scene->createObject(name);
        auto* mesh = AssetStore::add(std::make_unique<Mesh>("quad"));
        mesh->setPositions({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
        mesh->setUv({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        mesh->setColors({Color::white(), {1, 0.6f, 0.6f, 1}, Color::white(), {0.6f, 0.6f, 1, 1}});
        EXPECT_TRUE(mesh->setTriangles({0, 1, 2, 0, 2, 3}));
        o.addComponent<MeshFilter>()->setMesh(mesh);
        auto* r = o.addComponent<MeshRenderer>();
        r->setSharedMaterial(m);
        return *r;
    }

    Screen screen{256, 144, 96};
    Scene* scene = nullptr;
    Texture* texture = nullptr;
    Sprite* sprite = nullptr;
};

}  // namespace

TEST_F(Frames, FixtureScenesMatchTheirFingerprints) {
    // Materials find their kernel by shader name, so both registrations have to be alive while the
    // scenes below are built and drawn. They end with the test.
    ScopedKernel additive(std::make_shared<AdditiveKernel>());
    ScopedKernel channel(std::make_shared<ChannelKernel>());
    struct Case {
        const char* name;
        std::function<void()> build;
    } cases[] = {
        {"queues",
         [&] {
             orthoCamera();
             // Created first but in a later queue: drawn on top.
             SpriteRenderer& late = addSprite("late", {0.3f, 0.2f, 0});
             // material() gives this renderer its own copy, so "early" stays in the sprite queue,
             // 3000. Setting the queue on the shared default material would move both sprites and
             // hide the difference.
             late.material()->setRenderQueue(3100);
             late.setColor({1, 0.5f, 0.5f, 1});
             addSprite("early", {-0.3f, -0.2f, 0});
         }},
        {"orders",
         [&] {
             orthoCamera();
             for (int i = 0; i < 3; ++i) {
                 SpriteRenderer& r = addSprite(fmt::format("s{}", i),
                                               {-0.8f + 0.6f * i, -0.3f + 0.3f * i, 0}, 0.9f);
                 // Sprite 0 gets order 2 and sprite 2 gets order 0, the reverse of creation order.
                 // Neighbours are 0.6 and 0.3 apart at a size of 0.9, so they overlap and the
                 // picture shows which one won.
                 r.setSortingOrder(2 - i);  // the first created lies on top
                 r.setColor({1 - 0.3f * i, 1, 0.5f + 0.25f * i, 1});
             }
         }},
        {"tints and alpha",
         [&] {
             orthoCamera();
             addSprite("red", {-1.2f, 0, 0}, 0.8f).setColor({1, 0.25f, 0.25f, 1});
             addSprite("base", {0.2f, 0, 0}, 1.2f);
             // The half-transparent sprite spans x 0.3 to 1.3 and the base -0.4 to 0.8, so one
             // part of it blends over the base and the rest over the background.
             SpriteRenderer& glass = addSprite("glass", {0.8f, 0.3f, 0}, 1);
             glass.setColor({1, 1, 1, 0.5f});
             glass.setSortingOrder(1);
         }},
        {"additive",
         [&] {
             orthoCamera();
             addSprite("base", {-0.4f, 0, 0}, 1.2f);
             Material* add = material("Test/Additive");
             // The glow must be drawn after the base, which its later creation ensures. In the
             // other order the opaque base would cover the light where they overlap, between x
             // -0.2 and 0.2.
             SpriteRenderer& glow = addSprite("glow", {0.4f, 0.2f, 0}, 1.2f);
             glow.setSharedMaterial(add);
             glow.setColor({0.6f, 0.3f, 0.1f, 1});
         }},
        {"flips and turns",
         [&] {
             orthoCamera();
             addSprite("plain", {-1.95f, 0.7f, 0}, 0.6f);
             addSprite("flipX", {-0.65f, 0.7f, 0}, 0.6f).setFlipX(true);
             addSprite("flipY", {0.65f, 0.7f, 0}, 0.6f).setFlipY(true);
             SpriteRenderer& both = addSprite("flipXY", {1.95f, 0.7f, 0}, 0.6f);
             both.setFlipX(true);
             both.setFlipY(true);
             // Turned 180 degrees about z: the same picture as both flips.
             SpriteRenderer& turned = addSprite("turned", {1.95f, -0.7f, 0}, 0.6f);
             turned.transform().setLocalRotation(Quaternion::euler(0, 0, 180));
             // Turned 180 degrees about y: the same as a flip across x.
             SpriteRenderer& back = addSprite("back", {-0.65f, -0.7f, 0}, 0.6f);
             // The camera now sees the sprite from behind, so this case also requires that back
             // faces are drawn.
             back.transform().setLocalRotation(Quaternion::euler(0, 180, 0));
         }},
        {"textured mesh seen at an angle",
         [&] {
             SceneObject& o = scene->createObject("camera");
             o.transform().setPosition({0, 1.5f, -3});
             o.transform().setLocalRotation(Quaternion::euler(30, 0, 0));
             auto* c = o.addComponent<Camera>();
             c->setFieldOfView(60);
             c->setBackgroundColor({0.05f, 0.05f, 0.05f, 1});
             Material* m = material(std::string(kTextureShader));
             m->setMainTexture(texture);
             MeshRenderer& floor = addQuad("floor", m);
             // The 90 degrees about x lay the quad flat in the plane y = 0, and the 20 degrees
             // turn it so that its edges run aslant. The camera is 1.5 up and tilted by 30
             // degrees, so its axis meets the floor about 2.6 units ahead, at z -0.4, inside the
             // quad.
             floor.transform().setLocalRotation(Quaternion::euler(90, 20, 0));
             floor.transform().setLocalScale({1.5f, 1.5f, 1.5f});
         }},
        {"viewport and culling mask",
         [&] {
             Camera& full = orthoCamera("full");
             full.setCullingMask(1u << 0);
             Camera& corner = orthoCamera("corner");
             // On a 256 x 144 screen this starts at 153.6 and 79.2 pixels and is 89.6 by 57.6
             // pixels large. The borders fall between pixels, so the fingerprint also pins down
             // how a viewport is rounded.
             corner.setRect({0.6f, 0.55f, 0.35f, 0.4f});
             // The higher depth draws later. Drawn first, the corner would be wiped when the
             // full-screen camera clears its background.
             corner.setDepth(1);
             corner.setCullingMask(1u << 8);
             corner.setBackgroundColor({0.3f, 0.3f, 0.1f, 1});
             addSprite("everyone", {-0.5f, 0, 0}, 1.5f);
             SpriteRenderer& only = addSprite("corner only", {0.5f, 0, 0}, 1.5f);
             only.sceneObject().setLayer(8);
             only.setColor({0.4f, 1, 0.4f, 1});
         }},
        {"render-texture camera",
         [&] {
             auto* rt = AssetStore::add(std::make_unique<RenderTexture>("view", 64, 36, 24));
             // One texel covers 2.5 screen pixels on the monitor quad, which is 160 x 90 pixels
             // large. Point sampling keeps the enlarged texels sharp.
             rt->setFilter(pc::content::FilterMode::Point);
             Camera& into = orthoCamera("into texture");
             into.setTargetTexture(rt);
             // The two cameras see separate layers: this one only layer 8 with the sprite, the
             // screen camera only layer 0 with the quad. The sprite can therefore reach the screen
             // only by way of the texture.
             into.setCullingMask(1u << 8);
             into.setDepth(5);  // drawn first anyway: it targets a texture
             into.setBackgroundColor({0.5f, 0.2f, 0.2f, 1});
             SpriteRenderer& seen = addSprite("seen", {0, 0, 0}, 1.5f);
             seen.sceneObject().setLayer(8);
             orthoCamera("screen").setCullingMask(1u << 0);
             Material* shows = material(std::string(kTextureShader));
             shows->setMainTexture(rt);
             MeshRenderer& quad = addQuad("monitor", shows);
             quad.transform().setLocalScale({1.6f, 0.9f, 1});
         }},
        {"two-step post-processing",
         [&] {
             Camera& c = orthoCamera();
             addSprite("left", {-0.8f, 0, 0}, 1.2f);
             addSprite("right", {0.8f, 0, 0}, 1.2f).setColor({0.5f, 1, 1, 1});
             Material* red = material("Test/Channel");
             red->setFloat("_Channel", 0);
             // Steps run in the order their components were added. This one writes its red-only
             // picture to a texture in between, and the one added after it carries that picture to
             // the screen.
             auto* first = c.sceneObject().addComponent<PostStep>();
             first->material = red;
             // The second step copies through a scaled plain blit.
             c.sceneObject().addComponent<PostStep>();
         }},
    };
    // The thread count is global to the process, so it is put back at the end for the tests that
    // follow.
    const int threadsBefore = renderThreads();
    // The bytes never depend on how many row threads draw them.
    for (int threads : {1, 2, 8}) {
        setRenderThreads(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            // The build functions capture the fixture and read its scene member when they run, so
            // the member has to name the new scene before c.build(). The texture and sprite from
            // SetUp live in the asset store and are shared by the cases.
            Scene::resetCurrent();
            scene = &Scene::current();
            RenderTexture::clearTemporaries();
            screen.resize(256, 144);
            c.build();
            renderFrame();
            std::string file = std::string(c.name);
            // Spaces become dashes for the file name, so "two-step post-processing" is compared
            // with two-step-post-processing.sha256. Renaming a case therefore means renaming its
            // fixture.
            for (char& ch : file)
                ch = ch == ' ' ? '-' : ch;
            std::string diff = pc::render::testing::checkFixture(
                screen, kFixtures / (file + ".sha256"), kFixtures);
            EXPECT_EQ(diff, "") << c.name;
        }
    }
    setRenderThreads(threadsBefore);
}

TEST_F(Frames, ASpriteInTheCameraPlaneOfAnOrthographicCameraShows) {
    Camera& c = orthoCamera();
    c.transform().setPosition({0, 0, 0});  // the sprites' own plane
    SpriteRenderer& r = addSprite("flat", {0, 0, 0}, 2);
    r.setColor({1, 0, 0, 1});
    renderFrame();
    // The centre of pixel (128, 72) lies half a pixel right of and above the world origin, which
    // puts it in the top-right quadrant. The sprite is 100 pixels a side here, so the seams are
    // close but the edges are far off.
    const uint8_t* centre = screen.targetView().pixel(128, 72);
    // The texel at the centre is the top-right quadrant's colour, tinted red.
    EXPECT_EQ(centre[0], 230);
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[2], 0);
    // A perspective camera there clips it by its near plane.
    c.setOrthographic(false);
    renderFrame();
    // The background's red of 0.1 is 25.5 in bytes, written as 26. A sprite still showing would
    // give 230.
    EXPECT_EQ(screen.targetView().pixel(128, 72)[0], 26) << "the background only";
}

TEST_F(Frames, ReducedResolutionTargetIsSwappedForTheScreenBeforePostProcessing) {
    // At 1080 rows the camera shows 375 pixels a unit, so the sprite spans 750 pixels around (960,
    // 540). Pixel (1100, 700), read below, is well inside its top-right quadrant and away from the
    // seams that scaling may blur.
    screen.resize(1920, 1080);
    Camera& c = orthoCamera();
    addSprite("big", {0, 0, 0}, 2).setColor({0, 1, 0, 1});
    auto* reduce = c.sceneObject().addComponent<ReducedResolution>();
    auto* scale = c.sceneObject().addComponent<PostStep>();
    renderFrame();
    ASSERT_NE(reduce->target, nullptr);
    EXPECT_EQ(reduce->target->width(), 1344);
    EXPECT_EQ(reduce->target->height(), 756);
    EXPECT_EQ(scale->sourceSize, (std::pair<int, int>{1344, 756}))
        << "the camera drew at the reduced size";
    EXPECT_TRUE(scale->wroteScreen) << "the last step writes the target as it then stands";
    EXPECT_EQ(c.targetTexture(), nullptr);
    // Inside the sprite's top-right quadrant: its green, scaled up.
    EXPECT_EQ(screen.targetView().pixel(1100, 700)[1], 200) << "scaled up onto the screen";
    // The hook takes its target once and never gives it back itself, so the test returns it to the
    // pool.
    RenderTexture::releaseTemporary(reduce->target);
}

TEST_F(Frames, HooksThatThrowAreLoggedAndTheFrameGoesOn) {
    struct Throwing : pc::scene::Behaviour, CameraHooks {
        PC_OBJECT_TYPE(Throwing, pc::scene::Behaviour)
        void onBeforeCull(Camera&) override { throw std::runtime_error("broken hook"); }
    };
    Camera& c = orthoCamera("thrower");
    c.sceneObject().addComponent<Throwing>();
    addSprite("still drawn", {0, 0, 0}, 2).setColor({0, 0, 1, 1});
    renderFrame();
    // The sprite's blue is 60 while the bare background would give 38, so the check tells a drawn
    // sprite from a frame abandoned after clearing.
    EXPECT_EQ(screen.targetView().pixel(128, 72)[2], 60) << "the top-right texel's blue";
}

TEST_F(Frames, RenderDrawsADisabledCameraAndTheRenderPointSkipsIt) {
    Camera& c = orthoCamera();
    c.setEnabled(false);
    addSprite("s", {0, 0, 0}, 2).setColor({0, 0, 1, 1});
    renderFrame();
    // Zero is also below the background's blue of 38: the skipped camera did not even clear the
    // screen.
    EXPECT_EQ(screen.targetView().pixel(128, 72)[2], 0) << "a disabled camera is skipped";
    c.render();
    EXPECT_EQ(screen.targetView().pixel(128, 72)[2], 60) << "render() draws it at once";
}

TEST_F(Frames, DrawOrderIsQueueThenSortingOrderThenFarToNearThenCreation) {
    struct Case {
        const char* name;
        int queueA;  // -1: the kernel's
        int orderA, orderB;
        // The camera stands at z -10 and looks towards +z, so a sprite at z -1 is nearer than one
        // at 0.
        float zA, zB;
        char top;
    } cases[] = {
        {"all equal: the later created", -1, 0, 0, 0, 0, 'B'},
        {"a higher sorting order", -1, 1, 0, 0, 0, 'A'},
        {"a later queue beats any order", 3100, 0, 5, 0, 0, 'A'},
        {"an earlier queue loses", 2900, 0, 0, -1, 0, 'B'},
        {"the nearer of a transparent queue", -1, 0, 0, -1, 0, 'A'},
        {"the order beats the distance", -1, 0, 1, -1, 0, 'B'},
    };
    for (const Case& c : cases) {
        Scene::resetCurrent();
        scene = &Scene::current();
        orthoCamera();
        SpriteRenderer& a = addSprite("A", {0, 0, c.zA}, 2);
        SpriteRenderer& b = addSprite("B", {0, 0, c.zB}, 2);
        a.setColor({1, 0, 0, 1});
        b.setColor({0, 0, 1, 1});
        if (c.queueA >= 0)
            a.material()->setRenderQueue(c.queueA);
        a.setSortingOrder(c.orderA);
        b.setSortingOrder(c.orderB);
        renderFrame();
        const uint8_t* p = screen.targetView().pixel(128, 72);
        // Both sprites cover this pixel and are opaque, and each tint leaves a single channel.
        // With A on top the pixel is 230 red and 0 blue, with B on top 0 red and 60 blue.
        EXPECT_EQ(p[0] > 0 ? 'A' : p[2] > 0 ? 'B' : '?', c.top) << c.name;
    }
}

TEST_F(Frames, AnOwnMaterialIsMadeOnceAndTouchesOnlyItsRenderer) {
    SpriteRenderer& a = addSprite("a", {0, 0, 0});
    SpriteRenderer& b = addSprite("b", {0, 0, 0});
    // No material has been set, so drawing falls back to the one default material that sprites
    // share. That is why a change to it would reach b as well.
    EXPECT_EQ(a.sharedMaterial(), nullptr);
    EXPECT_EQ(a.drawMaterial(), &SpriteRenderer::defaultSpriteMaterial());
    EXPECT_EQ(a.drawMaterial()->shader(), kSpriteShader);
    // The first call makes the copy, and from then on the renderer draws with it. Code that only
    // wants to read should use drawMaterial(), which leaves the sharing as it is.
    Material* own = a.material();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(a.material(), own) << "the same copy on later requests";
    own->setColor({1, 0, 0, 1});
    EXPECT_EQ(b.drawMaterial()->color(), Color::white());
    EXPECT_EQ(SpriteRenderer::defaultSpriteMaterial().color(), Color::white());
    EXPECT_EQ(a.renderQueue(), 3000) << "the sprite kernel's queue";
    own->setRenderQueue(2450);
    EXPECT_EQ(a.renderQueue(), 2450);
    EXPECT_EQ(b.renderQueue(), 3000);
}

TEST_F(Frames, FrameCallbacksRunForEveryCameraAroundItsHooks) {
    struct Noting : pc::scene::Behaviour, CameraHooks {
        PC_OBJECT_TYPE(Noting, pc::scene::Behaviour)
        void onBeforeCull(Camera&) override { lines->push_back("hook before"); }
        void onAfterRender(Camera&) override { lines->push_back("hook after"); }
        std::vector<std::string>* lines = nullptr;
    };
    std::vector<std::string> lines;
    Camera& a = orthoCamera("a");
    a.setDepth(1);
    orthoCamera("b");
    // The component starts with a null pointer, so lines has to be set before the first frame runs
    // its hooks.
    a.sceneObject().addComponent<Noting>()->lines = &lines;
    // Declared ahead of the first callback, which captures it by reference: the id exists only
    // once the second callback has been added.
    uint64_t removed = 0;
    uint64_t before = Camera::addFrameCallback(Camera::FramePoint::BeforeCull, [&](Camera& c) {
        lines.push_back("before " + c.objectName());
        // This removes a callback while the list is being run. It happens for camera b and again
        // for camera a, so removing an id that is already gone must do nothing.
        Camera::removeFrameCallback(removed);  // the later one is not called
    });
    removed = Camera::addFrameCallback(Camera::FramePoint::BeforeCull,
                                       [&](Camera&) { lines.push_back("removed"); });
    uint64_t after = Camera::addFrameCallback(Camera::FramePoint::AfterRender, [&](Camera& c) {
        lines.push_back("after " + c.objectName());
    });
    // Camera b keeps the default depth and draws before a, which has depth 1. Only a carries the
    // hook component, so b contributes just its two callback lines.
    renderFrame();
    Camera::removeFrameCallback(before);
    Camera::removeFrameCallback(after);
    renderFrame();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"before b", "after b", "before a", "hook before",
                                        "hook after", "after a", "hook before", "hook after"}))
        << "the second frame runs the hooks only";
}
