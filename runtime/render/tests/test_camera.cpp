/*
 * Checks the camera's conversions between screen, viewport and world, first on a bare CameraView
 * and then on Camera components in a scene with a 1920x1080 screen. Points are sent there and
 * back, compared with the matrices, and matched against values worked out by hand. The scene tests
 * read the registered screen through the camera, so a resized screen or changed rect shows in the
 * next answer. The last test follows the search for the main camera while tags and active states
 * change.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/render/camera.hpp"
#include "runtime/render/target.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

using namespace pc::render;
using pc::scene::Quaternion;
using pc::scene::Rect;
using pc::scene::Scene;
using pc::scene::SceneObject;
using pc::scene::Vector3;

namespace {

// The tolerance applies to each component on its own, so a failure names the axis that is off.
void expectNear(Vector3 a, Vector3 b, float tolerance, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// A scene with a registered screen, as the program has at its render point.
class CameraScene : public ::testing::Test {
  protected:
    void SetUp() override {
        scene = &Scene::resetCurrent();
        setScreen(&screen);
    }
    // The cameras go with the scene first; the screen pointer is unset before the fixture, which
    // owns the screen, is destroyed.
    void TearDown() override {
        Scene::resetCurrent();
        setScreen(nullptr);
    }
    // The camera belongs to its object in the scene, so the reference is good only until that
    // object is destroyed.
    Camera& addCamera(const std::string& name, const std::string& tag = {}) {
        SceneObject& o = scene->createObject(name);
        o.setTag(tag);
        return *o.addComponent<Camera>();
    }

    // Each test has a fixture of its own, so resizing this screen in one does not affect the next.
    Screen screen{1920, 1080, 160};
    Scene* scene = nullptr;
};

}  // namespace

TEST(CameraView, ScreenViewportAndWorldRoundTripInBothProjections) {
    struct Case {
        const char* name;
        bool orthographic;
        Vector3 position;
        Vector3 euler;
        Rect pixels;
    } cases[] = {
        {"orthographic, level", true, {3, -2, -10}, {0, 0, 0}, {0, 0, 1920, 1080}},
        {"orthographic, turned and tilted", true, {1, 2, 3}, {30, 200, 15}, {0, 0, 1920, 1080}},
        {"orthographic, corner viewport", true, {0, 0, 0}, {0, 0, 90}, {480, 270, 960, 540}},
        {"perspective, level", false, {0, 1, -10}, {0, 0, 0}, {0, 0, 1920, 1080}},
        {"perspective, looking down", false, {5, 20, 5}, {80, 45, 0}, {0, 0, 256, 144}},
        {"perspective, portrait viewport", false, {-3, 0, 2}, {-20, 10, 5}, {100, 0, 1080, 1920}},
    };
    // x and y are pixels and z is the distance from the camera. Some points lie outside the
    // smaller viewports, such as x = 1919 for the one 256 wide: the conversions must carry on past
    // the edges without clamping.
    const Vector3 screens[] = {{0, 0, 0.5f}, {960, 540, 10}, {1919, 3, 250}, {17, 1000, 3}};
    for (const Case& c : cases) {
        CameraView v;
        v.orthographic = c.orthographic;
        // Half the height of the view in world units: 5.4 shows 10.8 units from bottom to top.
        v.orthographicSize = 5.4f;
        v.fieldOfView = 60;
        v.position = c.position;
        v.rotation = Quaternion::euler(c.euler);
        v.pixelRect = c.pixels;
        for (Vector3 s : screens) {
            Vector3 world = v.screenToWorld(s);
            // Float error grows with distance, and so does the tolerance: at z = 250 it is 0.5
            // pixels, at z = 0.5 it is 0.002.
            expectNear(v.worldToScreen(world), s, 2e-3f * std::max(1.0f, s.z), c.name);
            Vector3 vp = v.screenToViewport(s);
            expectNear(v.viewportToScreen(vp), s, 1e-3f, c.name);
            expectNear(v.viewportToWorld(vp), world, 1e-3f * std::max(1.0f, s.z), c.name);
            // The screen z is the distance along the view axis.
            EXPECT_NEAR(v.viewDistance(world), s.z, 1e-3f * std::max(1.0f, s.z)) << c.name;
            // The screen ray passes through the point at that distance.
            pc::scene::Ray ray = v.screenToRay(s);
            Vector3 along = world - ray.origin;
            // Takes away the part of the vector that runs along the ray. What is left is the
            // shortest way from the ray to the point, provided the direction has length 1.
            Vector3 off = along - ray.direction * Vector3::dot(along, ray.direction);
            EXPECT_LT(off.magnitude(), 2e-3f * std::max(1.0f, s.z)) << c.name;
        }
        // Matrices agree with the direct conversions: a world point through
        // the clip matrix lands where worldToViewport puts it.
        Vector3 world = v.screenToWorld({700, 300, 12});
        pc::scene::Vector4 clip =
            v.worldToClip() * pc::scene::Vector4{world.x, world.y, world.z, 1};
        Vector3 vp = v.worldToViewport(world);
        // After the division by w, clip x and y run from -1 to 1; adding 1 and halving gives the
        // viewport's 0 to 1.
        EXPECT_NEAR((clip.x / clip.w + 1) / 2, vp.x, 1e-4f) << c.name;
        EXPECT_NEAR((clip.y / clip.w + 1) / 2, vp.y, 1e-4f) << c.name;
        expectNear(v.cameraToWorld().multiplyPoint(v.worldToCamera().multiplyPoint(world)), world,
                   1e-3f, c.name);
    }
}

TEST(CameraView, LooksAlongItsPlusZWithPlusYUp) {
    CameraView v;
    v.orthographic = true;
    v.pixelRect = {0, 0, 200, 100};
    v.orthographicSize = 1;
    v.rotation = Quaternion::euler(0, 90, 0);  // +z turns to +x
    Vector3 ahead = v.worldToScreen({7, 0.5f, 0});
    // The camera now looks along world +x, so the point's x of 7 becomes its distance.
    EXPECT_NEAR(ahead.z, 7, 1e-5f);
    // The view reaches from -1 to 1 in height, so y = 0.5 is at 1.5/2 of it, which is 75 of 100
    // pixels.
    EXPECT_NEAR(ahead.y, 75, 1e-3f) << "+y is up the screen";
    // Clip z runs from -w at the near plane to +w at the far one.
    for (float d : {v.nearClip, v.farClip}) {
        // The point lies on the view axis at distance d, since the camera stands at the origin.
        pc::scene::Vector4 c = v.worldToClip() * pc::scene::Vector4{d, 0, 0, 1};
        EXPECT_NEAR(c.z / c.w, d == v.nearClip ? -1 : 1, 1e-5f);
    }
    v.orthographic = false;
    for (float d : {v.nearClip, v.farClip}) {
        pc::scene::Vector4 c = v.worldToClip() * pc::scene::Vector4{d, 0, 0, 1};
        EXPECT_NEAR(c.z / c.w, d == v.nearClip ? -1 : 1, 1e-4f);
        // In perspective w equals the distance along the view axis, so dividing by it makes far
        // things small. The tolerance is relative because d may be large.
        EXPECT_NEAR(c.w, d, 1e-5f * d);
    }
}

TEST_F(CameraScene, PanStepOfTheCityCameraFollowsTheFingerAtItsSpeedTimesOnePointTwo) {
    // An orthographic city camera at z = 0 over the sprites' plane: a pan
    // moves the camera by world(0, 0, 0) - world(1.2 * delta, 0).
    Camera& c = addCamera("city");
    c.setOrthographic(true);
    c.setOrthographicSize(5.4f);
    c.transform().setPosition({3, -2, 0});
    struct Case {
        float dx, dy;
        Vector3 move;
    } cases[] = {
        {-200, 0, {2.4f, 0, 0}},   // finger left: the camera goes right
        {0, 100, {0, -1.2f, 0}},   // finger up: the camera goes down
        {50, -25, {-0.6f, 0.3f, 0}},
    };
    for (const Case& k : cases) {
        // Only the difference counts, so the camera's own position cancels out. For dx = -200 the
        // second point is 240 pixels to the left, at 0.01 units each, and the move is +2.4.
        Vector3 move = c.screenToWorldPoint({0, 0, 0}) -
                       c.screenToWorldPoint({k.dx * 1.2f, k.dy * 1.2f, 0});
        expectNear(move, k.move, 1e-4f, std::to_string(k.dx) + "," + std::to_string(k.dy));
    }
    // One pixel is 2 * 5.4 / 1080 world units, as the screen's aspect keeps.
    EXPECT_NEAR(c.aspect(), 1920.0f / 1080.0f, 1e-6f);
    EXPECT_EQ(c.pixelWidth(), 1920);
    EXPECT_EQ(c.pixelHeight(), 1080);
}

TEST_F(CameraScene, RacingCameraSpansTheRoadOnAPortraitScreen) {
    screen.resize(1080, 1920);
    Camera& c = addCamera("racing");
    c.setOrthographic(true);
    // Half the height that makes the view 1024 / 100 = 10.24 units wide on a 1080x1920 screen:
    // 10.24 * 1.7778 / 2 is about 9.102.
    const float size = (1920.0f / 1080.0f) * 1024 / 100 * 0.5f;
    EXPECT_NEAR(size, 9.10222f, 1e-4f);
    c.setOrthographicSize(size);
    // Raising the camera by half the view's height puts the bottom edge at y = 0 and the top at
    // twice the size, 18.204. From z = -5 a distance of 5 reaches the plane z = 0.
    c.transform().setPosition({0, size, -5});
    expectNear(c.viewportToWorldPoint({0, 0, 5}), {-5.12f, 0, 0}, 1e-4f, "bottom left");
    expectNear(c.viewportToWorldPoint({1, 1, 5}), {5.12f, 18.20444f, 0}, 1e-4f, "top right");
    expectNear(c.screenToWorldPoint({1080, 1920, 5}), {5.12f, 18.20444f, 0}, 1e-4f, "corner");
}

TEST_F(CameraScene, ViewportCutsThePixelRectAndItsAspect) {
    Camera& c = addCamera("corner");
    c.setRect({0.5f, 0, 0.5f, 0.25f});
    // Half of 1920 is 960 for both x and width, and a quarter of 1080 is 270.
    EXPECT_EQ(c.pixelRect(), (Rect{960, 0, 960, 270}));
    EXPECT_NEAR(c.aspect(), 960.0f / 270.0f, 1e-6f);
    c.setRect({0.75f, -0.5f, 1, 1});  // clipped to the target
    // The rect reaches from 0.75 to 1.75 across and from -0.5 to 0.5 upwards. Cut to 0 to 1, it
    // leaves a quarter of the width, 480, and half of the height, 540.
    EXPECT_EQ(c.pixelRect(), (Rect{1440, 0, 480, 540}));
    // Viewport (0, 0) is the corner of the rect after cutting, not of the one that was set.
    expectNear(c.viewportToScreenPoint({0, 0, 1}), {1440, 0, 1}, 1e-4f, "viewport origin");
}

TEST_F(CameraScene, MainCameraIsFoundAtEachCallSoASwitchCountsAtOnce) {
    EXPECT_EQ(Camera::main(), nullptr);
    Camera& untagged = addCamera("untagged");
    Camera& a = addCamera("a", Camera::kMainCameraTag);
    Camera& b = addCamera("b", Camera::kMainCameraTag);
    // Both `a` and `b` carry the tag; the one added first is found.
    EXPECT_EQ(Camera::main(), &a);
    a.sceneObject().setActive(false);
    EXPECT_EQ(Camera::main(), &b) << "an inactive object's camera is no main camera";
    a.sceneObject().setActive(true);
    a.setEnabled(false);
    EXPECT_EQ(Camera::main(), &b) << "a disabled camera is no main camera";
    // Now `a` is disabled and `b` has lost its tag, so no candidate is left.
    b.sceneObject().setTag("");
    EXPECT_EQ(Camera::main(), nullptr);
    untagged.sceneObject().setTag(Camera::kMainCameraTag);
    EXPECT_EQ(Camera::main(), &untagged) << "a new tag counts at once";
    // The object is only marked here and still carries the tag. Enabling `a` again leaves it as
    // the one valid choice, since `b` stays untagged.
    scene->destroy(untagged.sceneObject());
    a.setEnabled(true);
    EXPECT_EQ(Camera::main(), &a) << "an object pending destruction is skipped";
}
