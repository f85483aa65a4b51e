/*
 * Steps a tween list by hand and checks what its tweens write and which callbacks they run, in
 * which order. A Rig holds the scene, the list and a journal; the callbacks installed by watch()
 * append to the journal, and a test compares it with the expected lines. step() takes the scaled
 * and then the unscaled frame time, so the tests choose the time themselves.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/app/log.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/tween/tween.hpp"

namespace pc::tween {
namespace {

using scene::Vector3;
using Lines = std::vector<std::string>;

/// A scene with two objects and a tween list stepped by hand.
struct Rig {
    scene::Scene& scene = scene::Scene::resetCurrent();
    Lines journal;  // before the list: its shutdown still writes here
    Tweens tweens;
    scene::SceneObject& box = scene.createObject("Box");
    scene::SceneObject& other = scene.createObject("Other");

    /// Journals updates (with x), the completion and the end notices.
    void watch(Tween& t, const std::string& name = "") {
        // Update and completion are single slots, so a test that sets its own replaces these; end
        // notices add up, and this one stays whatever a test adds.
        t.setOnUpdate([this, name](Tween& tw) {
            journal.push_back(fmt::format("{}update {:g}", name, tw.progress()));
        });
        t.setOnComplete([this, name](Tween&) { journal.push_back(name + "complete"); });
        t.addEndNotice([this, name] { journal.push_back(name + "end"); });
    }
    // The linear ease makes x proportional to time: from 0 to 10 over 1 second, 0.25 seconds give
    // 2.5. The start is not passed in; the tween reads it from the transform.
    std::shared_ptr<TargetTween> moveBox(float x, double duration) {
        auto t = tweens.move(box.transform(), {x, 0, 0}, duration);
        t->setEase(Ease::Linear);
        watch(*t);
        return t;
    }
    float x() const { return box.transform().position().x; }
};

// `act` drives the tween of a fresh Rig; `journal` and `x` are the exact lines and the box
// position expected afterwards.
struct EndingCase {
    const char* what;
    double duration;
    std::function<void(Rig&, TargetTween&)> act;
    Lines journal;
    float x;
};

TEST(Tweens, EndingRules) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const EndingCase cases[] = {
        {"at its end: a last update at the end value, completion, end notices",
         1,
         [](Rig& r, TargetTween&) {
             r.tweens.step(0.5, 0.5);
             // 0.5 + 0.7 overshoots the 1 second, yet progress stops at 1 and x at 10; the step
             // after it finds the tween ended and adds no line.
             r.tweens.step(0.7, 0.7);
             r.tweens.step(0.5, 0.5);
         },
         {"update 0.5", "update 1", "complete", "end"},
         10},
        {"complete() does the same at once",
         1,
         [](Rig& r, TargetTween& t) {
             r.tweens.step(0.25, 0.25);
             t.complete();
             t.complete();
             r.tweens.step(0.5, 0.5);
         },
         {"update 0.25", "update 1", "complete", "end"},
         10},
        {"complete() before the first step reads the start then ends",
         1,
         [](Rig&, TargetTween& t) { t.complete(); },
         {"update 1", "complete", "end"},
         10},
        {"kill() gives the end notices only, where it stands",
         1,
         [](Rig& r, TargetTween& t) {
             // Half of the way to 10, so the box stays at 5: kill() does not move it to the end
             // value, and complete() can't revive an ended tween.
             r.tweens.step(0.5, 0.5);
             t.kill();
             t.complete();
             r.tweens.step(0.5, 0.5);
         },
         {"update 0.5", "end"},
         5},
        {"a destroyed target stops it silently",
         1,
         [](Rig& r, TargetTween&) {
             r.tweens.step(0.5, 0.5);
             r.scene.destroy(r.box);
             r.tweens.step(0.5, 0.5);
         },
         {"update 0.5", "end"},
         5},
        {"a target pending destruction: complete() ends it silently too",
         1,
         [](Rig& r, TargetTween& t) {
             // No step runs between destroy() and complete(), so complete() has to check the
             // target itself; x stays 0 and neither update nor completion is given.
             r.scene.destroy(r.box);
             t.complete();
         },
         {"end"},
         0},
        {"a NaN duration counts as 0: it ends at its first step",
         std::nan(""),
         [](Rig& r, TargetTween&) { r.tweens.step(0.01, 0.01); },
         {"update 1", "complete", "end"},
         10},
        {"a negative duration counts as 0",
         -3,
         [](Rig& r, TargetTween&) { r.tweens.step(0.01, 0.01); },
         {"update 1", "complete", "end"},
         10},
        {"an infinite duration never ends; complete() still ends it",
         kInf,
         [](Rig& r, TargetTween& t) {
             // 1000 / infinity is 0, so progress stays 0 however long it runs, while updates still
             // come.
             for (int i = 0; i < 3; ++i)
                 r.tweens.step(1000, 1000);
             EXPECT_TRUE(t.isActive());
             t.complete();
         },
         {"update 0", "update 0", "update 0", "update 1", "complete", "end"},
         10},
        {"a delay holds the start; a NaN delay counts as 0",
         1,
         [](Rig& r, TargetTween& t) {
             t.setDelay(0.5);
             // 0.4 is inside the delay and gives no update. The next step reaches 1.0, which is
             // 0.5 past the delay: from the start read then, 2 + (10 - 2) * 0.5 = 6. Reading the
             // start at creation would give 5.
             r.tweens.step(0.4, 0.4);
             r.box.transform().setPosition({2, 0, 0});  // read at the first step past the delay
             r.tweens.step(0.6, 0.6);
             t.setDelay(std::nan(""));
             EXPECT_EQ(t.delay(), 0);
         },
         {"update 0.5"},
         6},
        {"time scale 0 holds a scaled tween, not an unscaled one",
         1,
         [](Rig& r, TargetTween& t) {
             // Scaled time is 0 and unscaled time 0.5, as in a paused game. The scaled tween is
             // still updated, at progress 0; once unscaled it takes the second value and reaches
             // 5.
             r.tweens.step(0, 0.5);
             t.setUnscaled(true);
             r.tweens.step(0, 0.5);
         },
         {"update 0", "update 0.5"},
         5},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        auto t = rig.moveBox(10, c.duration);
        c.act(rig, *t);
        // Compared while the Rig is alive: in the cases that leave the tween running, the end
        // notice comes when the list shuts down and would otherwise be in the journal.
        EXPECT_EQ(rig.journal, c.journal);
        EXPECT_FLOAT_EQ(rig.x(), c.x);
    }
}

TEST(Tweens, ByTargetOperationsCountAndKeepOtherTargetsApart) {
    Rig rig;
    auto a = rig.moveBox(10, 1);
    auto b = rig.tweens.scale(rig.box.transform(), {2, 2, 2}, 1);
    auto camera = rig.box.addComponent<render::Camera>();
    auto size = rig.tweens.orthographicSize(*camera, 9, 1);
    auto elsewhere = rig.tweens.move(rig.other.transform(), {1, 1, 1}, 1);
    rig.tweens.step(0.5, 0.5);
    EXPECT_EQ(rig.tweens.running(rig.box.transform()), 2);
    // The camera's size tween is not its transform's.
    EXPECT_EQ(rig.tweens.kill(rig.box.transform(), false), 2);
    EXPECT_FLOAT_EQ(rig.x(), 5);
    EXPECT_EQ(rig.tweens.kill(rig.box.transform(), false), 0);
    EXPECT_TRUE(size->isActive());
    EXPECT_EQ(rig.tweens.complete(*camera), 1);
    EXPECT_FLOAT_EQ(camera->orthographicSize(), 9);
    // With true the tween is brought to its end value before it ends; with false, above, the box
    // stayed at 5.
    EXPECT_EQ(rig.tweens.kill(rig.other.transform(), true), 1);
    EXPECT_EQ(rig.other.transform().position(), (Vector3{1, 1, 1}));
    EXPECT_EQ(rig.tweens.running(), 0);
    EXPECT_EQ(rig.journal, (Lines{"update 0.5", "end"}));
}

TEST(Tweens, OneMadeDuringTheStepStepsNextFrame) {
    Rig rig;
    auto first = rig.moveBox(10, 0.5);
    std::shared_ptr<TargetTween> second;
    first->setOnComplete([&](Tween&) {
        rig.journal.push_back("complete");
        // With duration 0 it would end at its first step, so being stepped within the current pass
        // would show as "second" lines in the journal below.
        second = rig.tweens.move(rig.box.transform(), {0, 0, 0}, 0);
        rig.watch(*second, "second ");
    });
    rig.tweens.step(1, 1);
    EXPECT_EQ(rig.journal, (Lines{"update 1", "complete", "end"}));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isActive());
    rig.tweens.step(0.01, 0.01);
    EXPECT_FALSE(second->isActive());
    EXPECT_FLOAT_EQ(rig.x(), 0);
}

TEST(Tweens, EndNoticesRunOnceHoweverItEndsAndCallbacksAreLetGo) {
    Rig rig;
    auto held = std::make_shared<int>(0);
    auto t = rig.moveBox(10, 1);
    t->setOnUpdate([held](Tween&) {});
    int notices = 0;
    t->addEndNotice([&] { ++notices; });
    EXPECT_EQ(held.use_count(), 2);
    t->kill();
    t->kill();
    t->complete();
    rig.tweens.shutdown();
    EXPECT_EQ(notices, 1);
    // The callback is freed when the tween ends, although `t` still keeps the tween itself alive;
    // otherwise captured objects would live as long as the handle.
    EXPECT_EQ(held.use_count(), 1);
    // A notice added after the end runs at once.
    t->addEndNotice([&] { ++notices; });
    EXPECT_EQ(notices, 2);

    // Shutdown ends the running ones the same way.
    auto u = rig.moveBox(3, 1);
    rig.journal.clear();
    rig.tweens.shutdown();
    EXPECT_EQ(rig.journal, (Lines{"end"}));
}

TEST(Tweens, AThrowingCallbackIsLoggedWithTheTargetAndTheTweenGoesOn) {
    app::LogCapture log;
    Rig rig;
    auto t = rig.moveBox(10, 1);
    t->setOnUpdate([](Tween&) { throw std::runtime_error("bad update"); });
    rig.tweens.step(0.5, 0.5);
    rig.tweens.step(0.5, 0.5);
    EXPECT_FALSE(t->isActive());
    // The throwing callback took the place of the journalling one, so no update lines appear. The
    // last update throws too, and completion and end still follow; the two steps make the two log
    // records.
    EXPECT_EQ(rig.journal, (Lines{"complete", "end"}));
    EXPECT_EQ(
        log->count(app::LogLevel::Error, "tween on \"Box\": update callback failed: bad update"),
        2u);
}

TEST(Tweens, AdditiveMovesAddUpAndSnap) {
    Rig rig;
    rig.box.transform().setPosition({1, 1, 0});
    // Both tweens write the same position, so each has to add its own change and leave the other's
    // alone. At 0.5 seconds `a` has added 4 * 0.5 = 2 to x and `b` -2 * 0.25 = -0.5 to y: (3,
    // 0.5).
    auto a = rig.tweens.moveBy(rig.box.transform(), {4, 0, 0}, 1);
    auto b = rig.tweens.moveBy(rig.box.transform(), {0, -2, 0}, 2);
    a->setEase(Ease::Linear);
    b->setEase(Ease::Linear);
    auto plain = rig.tweens.move(rig.other.transform(), {0, 0, 0}, 1);
    rig.tweens.step(0.5, 0.5);
    EXPECT_EQ(rig.box.transform().position(), (Vector3{3, 0.5f, 0}));
    rig.tweens.step(0.5, 0.5);
    EXPECT_EQ(rig.box.transform().position(), (Vector3{5, 0, 0}));
    rig.tweens.step(1, 1);
    EXPECT_EQ(rig.box.transform().position(), (Vector3{5, -1, 0}));

    auto snapped = rig.tweens.moveBy(rig.other.transform(), {3, 0, 0}, 1, true);
    snapped->setEase(Ease::Linear);
    rig.tweens.step(0.4, 0.4);                               // the plain move ends here too, at 0
    EXPECT_FLOAT_EQ(rig.other.transform().position().x, 1);  // 1.2 snapped
    rig.tweens.step(0.2, 0.2);
    EXPECT_FLOAT_EQ(rig.other.transform().position().x, 2);  // 1.8 snapped
}

TEST(Tweens, ASeededShakeFollowsItsRuleAndEndsAtTheStart) {
    Rig rig;
    rig.box.transform().setPosition({5, 5, 1});
    std::vector<float> draws{0.25f, 0.5f, 1.0f, 0.0f};
    // Shared with `s.random` by reference, so the test can rewind the draws; the modulo starts
    // them over if more than four are taken.
    size_t next = 0;
    ShakeSettings s;
    s.strength = 2;
    s.vibrato = 4;  // 4 legs a second: over 1 s, offsets at 0.25, 0.5, 0.75, back at 1
    s.randomness = 90;
    s.random = [&] { return draws[next++ % draws.size()]; };
    auto t = rig.tweens.shake(rig.box.transform(), 1, s);
    t->setEase(Ease::Linear);
    std::vector<Vector3> seen;
    t->setOnUpdate([&](Tween&) { seen.push_back(rig.box.transform().position()); });
    for (int i = 0; i < 4; ++i)
        rig.tweens.step(0.25, 0.25);
    ASSERT_EQ(seen.size(), 4u);
    // First: 90° (0.25 of a turn), 2 × 3/4 long. Next: +180° + 0 (draw 0.5) = 270°, 2 × 2/4.
    // Next: +180° + 90° (draw 1) = 540° = 180°, 2 × 1/4. Then back to the start.
    EXPECT_NEAR(seen[0].x, 5, 1e-5);
    EXPECT_NEAR(seen[0].y, 6.5, 1e-5);
    EXPECT_NEAR(seen[1].x, 5, 1e-5);
    EXPECT_NEAR(seen[1].y, 4, 1e-5);
    EXPECT_NEAR(seen[2].x, 4.5, 1e-5);
    EXPECT_NEAR(seen[2].y, 5, 1e-5);
    EXPECT_EQ(seen[3], (Vector3{5, 5, 1}));
    EXPECT_FALSE(t->isActive());

    // Snapping rounds the position; without fading all offsets are full length.
    s.snapping = true;
    s.fadeOut = false;
    // Back to the first draw, 0.25, so the first offset again points at 90°; unfaded it is 2 long,
    // which puts y at 7.
    next = 0;
    auto u = rig.tweens.shake(rig.box.transform(), 1, s);
    u->setEase(Ease::Linear);
    rig.tweens.step(0.25, 0.25);
    EXPECT_EQ(rig.box.transform().position(), (Vector3{5, 7, 1}));
}

TEST(Tweens, RotationSizeAlphaScaleAndValues) {
    Rig rig;
    rig.box.transform().setRotation(scene::Quaternion::euler(0, 0, 350));
    // From 350 to 10 is 20° the short way, so half of it is 360, the same as 0; blending the plain
    // numbers would give 180.
    auto turn = rig.tweens.rotate(rig.box.transform(), {0, 0, 10}, 1);
    turn->setEase(Ease::Linear);
    rig.tweens.step(0.5, 0.5);
    // The short way passes 0, not 180.
    const Vector3 mid = rig.box.transform().rotation().eulerAngles();
    EXPECT_NEAR(std::fmod(mid.z + 360, 360), 0, 1e-3) << mid.z;

    content::Material material("glass");
    material.setColor({0.2f, 0.4f, 0.6f, 1});
    auto fade = rig.tweens.fade(material, 0, 1);
    fade->setEase(Ease::Linear);
    rig.tweens.step(0.5, 0.5);
    material.setColor({1, 0, 0, material.color().a});  // red, green, blue follow the material
    rig.tweens.step(0.25, 0.25);
    // Alpha is 1 - 0.75 = 0.25. The tween writes alpha alone: writing the whole colour would bring
    // back the 0.2 red it started from.
    EXPECT_EQ(material.color(), (scene::Color{1, 0, 0, 0.25f}));

    auto grow = rig.tweens.scale(rig.other.transform(), {3, 3, 3}, 1);
    grow->setEase(Ease::Default);
    rig.tweens.step(0.5, 0.5);
    EXPECT_FLOAT_EQ(rig.other.transform().localScale().x, 1 + 2 * 0.75f);

    auto empty = rig.tweens.value(0.0f, 0.0f, 1);
    auto v = rig.tweens.value(scene::Vector2{0, 10}, scene::Vector2{10, 0}, 1);
    v->setEase(Ease::Linear);
    rig.tweens.step(0.5, 0.5);
    EXPECT_EQ(empty->value(), (Vector3{}));
    // Two components are held in a Vector3 with z left at 0; dimensions() tells how many count.
    EXPECT_EQ(v->value(), (Vector3{5, 5, 0}));
    EXPECT_EQ(v->dimensions(), 2);

    // A value tween with a target stops when the target goes.
    auto owned = rig.tweens.value(0.0f, 1.0f, 1, &rig.other);
    rig.scene.destroy(rig.other);
    rig.tweens.step(0.1, 0.1);
    EXPECT_FALSE(owned->isActive());
    // It has run 0.6 of its 1 second and has no target, so destroying an object does not end it.
    EXPECT_TRUE(empty->isActive());
}

}  // namespace
}  // namespace pc::tween

namespace pc::tween {
namespace {

TEST(Tweens, CallbacksMayReplaceThemselvesOrEndTheirTween) {
    Rig rig;
    auto t = rig.moveBox(10, 1);
    // Replaced from inside itself: the new one runs from the next step.
    t->setOnUpdate([&](Tween& tw) {
        auto big = std::make_shared<std::string>("second");  // freed with the callback
        rig.journal.push_back("first");
        // The function being run is replaced while it is still running, so the tween has to keep
        // it alive until it returns.
        tw.setOnUpdate([&rig, big](Tween&) { rig.journal.push_back(*big); });
    });
    rig.tweens.step(0.1, 0.1);
    rig.tweens.step(0.1, 0.1);
    // complete() from inside an update: no nested update, then completion and end.
    t->setOnUpdate([&](Tween& tw) {
        rig.journal.push_back("update");
        // complete() outside an update gives a last update; doing so here would run this function
        // a second time and journal "update" twice.
        tw.complete();
    });
    rig.tweens.step(0.1, 0.1);
    EXPECT_EQ(rig.journal, (Lines{"first", "second", "update", "complete", "end"}));
    // Progress was about 0.3 when complete() was called; the end value is written all the same.
    EXPECT_FLOAT_EQ(rig.x(), 10);

    // kill() from inside an update ends it there.
    rig.journal.clear();
    auto u = rig.moveBox(0, 1);
    u->setOnUpdate([&](Tween& tw) {
        rig.journal.push_back("update");
        tw.kill();
    });
    rig.tweens.step(0.5, 0.5);
    rig.tweens.step(0.5, 0.5);
    EXPECT_EQ(rig.journal, (Lines{"update", "end"}));
}

}  // namespace
}  // namespace pc::tween
