// A fixed-step run fingerprinted: any change in what the world simulates or
// reports, or in its order, shows as a new value.
#include <cstring>

#include "physics_fixture.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"

namespace pc::physics::test {
namespace {

class Simulation : public PhysicsTest {};

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    void add(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        bytes(&bits, sizeof bits);
    }
    void add(const std::string& s) { bytes(s.data(), s.size()); }
};

// Stacked boxes on a ground, a kinematic mover by velocity and one by
// move-to crossing a trigger gate, a wall without a body scrolling down
// into the stack; through a frame loop on a fixed clock.
uint64_t run(PhysicsTest& t, scene::Scene& scene, World& world) {
    loop::FixedClock clock(0.02);
    loop::FrameLoop frameLoop(scene, clock);
    world.attach(frameLoop);
    const BodyType dyn = BodyType::Dynamic, kin = BodyType::Kinematic;
    std::vector<scene::SceneObject*> watched;
    t.journal.clear();
    t.box("Ground", {0, -0.5f, 0}, {20, 1});
    for (int i = 0; i < 4; ++i)
        watched.push_back(
            &t.box("Box" + std::to_string(i), {0.1f * i, 0.5f + 1.02f * i, 0}, {1, 1}, &dyn)
                 .sceneObject());
    BoxCollider& gate = t.box("Gate", {4, 1, 0}, {1, 2});
    gate.setTrigger(true);
    BoxCollider& runner = t.box("Runner", {-6, 1, 0}, {0.5f, 0.5f}, &kin);
    t.bodyOf(runner).setVelocity({2, 0});
    BoxCollider& hopper = t.box("Hopper", {8, 2, 0}, {0.5f, 0.5f}, &kin);
    scene::SceneObject& wall = t.object("Wall", {-0.3f, 8, 0});
    wall.addComponent<BoxCollider>()->setSize({0.5f, 3});
    wall.addComponent<Recorder>()->journal = &t.journal;
    watched.push_back(&runner.sceneObject());
    watched.push_back(&hopper.sceneObject());
    watched.push_back(&wall);

    Fnv fnv;
    uint64_t last = 0;
    while (world.stepCount() < 300) {
        const uint64_t n = world.stepCount();
        hopper.sceneObject().getComponent<Body>()->moveTo({8 - 0.05f * static_cast<float>(n), 2});
        Vector3 w = wall.transform().position();
        wall.transform().setPosition({w.x, w.y - 0.02f, w.z});
        frameLoop.frame();
        if (world.stepCount() == last)
            continue;
        last = world.stepCount();
        for (scene::SceneObject* o : watched) {
            const Vector3 p = o->transform().position();
            fnv.add(p.x);
            fnv.add(p.y);
        }
    }
    for (const std::string& line : t.journal) {
        fnv.add(line);
        fnv.add("\n");
    }
    world.detach();
    return fnv.h;
}

TEST_F(Simulation, FingerprintOfThreeHundredStepsRepeatsInOneProcess) {
    const uint64_t first = run(*this, *scene, *world);
    const std::vector<std::string> firstJournal = journal;
    TearDown();
    SetUp();
    const uint64_t second = run(*this, *scene, *world);
    EXPECT_EQ(first, second);
    EXPECT_EQ(firstJournal, journal);
    // What happened, in outline: the runner and the hopper cross the gate,
    // the wall reaches the stack.
    EXPECT_EQ(count("Gate trigger+ Runner 0"), 1u);
    EXPECT_EQ(count("Gate trigger- Runner 0"), 1u);
    EXPECT_EQ(count("Gate trigger+ Hopper 0"), 1u);
    EXPECT_GE(count("Wall contact+ Box3 2") + count("Wall contact+ Box3 1"), 1u);
    EXPECT_EQ(first, 0x6557b56f98ebc8bbull) << std::hex << first;
}

}  // namespace
}  // namespace pc::physics::test
