// The physics adapter against raw Box2D doing the same work: a step of a
// busy scene (with the same teleports and a listener that counts), and fans
// of ray casts.
#include <box2d/box2d.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/ratio_bench.hpp"
#include "runtime/physics/body.hpp"
#include "runtime/physics/collider.hpp"
#include "runtime/physics/world.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace {

using namespace pc;
using scene::Vector2;

constexpr int kMovers = 100;
constexpr int kDynamic = 100;
constexpr int kStatic = 400;

// Global because the scene creates each Counter itself and many of them add to one total.
long g_ourContacts = 0;

/// Counts the contact hooks the adapter delivers.
class Counter final : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Counter, scene::Behaviour)
    void onContactEnter(const scene::Contact&) override { ++g_ourContacts; }
    void onContactExit(const scene::Contact&) override { ++g_ourContacts; }
};

// Where everything sits: static boxes in rows, dynamic boxes above them,
// movers sweeping across both.
Vector2 staticAt(int i) {
    // Ten rows of 40 unit boxes, 1.5 apart in x and 6 in y: box 41 is column 1, row 1, at (-28.5,
    // -24).
    return {static_cast<float>(i % 40) * 1.5f - 30, static_cast<float>(i / 40) * 6.0f - 30};
}
Vector2 dynamicAt(int i) {
    // Two units above the static box of the same index, so a gap of 1 lies between them, and 0.4
    // to the right, so the box lands off centre.
    return {static_cast<float>(i % 40) * 1.5f - 29.6f, static_cast<float>(i / 40) * 6.0f - 28.0f};
}
// Depends on nothing but its arguments, so both worlds get the same path. A sweep repeats after
// 400 steps: mover 0 starts at x = 0 and reaches x = 30 at step 100, a quarter turn.
Vector2 moverAt(int i, long step) {
    const float phase = static_cast<float>(step % 400) / 400.0f * 6.2831853f;
    return {30 * std::sin(phase + static_cast<float>(i)),
            static_cast<float>(i % 10) * 6.0f - 29.5f};
}

/// Box2D as the adapter drives it, written directly.
struct RawWorld : b2ContactListener {
    b2World world{{0, -9.81f}};
    std::vector<b2Body*> movers;
    long contacts = 0;
    long step = 0;

    RawWorld() {
        // The world keeps this pointer, so a RawWorld must stay at the address where it was built.
        world.SetContactListener(this);
        b2PolygonShape box;
        box.SetAsBox(0.5f, 0.5f);
        b2FixtureDef fd;
        fd.shape = &box;
        fd.density = 1;
        fd.friction = 0.4f;
        for (int i = 0; i < kStatic; ++i) {
            b2BodyDef def;
            def.position = {staticAt(i).x, staticAt(i).y};
            world.CreateBody(&def)->CreateFixture(&fd);
        }
        for (int i = 0; i < kDynamic; ++i) {
            b2BodyDef def;
            def.type = b2_dynamicBody;
            def.position = {dynamicAt(i).x, dynamicAt(i).y};
            world.CreateBody(&def)->CreateFixture(&fd);
        }
        for (int i = 0; i < kMovers; ++i) {
            b2BodyDef def;
            // Box2D makes contacts when at least one of the two bodies is dynamic. A kinematic
            // mover would pass static boxes without a BeginContact, so the mover is dynamic, with
            // gravity and rotation turned off.
            def.type = b2_dynamicBody;
            def.gravityScale = 0;
            def.fixedRotation = true;
            // SetTransform does not wake a body, and a sleeping mover over a static box would stop
            // updating its contacts.
            def.allowSleep = false;
            def.position = {moverAt(i, 0).x, moverAt(i, 0).y};
            // Marks the body as a mover for PreSolve; the other bodies keep 0.
            def.userData.pointer = 1;
            b2Body* b = world.CreateBody(&def);
            b->CreateFixture(&fd);
            movers.push_back(b);
        }
    }
    // A contact that involves a mover still begins and ends, but gives no push. Box2D enables a
    // touching contact again at each update, so it has to be disabled here in every step.
    void PreSolve(b2Contact* c, const b2Manifold*) override {
        if (c->GetFixtureA()->GetBody()->GetUserData().pointer ||
            c->GetFixtureB()->GetBody()->GetUserData().pointer)
            c->SetEnabled(false);
    }
    // One pair counts as two, one for each box, because in OurWorld every object carries its own
    // Counter.
    void BeginContact(b2Contact*) override { contacts += 2; }
    void EndContact(b2Contact*) override { contacts += 2; }
    void run() {
        // Raised before the move, since the constructor has already placed the movers for step 0.
        ++step;
        for (int i = 0; i < kMovers; ++i) {
            const Vector2 p = moverAt(i, step);
            movers[static_cast<size_t>(i)]->SetTransform({p.x, p.y}, 0);
        }
        world.Step(0.02f, 8, 3);
    }
};

/// The same scene through the adapter.
struct OurWorld {
    scene::Scene& scene = scene::Scene::resetCurrent();
    physics::World world;
    std::vector<physics::Body*> movers;
    long step = 0;

    OurWorld() {
        // Builds one unit of the scene. A null type adds no Body, just the collider, which is the
        // static case; the result is then null too.
        auto make = [&](Vector2 at, const physics::BodyType* type) {
            scene::SceneObject& o = scene.createObject("o");
            o.transform().setPosition({at.x, at.y, 0});
            physics::Body* body = nullptr;
            if (type) {
                body = o.addComponent<physics::Body>();
                body->setBodyType(*type);
            }
            o.addComponent<physics::BoxCollider>();
            o.addComponent<Counter>();
            return body;
        };
        const physics::BodyType dyn = physics::BodyType::Dynamic,
                                kin = physics::BodyType::Kinematic;
        for (int i = 0; i < kStatic; ++i)
            make(staticAt(i), nullptr);
        for (int i = 0; i < kDynamic; ++i)
            make(dynamicAt(i), &dyn);
        for (int i = 0; i < kMovers; ++i)
            movers.push_back(make(moverAt(i, 0), &kin));
    }
    void run() {
        ++step;
        for (int i = 0; i < kMovers; ++i)
            movers[static_cast<size_t>(i)]->moveTo(moverAt(i, step));
        world.step(0.02);
    }
};

void BM_StepAgainstRawBox2D(benchmark::State& st) {
    RawWorld raw;
    OurWorld ours;
    // The global outlives a run, while raw.contacts starts at 0 with each new RawWorld.
    g_ourContacts = 0;
    pc::bench::compare(
        st, 1.3, [&] { raw.run(); }, [&] { ours.run(); }, 1000);
    // Reported side by side to show whether both worlds saw comparable contact work.
    st.counters["raw_contacts"] = static_cast<double>(raw.contacts);
    st.counters["our_contacts"] = static_cast<double>(g_ourContacts);
}
BENCHMARK(BM_StepAgainstRawBox2D)->Iterations(3)->Unit(benchmark::kMillisecond);

// 500 boxes in a ring field; each call casts one ray of a 256-ray fan.
struct Fan {
    int next = 0;
    Vector2 direction() {
        // Call 64 gives 64 / 256 of a turn, so the ray points along (0, 1); call 256 starts the
        // fan again.
        const float a = static_cast<float>(next++ % 256) / 256.0f * 6.2831853f;
        return {std::cos(a), std::sin(a)};
    }
};

// A spiral around the origin. Box 0 sits at distance 3 and box 499 at about 47.7, so rays start
// outside all boxes and a length of 60 reaches past the last one.
Vector2 fieldAt(int i) {
    const float a = static_cast<float>(i) * 2.399963f;  // golden angle
    const float r = 3 + std::sqrt(static_cast<float>(i)) * 2.0f;
    return {r * std::cos(a), r * std::sin(a)};
}

void BM_RayFansAgainstRawBox2D(benchmark::State& st) {
    b2World raw({0, 0});
    {
        b2PolygonShape box;
        box.SetAsBox(0.5f, 0.5f);
        for (int i = 0; i < 500; ++i) {
            b2BodyDef def;
            def.position = {fieldAt(i).x, fieldAt(i).y};
            raw.CreateBody(&def)->CreateFixture(&box, 0);
        }
    }
    scene::Scene& scene = scene::Scene::resetCurrent();
    physics::World ours({0, 0, {}});
    for (int i = 0; i < 500; ++i) {
        scene::SceneObject& o = scene.createObject("box");
        o.transform().setPosition({fieldAt(i).x, fieldAt(i).y, 0});
        o.addComponent<physics::BoxCollider>();
    }
    // No step runs in this benchmark, so the adapter is synced by hand, after the last object
    // exists and outside the timed calls.
    ours.sync();

    struct Closest : b2RayCastCallback {
        // Stays 1 when nothing is hit, the same value the adapter's side adds for an empty result.
        float fraction = 1;
        b2Vec2 point{0, 0};
        float ReportFixture(b2Fixture*, const b2Vec2& p, const b2Vec2&, float f) override {
            fraction = f;
            point = p;
            // Returning the fraction clips the ray there, so later reports can only be nearer and
            // the last one stored is the closest. After a hit at 0.2, a box at 0.5 is no longer
            // reported.
            return f;
        }
    };
    // One fan for each side, so the n-th call casts the same ray in both worlds; a shared one
    // would hand them different rays.
    Fan rawFan, ourFan;
    double sink = 0;
    constexpr float kLength = 60;
    pc::bench::compare(
        st, 1.2,
        [&] {
            const Vector2 d = rawFan.direction();
            Closest cb;
            raw.RayCast(&cb, {0, 0}, {d.x * kLength, d.y * kLength});
            sink += cb.fraction;
        },
        [&] {
            auto hit = ours.rayCast({0, 0}, ourFan.direction(), kLength);
            sink += hit ? hit->fraction : 1;
        },
        256);
    // Keeps the summed fractions in use, so the compiler cannot drop the casts.
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_RayFansAgainstRawBox2D);

}  // namespace

BENCHMARK_MAIN();
