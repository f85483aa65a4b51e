/*
 * Checks how physics components are filled from scene text. One test loads a scene using several
 * component types and reads values back through their getters; the other feeds in one bad field at
 * a time and expects the load to fail with an error naming it. Both go through loadSceneText on
 * the fixture's scene, after the physics components have been registered.
 */
#include "physics_fixture.hpp"
#include "runtime/physics/collider3d.hpp"
#include "runtime/physics/hook_log.hpp"
#include "runtime/physics/physics_components.hpp"

namespace pc::physics::test {
namespace {

class ComponentFields : public PhysicsTest {
  public:
    void SetUp() override {
        // The base creates the scene and world first; registration then lets the loader resolve
        // type names such as "Body" in the text.
        PhysicsTest::SetUp();
        registerPhysicsComponents();
    }
};

TEST_F(ComponentFields, FilesSetEveryField) {
    // A component's outer "type" picks its class, while the "type" inside Body's fields is the
    // body type. Polygon paths nest three deep: paths, points, coordinates.
    const char* text = R"({"objects": [
      {"name": "Crate", "position": [0, 2, 0], "components": [
        {"type": "Body", "fields": {"type": "kinematic", "mass": 3, "gravityScale": 0.5,
                                    "fixedRotation": true, "velocity": [2, 0]}},
        {"type": "BoxCollider", "fields": {"size": [2, 1], "offset": [0, 0.5], "isTrigger": true}},
        {"type": "HookLog"}]},
      {"name": "Ball", "components": [{"type": "CircleCollider", "fields": {"radius": 0.25}}]},
      {"name": "Rock", "components": [{"type": "PolygonCollider", "fields": {
        "paths": [[[0, 0], [2, 0], [2, 1], [1, 1], [1, 2], [0, 2]]]}}]},
      {"name": "Beacon", "components": [
        {"type": "BoxCollider3D", "fields": {"center": [0, 0, 1], "size": [1, 2, 3]}},
        {"type": "SphereCollider3D", "fields": {"radius": 2, "isTrigger": true}}]}]})";
    auto result = scene->loadSceneText(text, "world.json");
    // Stops the test on a failed load, since the lines below dereference what find() returns.
    ASSERT_TRUE(result) << result.error;
    auto* body = scene->find("Crate")->getComponent<Body>();
    EXPECT_EQ(body->bodyType(), BodyType::Kinematic);
    EXPECT_EQ(body->mass(), 3);
    // Exact comparison works because 0.5, like 0.25 below, has an exact binary form.
    EXPECT_EQ(body->gravityScale(), 0.5f);
    EXPECT_TRUE(body->fixedRotation());
    EXPECT_EQ(body->velocity(), (Vector2{2, 0}));
    auto* box = scene->find("Crate")->getComponent<BoxCollider>();
    EXPECT_EQ(box->size(), (Vector2{2, 1}));
    EXPECT_EQ(box->offset(), (Vector2{0, 0.5f}));
    EXPECT_TRUE(box->isTrigger());
    EXPECT_NE(scene->find("Crate")->getComponent<HookLog>(), nullptr);
    EXPECT_EQ(scene->find("Ball")->getComponent<CircleCollider>()->radius(), 0.25f);
    // The L-shaped outline keeps its six points as written; paths() does not return convex pieces.
    EXPECT_EQ(scene->find("Rock")->getComponent<PolygonCollider>()->paths()[0].size(), 6u);
    EXPECT_EQ(scene->find("Beacon")->getComponent<BoxCollider3D>()->size(), (Vector3{1, 2, 3}));
    EXPECT_TRUE(scene->find("Beacon")->getComponent<SphereCollider3D>()->isTrigger());
}

TEST_F(ComponentFields, RefusedValuesAreFileErrorsNamingTheField) {
    // Mass must be above zero, so 0 is refused as well as -1. The velocity lacks its second
    // number, and the polygon's paths are nested one level too shallow, leaving numbers where
    // points belong.
    const struct {
        const char* component;
        const char* fields;
        const char* field;
    } cases[] = {
        {"Body", R"({"type": "floating"})", "type"},
        {"Body", R"({"mass": 0})", "mass"},
        {"Body", R"({"mass": -1})", "mass"},
        {"Body", R"({"velocity": [1]})", "velocity"},
        {"BoxCollider", R"({"size": [-1, 1]})", "size"},
        {"CircleCollider", R"({"radius": "big"})", "radius"},
        {"PolygonCollider", R"({"paths": [[0, 0], [1, 0]]})", "paths"},
        {"SphereCollider3D", R"({"radius": -2})", "radius"},
    };
    for (const auto& c : cases) {
        // The second case becomes {"objects": [{"name": "X", "components": [{"type": "Body",
        // "fields": {"mass": 0}}]}]}.
        const std::string text =
            std::string(R"({"objects": [{"name": "X", "components": [{"type": ")") + c.component +
            R"(", "fields": )" + c.fields + "}]}]}";
        auto result = scene->loadSceneText(text, "bad.json");
        EXPECT_FALSE(result) << text;
        EXPECT_NE(result.error.find(c.field), std::string::npos) << result.error;
        // A refused file must leave no half-built object behind, which also keeps X out of the
        // next case.
        EXPECT_EQ(scene->find("X"), nullptr) << text;
    }
}

}  // namespace
}  // namespace pc::physics::test
