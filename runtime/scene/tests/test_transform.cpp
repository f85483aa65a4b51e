/*
 * Checks how poses, parent links and active flags of scene objects follow their parents, using
 * hierarchies of one to three levels. The fixture resets the current scene before and after each
 * test, so objects made by one test do not reach the next. Expected values are worked out by hand
 * and compared with a small tolerance, because rotations bring rounding. The Euler angle test runs
 * without the fixture, as quaternions need no scene.
 */
#include <gtest/gtest.h>

#include "runtime/scene/scene.hpp"

using namespace pc::scene;

namespace {

void expectNear(Vector3 a, Vector3 b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-4) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4) << what;
}

class TransformTest : public ::testing::Test {
  protected:
    void SetUp() override { scene = &Scene::resetCurrent(); }
    void TearDown() override { Scene::resetCurrent(); }
    Scene* scene = nullptr;
};

TEST_F(TransformTest, WorldPoseComposesThroughParents) {
    Transform& p = scene->createObject("p").transform();
    p.setLocalPosition({10, 0, 0});
    p.setLocalRotation(Quaternion::euler(0, 0, 90));
    p.setLocalScale({2, 2, 2});
    Transform& c = scene->createObject("c", &p).transform();
    c.setLocalPosition({1, 0, 0});
    // The child's (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0), then moved by the
    // parent's (10, 0, 0).
    expectNear(c.position(), {10, 2, 0}, "scaled by 2 and turned 90 degrees about z");
    expectNear(c.lossyScale(), {2, 2, 2}, "scale");
    c.setPosition({0, 0, 0});
    // The same steps backwards: (0, 0, 0) less (10, 0, 0) is (-10, 0, 0), turned back (0, 10, 0),
    // halved (0, 5, 0).
    expectNear(c.localPosition(), {0, 5, 0}, "inverse");
    expectNear(c.position(), {0, 0, 0}, "round trip");
}

TEST_F(TransformTest, SetParentKeepsWorldOrLocalPose) {
    Transform& p = scene->createObject("p").transform();
    p.setLocalPosition({5, 0, 0});
    p.setLocalRotation(Quaternion::euler(0, 90, 0));
    // Turning by 90 about y maps (x, y, z) to (z, y, -x). Keeping the local (1, 2, 3) gives (3, 2,
    // -1) plus 5 on x, so (8, 2, -1). Keeping the world pose undoes this for (-4, 2, 3), giving
    // (-3, 2, -4).
    struct Case {
        bool keepWorld;
        Vector3 world;
        Vector3 local;
    } cases[] = {
        {true, {1, 2, 3}, {-3, 2, -4}},
        {false, {8, 2, -1}, {1, 2, 3}},
    };
    for (const Case& k : cases) {
        Transform& c = scene->createObject("c").transform();
        c.setLocalPosition({1, 2, 3});
        ASSERT_TRUE(c.setParent(&p, k.keepWorld));
        expectNear(c.position(), k.world, k.keepWorld ? "keep world: world" : "keep local: world");
        expectNear(c.localPosition(), k.local,
                   k.keepWorld ? "keep world: local" : "keep local: local");
        EXPECT_NEAR(
            Quaternion::angle(c.rotation(), k.keepWorld ? Quaternion::identity() : p.rotation()), 0,
            0.05);
    }
}

TEST_F(TransformTest, HierarchyOrderAndCycles) {
    Transform& a = scene->createObject("a").transform();
    Transform& b = scene->createObject("b", &a).transform();
    Transform& c = scene->createObject("c", &a).transform();
    Transform& d = scene->createObject("d", &b).transform();
    // d sits two levels below a, so looking at direct children alone would miss this cycle.
    EXPECT_FALSE(a.setParent(&d)) << "a parent under its own child";
    EXPECT_FALSE(a.setParent(&a));
    EXPECT_EQ(d.parent(), &b);
    c.setSiblingIndex(0);
    EXPECT_EQ(a.child(0), &c);
    EXPECT_EQ(b.siblingIndex(), 1u);
    EXPECT_EQ(a.child(5), nullptr);
    ASSERT_TRUE(d.setParent(nullptr));
    EXPECT_EQ(scene->roots().back(), &d.sceneObject());
    EXPECT_EQ(b.childCount(), 0u);
}

TEST_F(TransformTest, ReparentingUnderAnInactiveObjectDeactivates) {
    SceneObject& off = scene->createObject("off");
    off.setActive(false);
    SceneObject& o = scene->createObject("o");
    o.transform().setParent(&off.transform());
    EXPECT_TRUE(o.activeSelf());
    EXPECT_FALSE(o.activeInHierarchy());
    o.transform().setParent(nullptr);
    EXPECT_TRUE(o.activeInHierarchy());
}

TEST(Quaternions, EulerRoundTrip) {
    Vector3 cases[] = {{0, 0, 0}, {30, 0, 0}, {0, 45, 0}, {0, 0, 60}, {10, 20, 30}, {350, 100, 5}};
    for (Vector3 e : cases) {
        Quaternion q = Quaternion::euler(e);
        // Compares rotations, not angles, because different triples can describe one rotation,
        // such as 350 and -10 about x.
        Quaternion back = Quaternion::euler(q.eulerAngles());
        EXPECT_NEAR(Quaternion::angle(q, back), 0, 0.05) << e.x << " " << e.y << " " << e.z;
    }
    // z, then x, then y: a point on x turned 90 about z lands on y, then 90 about x lands on z.
    Vector3 p = Quaternion::euler(90, 0, 90) * Vector3{1, 0, 0};
    expectNear(p, {0, 0, 1}, "order z, x, y");
}

}  // namespace
