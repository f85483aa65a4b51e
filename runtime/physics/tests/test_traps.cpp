// Inputs that would make Box2D assert (and abort) or misbehave, each with
// what the world does instead.
#include <cmath>
#include <functional>

#include "physics_fixture.hpp"
#include "runtime/physics/collider3d.hpp"

namespace pc::physics::test {
namespace {

class Traps : public PhysicsTest {};

// Journal lines read as receiver, event (+ begins, - ends), other side and a number that is 0 for
// triggers. An ASSERT that fails inside a case returns from that lambda only, so the later cases
// still run.
TEST_F(Traps, NoneAborts) {
    struct Case {
        const char* name;
        std::function<void(Traps&)> run;
    };
    const Case cases[] = {
        {"kinematic meets kinematic, neither pushed",
         [](Traps& t) {
             // The unit boxes overlap by half. Box2D makes no contact between two bodies when
             // neither is dynamic, so the world has to report this pair itself, to both sides,
             // without moving either.
             BoxCollider& a = t.box("A", {0, 0, 0}, {1, 1}, &kKinematic);
             BoxCollider& b = t.box("B", {0.5f, 0, 0}, {1, 1}, &kKinematic);
             t.steps(3);
             EXPECT_EQ(t.count("A contact+ B 2"), 1u);
             EXPECT_EQ(t.count("B contact+ A 2"), 1u);
             EXPECT_EQ(a.transform().position(), (Vector3{0, 0, 0}));
             EXPECT_EQ(b.transform().position(), (Vector3{0.5f, 0, 0}));
         }},
        {"kinematic meets a collider without a body",
         [](Traps& t) {
             BoxCollider& k = t.box("K", {0, 2, 0}, {1, 1}, &kKinematic);
             t.box("Wall", {0, 0, 0}, {4, 1});
             // At 0.02 seconds a step this is 0.2 units a step: K sinks 2 units in ten steps, from
             // y = 2 to the wall's centre, well past the wall's top at 0.5.
             t.bodyOf(k).setVelocity({0, -10});
             t.steps(10);
             EXPECT_EQ(t.count("K contact+ Wall 2"), 1u);
             EXPECT_EQ(t.count("Wall contact+ K 2"), 1u);
             EXPECT_LT(k.transform().position().y, 0.5f) << "walls do not stop a kinematic body";
         }},
        {"dynamic passes through kinematic",
         [](Traps& t) {
             t.box("Shelf", {0, 0, 0}, {4, 0.5f}, &kKinematic);
             BoxCollider& d = t.box("Crate", {0, 1, 0}, {0.5f, 0.5f}, &kDynamic);
             t.steps(60);
             EXPECT_LT(d.transform().position().y, -1.0f);
             // The number may differ with how the crate is touching at that moment, so the sums
             // accept each value but ask for exactly one beginning and one end.
             EXPECT_EQ(t.count("Crate contact+ Shelf 2") + t.count("Crate contact+ Shelf 1"), 1u);
             EXPECT_EQ(t.count("Crate contact- Shelf 0") + t.count("Crate contact- Shelf 2") +
                           t.count("Crate contact- Shelf 1"),
                       1u);
         }},
        {"zero-size box gets no fixture and one warning",
         [](Traps& t) {
             // A box without width has no area to build a shape from, so the crate falling past it
             // has nothing to touch and the journal stays empty.
             t.box("Flat", {0, 0, 0}, {0, 1}, &kStatic);
             t.box("Crate", {0, 0.2f, 0}, {0.5f, 0.5f}, &kDynamic);
             t.steps(5);
             EXPECT_TRUE(t.warned("/Flat"));
             EXPECT_EQ(t.log->warnings.size(), 1u);
             EXPECT_TRUE(t.journal.empty());
             EXPECT_FALSE(t.world->rayCast({-5, 0}, {1, 0}, 4.5f));
         }},
        {"collinear polygon",
         [](Traps& t) {
             auto* p = t.object("Line", {0, 0, 0}).addComponent<PolygonCollider>();
             // The three points lie on one line and enclose no area. setPaths still accepts them;
             // the trouble is reported as a warning, not as a false result.
             ASSERT_TRUE(p->setPaths({{{0, 0}, {1, 0}, {2, 0}}}));
             t.steps(2);
             EXPECT_TRUE(t.warned("/Line"));
             EXPECT_EQ(t.log->warnings.size(), 1u) << "one warning, not one per step";
         }},
        {"self-crossing path",
         [](Traps& t) {
             auto* p = t.object("Tie", {0, 0, 0}).addComponent<PolygonCollider>();
             // The first edge, (0, 0) to (1, 1), and the third, (1, 0) to (0, 1), cross at (0.5,
             // 0.5).
             ASSERT_TRUE(p->setPaths({{{0, 0}, {1, 1}, {1, 0}, {0, 1}}}));
             t.steps(1);
             EXPECT_TRUE(t.warned("not simple"));
             EXPECT_FALSE(p->overlapPoint({0.5f, 0.2f}));
         }},
        {"NaN pose and far-away pose",
         [](Traps& t) {
             BoxCollider& n = t.box("Lost", {NAN, 0, 0}, {1, 1}, &kDynamic);
             // 1e30 is finite yet too far out to simulate, so it earns a warning just as NaN does.
             t.box("Far", {1e30f, 0, 0}, {1, 1}, &kDynamic);
             t.box("Ground", {0, 0, 0}, {1, 1});
             t.steps(3);
             EXPECT_TRUE(t.warned("/Lost"));
             EXPECT_TRUE(t.warned("/Far"));
             EXPECT_FALSE(t.bodyOf(n).setVelocity({NAN, 0}));
             EXPECT_FALSE(t.bodyOf(n).moveTo({0, INFINITY}));
             EXPECT_FALSE(t.bodyOf(n).setMass(0));
             n.transform().setPosition({5, 0, 0});
             t.steps(1);
             EXPECT_LT(n.transform().position().y, 0) << "back in the world once finite";
         }},
        {"zero-length and non-finite rays",
         [](Traps& t) {
             t.box("Wall", {2, 0, 0}, {1, 1});
             EXPECT_FALSE(t.world->rayCast({0, 0}, {0, 0}));
             EXPECT_FALSE(t.world->rayCast({0, 0}, {1, 0}, 0));
             EXPECT_FALSE(t.world->rayCast({0, 0}, {1, 0}, -1));
             EXPECT_FALSE(t.world->rayCast({NAN, 0}, {1, 0}));
             EXPECT_FALSE(t.world->rayCast({0, 0}, {INFINITY, 0}));
             EXPECT_FALSE(t.world->rayCast({0, 0}, {1, 0}, NAN));
             EXPECT_FALSE(World::rayCast3D({0, 0, 0}, {0, 0, 0}));
             // The control: a proper ray hits the same wall, 1.5 away, so the misses above come
             // from their inputs.
             EXPECT_TRUE(t.world->rayCast({0, 0}, {1, 0}));
         }},
        {"a body made and one destroyed inside a hook",
         [](Traps& t) {
             BoxCollider& crate = t.box("Crate", {0, 1, 0}, {0.5f, 0.5f}, &kDynamic);
             BoxCollider& doomed = t.box("Doomed", {3, 0, 0}, {1, 1}, &kDynamic);
             t.box("Ground", {0, 0, 0}, {4, 1});
             // Box2D does not allow bodies to be made or destroyed while its own step runs, and
             // this hook asks for both. The check for Spawned keeps it to one run, since Spawned
             // later lands on the crate and brings a further contact.
             t.recorderOf(crate).action = [&t, &doomed](Recorder&, const scene::Contact&) {
                 if (t.count("Crate contact+ Ground 2") == 1 && !t.scene->find("Spawned")) {
                     t.box("Spawned", {0, 3, 0}, {0.5f, 0.5f}, &kDynamic);
                     t.scene->destroy(doomed.sceneObject());
                 }
             };
             t.steps(100);
             ASSERT_NE(t.scene->find("Spawned"), nullptr);
             EXPECT_EQ(t.count("Spawned contact+ Crate 2"), 1u);
         }},
        {"a hook that steps the world again and destroys the other side",
         [](Traps& t) {
             BoxCollider& crate = t.box("Crate", {0, 1, 0}, {0.5f, 0.5f}, &kDynamic);
             BoxCollider& ground = t.box("Ground", {0, 0, 0}, {4, 1});
             // The hook disables the other side, steps the world from within its own step, and
             // destroys the other side. The nested step returns without counting, so 60 calls from
             // outside still add exactly 60.
             t.recorderOf(crate).action = [&t, &ground](Recorder&, const scene::Contact&) {
                 ground.setEnabled(false);
                 t.world->step();
                 t.scene->destroy(ground.sceneObject());
             };
             const uint64_t before = t.world->stepCount();
             t.steps(60);
             EXPECT_EQ(t.world->stepCount(), before + 60) << "the nested calls did nothing";
             EXPECT_EQ(t.count("Crate contact+ Ground 2"), 1u);
             EXPECT_LT(crate.transform().position().y, 0) << "the ground went";
         }},
        {"a 5-unit move-to and a double move-to",
         [](Traps& t) {
             BoxCollider& k = t.box("Mover", {0, 0, 0}, {1, 1}, &kKinematic);
             Body& body = t.bodyOf(k);
             // Box2D by default limits a body to 2 units of travel in one step, so a move carried
             // out through velocity would stop at x = 2.
             ASSERT_TRUE(body.moveTo({5, 0}));
             EXPECT_EQ(k.transform().position(), (Vector3{0, 0, 0})) << "the transform waits";
             t.steps(1);
             EXPECT_EQ(k.transform().position(), (Vector3{5, 0, 0})) << "a teleport, not 2 a step";
             body.moveTo({7, 1});
             body.moveTo({-3, 2});
             t.steps(1);
             EXPECT_EQ(k.transform().position(), (Vector3{-3, 2, 0})) << "the last call wins";
             EXPECT_FALSE(body.pendingMove());
         }},
        {"explicit mass survives a fixture change",
         [](Traps& t) {
             t.world->setGravity({0, 0});
             BoxCollider& a = t.box("Heavy", {0, 0, 0}, {1, 1}, &kDynamic);
             BoxCollider& b = t.box("Light", {3, 0, 0}, {1, 1}, &kDynamic);
             t.bodyOf(a).setMass(4);
             t.steps(1);
             a.setSize({0.5f, 1});  // a new fixture would reset the mass to its area
             t.bodyOf(a).setVelocity({5, 0});
             t.steps(80);
             EXPECT_EQ(t.bodyOf(a).mass(), 4);
             EXPECT_NEAR(t.bodyOf(b).mass(), 1, 1e-5);
             const float momentum = 4 * t.bodyOf(a).velocity().x + 1 * t.bodyOf(b).velocity().x;
             // Heavy brings 4 * 5 = 20. If both move on together their speed is 20 / 5 = 4, above
             // the 3.9 asked for below; with a mass of 0.5 it would be 2.5 / 1.5, about 1.7.
             EXPECT_NEAR(momentum, 20, 0.05f);
             EXPECT_GT(t.bodyOf(b).velocity().x, 3.9f) << "a mass of 0.5 would not push so hard";
         }},
        {"a small rotating shape far from its body's origin",
         [](Traps& t) {
             BoxCollider& speck = t.box("Speck", {0, 0, 0}, {0.01f, 0.01f}, &kDynamic);
             // About its own centre the speck's inertia is near 1.7e-9, but taken about the body's
             // origin, 3000 units away, it is about 900. In single precision the small part is
             // lost in the large one, and Box2D asserts that what remains after shifting back to
             // the centre is positive.
             speck.setOffset({3000, 0});
             BoxCollider& other = t.box("Second", {0, 5, 0}, {1, 1}, nullptr);
             other.sceneObject().getComponent<Recorder>()->journal = nullptr;
             scene::SceneObject& child = t.object("Child", {0, 0, 0}, &speck.sceneObject());
             child.addComponent<CircleCollider>()->setOffset({-2500, 10});
             t.bodyOf(speck).setAngularVelocity(90);
             t.steps(3);
             EXPECT_GT(t.bodyOf(speck).mass(), 0.0f);
             EXPECT_TRUE(t.log->warnings.empty());
             t.bodyOf(speck).setMass(2);
             speck.setSize({0.02f, 0.01f});
             t.steps(3);
             EXPECT_EQ(t.bodyOf(speck).mass(), 2);
         }},
        {"layer 20 against the matrix",
         [](Traps& t) {
             t.world->setLayersMeet(20, 0, false);
             // The crate and the floor share layer 20 while the ground stays on 0. With only the
             // pair (20, 0) switched off, the crate falls past the ground at y = 0 and lands on
             // the floor at -3.
             BoxCollider& crate = t.box("Crate", {0, 1, 0}, {0.5f, 0.5f}, &kDynamic);
             crate.sceneObject().setLayer(20);
             t.box("Ground", {0, 0, 0}, {4, 1});
             BoxCollider& floor = t.box("Floor", {0, -3, 0}, {4, 1});
             floor.sceneObject().setLayer(20);
             t.steps(100);
             EXPECT_EQ(t.count("Crate contact+ Ground 2"), 0u);
             EXPECT_EQ(t.count("Crate contact+ Floor 2"), 1u);
             EXPECT_FALSE(t.world->layersMeet(0, 20));
             // Layers run from 0 to 31, one bit each in a 32-bit mask; 32 is answered with false.
             EXPECT_FALSE(t.world->layersMeet(32, 0));
         }},
        {"a destroy ends a trigger at the next delivery",
         [](Traps& t) {
             BoxCollider& gate = t.box("Gate", {0, 0, 0}, {2, 2});
             gate.setTrigger(true);
             BoxCollider& k = t.box("Mover", {0, 0, 0}, {0.5f, 0.5f}, &kKinematic);
             t.steps(1);
             EXPECT_EQ(t.count("Gate trigger+ Mover 0"), 1u);
             t.scene->destroy(k.sceneObject());
             // The object goes now, but the gate hears of it only in the next step, when the name
             // can no longer be read, hence (gone). The three journal lines are two beginnings,
             // one for each side, and the gate's ending.
             t.scene->processDestroyed();
             EXPECT_EQ(t.count("Gate trigger- (gone) 0"), 0u);
             t.steps(1);
             EXPECT_EQ(t.count("Gate trigger- (gone) 0"), 1u);
             EXPECT_EQ(t.journal.size(), 3u) << "the destroyed side hears nothing";
         }},
        {"disabling a collider ends its contact, the disabled side skipped",
         [](Traps& t) {
             BoxCollider& gate = t.box("Gate", {0, 0, 0}, {2, 2});
             gate.setTrigger(true);
             BoxCollider& k = t.box("Mover", {0, 0, 0}, {0.5f, 0.5f}, &kKinematic);
             t.steps(1);
             k.setEnabled(false);
             t.steps(1);
             EXPECT_EQ(t.count("Gate trigger- Mover 0"), 1u);
             EXPECT_EQ(t.count("Mover trigger- Gate 0"), 0u);
         }},
        {"head-on and side points of cars turned 180 degrees about x",
         [](Traps& t) {
             auto car = [&t](const char* name, Vector3 at) -> BoxCollider& {
                 BoxCollider& c = t.box(name, at, {0.8f, 1.6f}, &kKinematic);
                 // Half a turn about x flips y, so the offset 0.1 becomes -0.1 in the world, alike
                 // for all three cars. Player and Ahead are 1.55 apart for a height of 1.6, Player
                 // and Beside 0.75 for a width of 0.8, so each pair overlaps by 0.05.
                 c.transform().setRotation(scene::Quaternion::euler(180, 0, 0));
                 c.setOffset({0, 0.1f});
                 return c;
             };
             BoxCollider& player = car("Player", {0.3f, -2.7f, 0});
             car("Ahead", {0.3f, -1.15f, 0});
             car("Beside", {1.05f, -2.7f, 0});
             t.steps(1);
             const auto& contacts = t.recorderOf(player).contacts;
             ASSERT_EQ(contacts.size(), 2u);
             for (const scene::Contact& c : contacts) {
                 ASSERT_EQ(c.pointCount, 2);
                 if (c.other->name() == "Ahead") {
                     EXPECT_EQ(c.point.y, c.secondPoint.y) << "head-on points share y exactly";
                     EXPECT_GT(c.point.y, player.transform().position().y);
                 } else {
                     EXPECT_EQ(c.point.x, c.secondPoint.x) << "side points share x exactly";
                     EXPECT_GT(c.point.x, player.transform().position().x);
                 }
                 EXPECT_TRUE(c.collider.get() == &player);
                 EXPECT_NE(c.otherBody.get(), nullptr);
             }
         }},
        {"a concave polygon collides with its pieces and tests by its path",
         [](Traps& t) {
             scene::SceneObject& rock = t.object("Rock", {0, 0, 0});
             auto* p = rock.addComponent<PolygonCollider>();
             // An L: a lower arm 4 wide and 1 high, and an upright 1 wide and 4 high. Box2D's
             // polygons are convex, so the path has to be cut into pieces, yet the pebble's
             // contact is reported once.
             ASSERT_TRUE(p->setPaths({{{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}}}));
             rock.addComponent<Recorder>()->journal = &t.journal;
             t.box("Pebble", {3, 3, 0}, {0.5f, 0.5f}, &kDynamic);
             t.steps(100);
             EXPECT_NEAR(t.scene->find("Pebble")->transform().position().y, 1.25f, 0.03f)
                 << "it lands in the notch, on the lower arm";
             EXPECT_EQ(t.count("Rock contact+ Pebble 2"), 1u);
             EXPECT_TRUE(p->overlapPoint({0.5f, 3}));
             // Inside the convex hull, whose slanted edge is x + y = 5, but in the notch and so
             // outside the path.
             EXPECT_FALSE(p->overlapPoint({2, 2}));
             EXPECT_FALSE(t.log->warnings.size());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh world, journal and log. Tearing down first pairs with the
        // set-up done before the test body, and the last set-up is paired by the tear-down after
        // it.
        TearDown();
        SetUp();
        c.run(*this);
    }
}

}  // namespace
}  // namespace pc::physics::test
