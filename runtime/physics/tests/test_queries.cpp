/*
 * Checks the world's spatial queries on scenes small enough to work out by hand: 2D and 3D rays,
 * point tests, and the dispatch that turns a touch into a pointer hook. Objects come from the
 * fixture's helpers, and the pointer tests read the outcome from its journal. Only the gravity
 * test steps the world, so the queries have to see colliders as they stand, including changes made
 * just before the call.
 */
#include <cmath>

#include "physics_fixture.hpp"
#include "runtime/input/input.hpp"
#include "runtime/physics/collider3d.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/render/target.hpp"

namespace pc::physics::test {
namespace {

class Queries : public PhysicsTest {};

TEST_F(Queries, RayCastsAsATable) {
    // Boxes of size 1 along +x at 5, 10 (layer 20), 15 (a trigger), 20 (disabled), 5e5.
    BoxCollider& near = box("Near", {5, 0, 0}, {1, 1}, nullptr, false);
    BoxCollider& layered = box("Layered", {10, 0, 0}, {1, 1}, nullptr, false);
    layered.sceneObject().setLayer(20);
    box("Trigger", {15, 0, 0}, {1, 1}, nullptr, false).setTrigger(true);
    box("Off", {20, 0, 0}, {1, 1}, nullptr, false).setEnabled(false);
    box("Far", {5e5f, 0, 0}, {1, 1}, nullptr, false);
    const uint32_t only20 = 1u << 20, not20 = ~only20;
    const float inf = INFINITY;
    // Distances run to the near face, half a unit before the centre: Near at 5 is hit at 4.5. The
    // 10^6 limit counts from the ray's origin: starting at -10^6 - 30, Near's face is 10^6 + 34.5
    // away and missed; starting at -10^6 + 30 it is 10^6 - 25.5 away and hit.
    struct Case {
        const char* name;
        Vector2 origin, direction;
        float distance;
        uint32_t mask;
        bool triggers;
        const char* hit;  // nullptr: none
        float at;
    } cases[] = {
        {"closest of several", {0, 0}, {1, 0}, inf, kAllLayers, true, "Near", 4.5f},
        {"direction need not be unit", {0, 0}, {3, 0}, inf, kAllLayers, true, "Near", 4.5f},
        {"too short", {0, 0}, {1, 0}, 4, kAllLayers, true, nullptr, 0},
        {"mask bit 20 only", {0, 0}, {1, 0}, inf, only20, true, "Layered", 9.5f},
        {"mask without 20", {7, 0}, {1, 0}, inf, not20, true, "Trigger", 7.5f},
        {"triggers left out", {12, 0}, {1, 0}, inf, kAllLayers, false, "Far", 5e5f - 12.5f},
        {"disabled is not hit", {17, 0}, {1, 0}, inf, kAllLayers, true, "Far", 5e5f - 17.5f},
        {"from inside misses that one", {5, 0}, {1, 0}, inf, kAllLayers, true, "Layered", 4.5f},
        {"10^7 units stop at 10^6", {-1e6f - 30, 0}, {1, 0}, 1e7f, kAllLayers, true, nullptr, 0},
        {"infinite stops at 10^6 too", {-1e6f - 30, 0}, {1, 0}, inf, kAllLayers, true, nullptr, 0},
        {"within 10^6", {-1e6f + 30, 0}, {1, 0}, 1e7f, kAllLayers, true, "Near", 1e6f - 25.5f},
        {"zero length", {0, 0}, {1, 0}, 0, kAllLayers, true, nullptr, 0},
        {"zero direction", {0, 0}, {0, 0}, inf, kAllLayers, true, nullptr, 0},
        {"NaN origin", {NAN, 0}, {1, 0}, inf, kAllLayers, true, nullptr, 0},
    };
    for (const Case& c : cases) {
        std::optional<RayHit> hit =
            world->rayCast(c.origin, c.direction, c.distance, c.mask, c.triggers);
        if (!c.hit) {
            // The message is evaluated only when the expectation fails, and then hit holds a
            // value, so an empty result is not dereferenced.
            EXPECT_FALSE(hit) << c.name << ": hit " << hit->collider->objectName();
            continue;
        }
        ASSERT_TRUE(hit) << c.name;
        EXPECT_EQ(hit->collider->objectName(), c.hit) << c.name;
        // The tolerance grows with distance because floats near 5e5 are 1/32 apart: it is about
        // 0.001 at 4.5 and about 0.5 at 5e5.
        EXPECT_NEAR(hit->distance, c.at, std::fabs(c.at) * 1e-6f + 1e-3f) << c.name;
        EXPECT_NEAR(hit->normal.x, c.direction.x > 0 ? -1 : 1, 1e-5) << c.name;
    }
    (void)near;
}

TEST_F(Queries, PointQueries) {
    // A spans -1 to 1 in x, B 0 to 2 and T 0 to 1, so x = 0.5 lies in all three and x = -0.5 in A
    // alone.
    BoxCollider& a = box("A", {0, 0, 0}, {2, 2}, nullptr, false);
    BoxCollider& b = box("B", {1, 0, 0}, {2, 2}, &kDynamic, false);
    BoxCollider& t = box("T", {0.5f, 0, 0}, {1, 1}, nullptr, false);
    t.setTrigger(true);
    t.sceneObject().setLayer(3);
    auto names = [](const std::vector<Collider*>& cs) {
        std::string s;
        for (Collider* c : cs)
            s += c->objectName();
        return s;
    };
    EXPECT_EQ(names(world->collidersAt({0.5f, 0.2f})), "ABT") << "creation order, triggers too";
    EXPECT_EQ(names(world->collidersAt({0.5f, 0.2f}, ~(1u << 3))), "AB");
    EXPECT_EQ(names(world->collidersAt({-0.5f, 0})), "A");
    EXPECT_EQ(names(world->collidersAt({5, 5})), "");
    b.setEnabled(false);
    EXPECT_EQ(names(world->collidersAt({0.5f, 0.2f})), "AT");
    EXPECT_FALSE(b.overlapPoint({1, 0})) << "a disabled collider contains nothing";
    // The half width of 1 becomes 3, so 2.9 is inside. The quarter turn then swaps the extents to
    // 3 along y and 1 along x, giving bounds 2 wide and 6 high.
    a.transform().setLocalScale({3, 1, 1});
    EXPECT_TRUE(a.overlapPoint({2.9f, 0})) << "point tests follow the world scale";
    a.transform().setRotation(scene::Quaternion::euler(0, 0, 90));
    EXPECT_FALSE(a.overlapPoint({2.9f, 0}));
    EXPECT_TRUE(a.overlapPoint({0, 2.9f}));
    const scene::Rect bounds = a.worldBounds();
    EXPECT_NEAR(bounds.height, 6, 1e-4);
    EXPECT_NEAR(bounds.width, 2, 1e-4);
}

TEST_F(Queries, RayCasts3D) {
    scene::SceneObject& boxObject = object("Box", {10, 0, 0});
    // Turned by 45 degrees, the cube points an edge at the ray, sqrt(2) before its centre. Either
    // adjoining face may supply the normal, and both have an x part of size sqrt(0.5).
    boxObject.transform().setRotation(scene::Quaternion::euler(0, 0, 45));
    auto* b = boxObject.addComponent<BoxCollider3D>();
    b->setSize({2, 2, 2});
    scene::SceneObject& ball = object("Ball", {0, 0, 10});
    ball.transform().setLocalScale({4, 4, 4});
    ball.addComponent<SphereCollider3D>();
    // With radius 0.5 the ghost is met at 4.5, before the ball at 8, so the ball shows only when
    // the mask or the trigger flag removes the ghost.
    scene::SceneObject& ghost = object("Ghost", {0, 0, 5});
    ghost.addComponent<SphereCollider3D>()->setTrigger(true);
    ghost.setLayer(7);

    std::optional<RayHit3D> h = World::rayCast3D({0, 0, 0}, {1, 0, 0});
    ASSERT_TRUE(h);
    EXPECT_EQ(h->collider, b);
    EXPECT_NEAR(h->distance, 10 - std::sqrt(2.0f), 1e-4) << "the rotated box's corner";
    EXPECT_NEAR(std::fabs(h->normal.x), std::sqrt(0.5f), 1e-4);
    EXPECT_FALSE(World::rayCast3D({10, 0, 0}, {1, 0, 0})) << "from inside misses";

    h = World::rayCast3D({0, 0, 0}, {0, 0, 1});
    ASSERT_TRUE(h);
    EXPECT_EQ(h->collider->objectName(), "Ghost");
    h = World::rayCast3D({0, 0, 0}, {0, 0, 1}, INFINITY, ~(1u << 7));
    ASSERT_TRUE(h);
    EXPECT_NEAR(h->distance, 8, 1e-4) << "radius 0.5 times scale 4";
    EXPECT_NEAR(h->normal.z, -1, 1e-5);
    h = World::rayCast3D({0, 0, 0}, {0, 0, 1}, INFINITY, kAllLayers, false);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->collider->objectName(), "Ball") << "triggers left out";
    EXPECT_FALSE(World::rayCast3D({0, 0, 0}, {0, 0, 1}, 7.5f, ~(1u << 7)));
}

class PointerDown : public PhysicsTest {
  protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        render::setScreen(&screen);
    }
    void TearDown() override {
        render::setScreen(nullptr);
        PhysicsTest::TearDown();
    }
    render::Camera& camera() {
        scene::SceneObject& o = object("Camera", {0, 0, -10});
        o.setTag(render::Camera::kMainCameraTag);
        auto* c = o.addComponent<render::Camera>();
        c->setOrthographic(true);
        c->setOrthographicSize(5);
        return *c;
    }
    // Projects a world position to screen pixels, so tests can name the spot they mean. The
    // parameter hides the fixture's world, hence this-> below.
    void tap(render::Camera& cam, Vector3 world) {
        const Vector3 s = cam.worldToScreenPoint(world);
        input::Touch touch;
        touch.position = {s.x, s.y};
        touch.phase = input::TouchPhase::Began;
        this->world->pointerDown(std::span<const input::Touch>(&touch, 1));
    }
    render::Screen screen{1920, 1080, 160};
};

TEST_F(PointerDown, NearestToTheCameraTriggersIncluded) {
    render::Camera& cam = camera();
    box("Back", {0, 0, 0}, {2, 2});
    box("Front", {0.5f, 0, -1}, {1, 1}).setTrigger(true);
    box("Side", {3, 0, 0}, {1, 1});
    tap(cam, {0.5f, 0, 0});
    tap(cam, {-0.8f, 0, 0});
    tap(cam, {3, 0.4f, 0});
    tap(cam, {6, 3, 0});
    EXPECT_EQ(journal, (std::vector<std::string>{"Front pointer", "Back pointer", "Side pointer"}));
}

TEST_F(PointerDown, ThroughTheInputListenerOnlyForBeginningTouches) {
    render::Camera& cam = camera();
    box("Button", {0, 0, 0}, {2, 2});
    input::Input in;
    world->attachInput(in);
    const Vector3 s = cam.worldToScreenPoint({0, 0, 0});
    in.touchBegan("f", {s.x, s.y});
    in.update(1);
    in.touchMoved("f", {s.x + 1, s.y});
    in.update(2);
    in.touchEnded("f", {s.x + 1, s.y});
    in.update(3);
    EXPECT_EQ(journal, (std::vector<std::string>{"Button pointer"}));
    // The input outlives the world, so a listener left behind would be called on a destroyed
    // object at the next update.
    world.reset();  // removes its listener
    in.touchBegan("g", {s.x, s.y});
    in.update(4);
    EXPECT_EQ(journal.size(), 1u);
}

TEST_F(PointerDown, NothingWithoutAMainCamera) {
    box("Button", {0, 0, 0}, {2, 2});
    input::Touch touch;
    touch.position = {960, 540};
    world->pointerDown(std::span<const input::Touch>(&touch, 1));
    EXPECT_TRUE(journal.empty());
}

}  // namespace
}  // namespace pc::physics::test

namespace pc::physics::test {
namespace {

TEST(WorldSettings, GravityAndIgnoredLayersComeFromTheSettings) {
    scene::Scene& scene = scene::Scene::resetCurrent();
    // Each listed pair keeps two layers from meeting, in either order; {20, 20} keeps a layer from
    // meeting itself, while 8 still meets 8.
    World world(app::PhysicsSettings{1, -2, {{8, 9}, {20, 20}}});
    EXPECT_EQ(world.gravity(), (Vector2{1, -2}));
    EXPECT_FALSE(world.layersMeet(8, 9));
    EXPECT_FALSE(world.layersMeet(9, 8));
    EXPECT_FALSE(world.layersMeet(20, 20));
    EXPECT_TRUE(world.layersMeet(8, 8));
    EXPECT_FALSE(world.setGravity({NAN, 0}));
    scene::SceneObject& o = scene.createObject("Crate");
    o.addComponent<Body>();
    o.addComponent<BoxCollider>();
    // Fifty steps of 0.02 seconds make one second. Updating velocity before position, as Box2D
    // does, gives 0.51 and -1.02 rather than the exact 0.5 and -1, which the tolerances allow for.
    for (int i = 0; i < 50; ++i)
        world.step();
    const Vector3 p = o.transform().position();
    EXPECT_NEAR(p.x, 0.5f * 1 * 1.0f, 0.03f) << "one second under gravity (1, -2)";
    EXPECT_NEAR(p.y, 0.5f * -2 * 1.0f, 0.05f);
    EXPECT_EQ(World::current(), &world);
    scene::Scene::resetCurrent();
}

}  // namespace
}  // namespace pc::physics::test
