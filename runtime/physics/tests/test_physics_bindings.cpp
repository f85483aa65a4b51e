/*
 * Tests the physics API as Lua scripts see it. The fixture adds a Lua state with the scene and
 * physics classes bound under Engine; tests put C++ objects into Lua globals, run short snippets
 * through eval() and compare the resulting text. They cover members and queries, error messages,
 * contact records whose objects have been destroyed, and queries made with no world.
 */
#include <gtest/gtest.h>

#include <string>

#include "physics_fixture.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/physics/collider3d.hpp"
#include "runtime/physics/lua/lua_physics.hpp"
#include "runtime/scene/lua/lua_scene.hpp"

namespace pc::physics::test {
namespace {

class PhysicsBindings : public PhysicsTest {
  public:
    void SetUp() override {
        PhysicsTest::SetUp();
        state = std::make_unique<bind::LuaState>();
        state->openStandardLibraries();
        bind::ModuleBuilder engine = state->globalModule().module("Engine");
        scene::lua::bindObjectClasses(engine);
        lua::bindPhysics(engine);
        // Stack height once binding is done; TearDown compares against it to catch a test that
        // leaves values on the Lua stack.
        top = lua_gettop(state->get());
    }
    void TearDown() override {
        EXPECT_EQ(lua_gettop(state->get()), top);
        // The Lua state goes first, while the world and scene its values may refer to still exist.
        state.reset();
        PhysicsTest::TearDown();
    }

    /// The code's result through tostring(), or "error: <message>".
    std::string eval(const std::string& code) {
        try {
            // The function wrapper lets a snippet hold statements before its return. A snippet
            // that returns nothing makes tostring() itself raise an error, so checking for "error:
            // " alone would not prove that the binding refused a value.
            auto r = state->runString(
                "local E = Engine return tostring((function() " + code + " end)())", "=test");
            return r ? std::string((*r)[0].asString()) : "nothing";
        } catch (const bind::LuaError& e) {
            return "error: " + e.message();
        }
    }
    bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    std::unique_ptr<bind::LuaState> state;
    int top = 0;
};

TEST_F(PhysicsBindings, MembersAndQueries) {
    BoxCollider& wall = box("Wall", {5, 0, 0}, {1, 2});
    BoxCollider& crate = box("Crate", {0, 3, 0}, {1, 1}, &kDynamic);
    scene::SceneObject& rock = object("Rock", {-5, 0, 0});
    rock.addComponent<PolygonCollider>();
    object("Beacon", {0, 0, 20}).addComponent<SphereCollider3D>()->setRadius(2);
    // Passed as a base Object pointer, yet scripts can still reach members of the derived class,
    // such as wall.size.
    state->globals().set("wall", bind::Value(static_cast<scene::Object*>(&wall)));
    state->globals().set("body", bind::Value(static_cast<scene::Object*>(&bodyOf(crate))));
    state->globals().set(
        "rock", bind::Value(static_cast<scene::Object*>(rock.getComponent<PolygonCollider>())));
    // Cases run in order on the same objects, so later ones rely on earlier changes. The wall's
    // near face is at 5 - 0.5 = 4.5, beyond a ray limited to 3. Widening the wall to 3 moves its
    // far face to 6.5, which is why x=6.4 then overlaps. MoveTo does not change the position at
    // once: y still reads 3.
    struct Case {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return E.Physics.RayCast({x=0, y=0}, {x=1, y=0}).distance", "4.5"},
        {"return E.Physics.RayCast({x=0, y=0}, {x=1, y=0}).collider == wall", "true"},
        {"return E.Physics.RayCast({x=0, y=0}, {x=1, y=0}, 3)", "nil"},
        {"return E.Physics.RayCast({x=0, y=0}, {x=1, y=0}, 10, 2)", "nil"},
        {"return E.Physics.RayCast({x=0, y=0}, {x=0, y=0})", "nil"},
        {"return #E.Physics.CollidersAt({x=5, y=0.5})", "1"},
        {"return #E.Physics.CollidersAt({x=5, y=0.5}, 0)", "0"},
        {"return #E.Physics.CollidersAt({x=5, y=0.5}, -1)", "1"},
        {"return E.Physics3D.RayCast({x=0, y=0, z=0}, {x=0, y=0, z=1}).distance", "18"},
        {"return wall.size.y", "2"},
        {"wall.size = {x=3, y=1} return wall.size.x", "3"},
        {"return wall:OverlapPoint({x=6.4, y=0})", "true"},
        {"return wall.attachedBody", "nil"},
        {"return body.bodyType", "dynamic"},
        {"body.bodyType = 'kinematic' return body.bodyType", "kinematic"},
        {"body.mass = 3 return body.mass", "3"},
        {"body.velocity = {x=2, y=0} return body.velocity.x", "2"},
        {"body:MoveTo({x=1, y=2}) return body.position.y", "3"},
        {"return rock.pathCount", "1"},
        {"rock:SetPath(0, {{x=0,y=0},{x=2,y=0},{x=2,y=1},{x=1,y=1},{x=1,y=2},{x=0,y=2}}) "
         "return #rock:GetPath(0)",
         "6"},
        {"return rock:OverlapPoint({x=-3.5, y=1.5})", "false"},
        {"return rock:OverlapPoint({x=-4.5, y=1.5})", "true"},
    };
    // The last two cases test points relative to the rock at x=-5: (-3.5, 1.5) is (1.5, 1.5) in
    // its own space, in the L's notch, while (-4.5, 1.5) is (0.5, 1.5), inside.
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.code), c.expected) << c.code;

    // In Lua 0/0 is NaN, which the setters must refuse. A layer mask must be a whole number in
    // range, so 0.5 and 1e30 fail although -1 was accepted above.
    const struct {
        const char* code;
        const char* message;
    } errors[] = {
        {"body.mass = 0", "Body.mass"},
        {"body.velocity = {x=0/0, y=0}", "Body.velocity"},
        {"body.bodyType = 'floating'", "floating"},
        {"wall.size = {x=-1, y=1}", "BoxCollider.size"},
        {"rock:GetPath(4)", "no path 4"},
        {"rock:SetPath(0, {{x=0/0, y=0}})", "PolygonCollider.SetPath"},
        {"E.Physics.RayCast({x=0, y=0}, {x=1, y=0}, 10, 1e30)", "layer mask"},
        {"E.Physics.CollidersAt({x=0, y=0}, 0.5)", "layer mask"},
    };
    for (const auto& e : errors) {
        const std::string r = eval(e.code);
        // Both parts are needed: the prefix shows that something was raised, the message that it
        // was the expected refusal.
        EXPECT_TRUE(contains(r, "error: ") && contains(r, e.message)) << e.code << " -> " << r;
    }
    // The move requested by MoveTo in the table takes effect in this step, taking y from 3 to 2.
    steps(1);
    EXPECT_EQ(bodyOf(crate).position().y, 2) << "the script's move-to reached the body";
}

TEST_F(PhysicsBindings, AContactRecordOutlivesItsObjects) {
    BoxCollider& gate = box("Gate", {0, 0, 0}, {2, 2});
    gate.setTrigger(true);
    BoxCollider& mover = box("Mover", {0, 0, 0}, {0.5f, 0.5f}, &kKinematic);
    steps(1);
    // Refers into the Recorder on the gate, so it must not be used after the gate is destroyed.
    const auto& contacts = recorderOf(gate).contacts;
    ASSERT_EQ(contacts.size(), 1u);
    // The script gets its own shared copy of the contact, which does not depend on the Recorder's
    // list.
    state->globals().set("contact",
                         bind::Value::shared(std::make_shared<scene::Contact>(contacts[0])));
    EXPECT_EQ(eval("return contact.other.name"), "Mover");
    EXPECT_EQ(eval("return contact.otherBody.bodyType"), "kinematic");
    EXPECT_EQ(eval("return contact.collider.isTrigger"), "true");
    EXPECT_EQ(eval("return contact.pointCount"), "0");
    // A trigger contact carries no points, so even index 0 is out of range.
    EXPECT_TRUE(contains(eval("return contact:GetPoint(0)"), "no point 0"));
    scene->destroy(mover.sceneObject());
    scene->destroy(gate.sceneObject());
    scene->processDestroyed();
    // References to the destroyed objects and components now read as nil, while plain values such
    // as pointCount remain.
    EXPECT_EQ(eval("return contact.other"), "nil");
    EXPECT_EQ(eval("return contact.otherCollider"), "nil");
    EXPECT_EQ(eval("return contact.otherBody"), "nil");
    EXPECT_EQ(eval("return contact.collider"), "nil");
    EXPECT_EQ(eval("return contact.pointCount"), "0") << "the copied values stay";
}

TEST_F(PhysicsBindings, QueriesWithoutAWorldFindNothing) {
    box("Wall", {5, 0, 0}, {1, 2});
    // The wall stays in the scene, so only the missing world explains the empty results. TearDown
    // resets the pointer again, which does nothing when it is already null.
    world.reset();
    EXPECT_EQ(eval("return E.Physics.RayCast({x=0, y=0}, {x=1, y=0})"), "nil");
    // With no world the result is still a table, since # would raise an error on nil.
    EXPECT_EQ(eval("return #E.Physics.CollidersAt({x=5, y=0})"), "0");
}

}  // namespace
}  // namespace pc::physics::test
