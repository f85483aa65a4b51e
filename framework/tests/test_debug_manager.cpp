/*
 * Drives a DebugManager component through a FrameLoop with a hand-set clock and checks its frame
 * count and its frames per second.
 */
#include "framework/debug_manager.hpp"

#include <gtest/gtest.h>

#include "framework/facade.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"

using namespace pc::framework;
using pc::loop::FrameLoop;
using pc::loop::ManualClock;
using pc::scene::Scene;

TEST(DebugManager, FramesPerSecondFollowRealTimeNotScaledTime) {
    struct Case {
        double secondsPerFrame;
        double timeScale;
        int frames;
        double fps;
    };
    // The value changes only once half a second of real time has passed.
    for (Case c :
         {Case{0.125, 1.0, 5, 8.0}, Case{0.0625, 0.25, 9, 16.0}, Case{0.125, 1.0, 4, 0.0}}) {
        // At 0.125 seconds a frame, four frames still leave the rate at 0 and the fifth brings it
        // to 1 / 0.125 = 8. The 0.0625 case must give 16 despite a time scale of 0.25.
        SCOPED_TRACE(c.secondsPerFrame);
        Scene& scene = Scene::resetCurrent();
        ManualClock clock;
        clock.setAdvancePerFrame(c.secondsPerFrame);
        FrameLoop frameLoop(scene, clock);
        frameLoop.time().setTimeScale(c.timeScale);
        auto* debug = scene.createObject("GameManager").addComponent<DebugManager>();
        frameLoop.runFrames(c.frames);
        EXPECT_NEAR(debug->fps(), c.fps, 1e-9);
        EXPECT_EQ(debug->frameCount(), static_cast<uint64_t>(c.frames));
        scene.destroyAll();
    }
    Scene::resetCurrent();
}
