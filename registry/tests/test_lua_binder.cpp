/*
 * Drives the step-by-step registration of script types and checks when each name becomes visible
 * to scripts. The tests reach the binder in three ways: as a routine on the fixture's loop, by
 * calling step() by hand, and through a host's own table of functions. They share the fixture's
 * state, loop and log capture, and each asks what the binder logs or leaves unlogged as well as
 * what it registers. Registration is a one-time change to a state, so a second attempt, or a state
 * that goes away midway, must end without a failure.
 */
#include <string>
#include <vector>

#include "registry_fixture.hpp"

namespace pc::registry::test {
namespace {

using app::LogLevel;

// Only the fixed head of the line. It is counted without the seconds that follow it, so a count of
// this text finds the line whatever time was measured.
constexpr std::string_view kCostLine = "Register lua type cost time: ";

// One dotted path as a script would write it, and the zero-based step after which it must exist.
// Before that step it must be absent.
struct Placement {
    const char* path;
    int step;
};

// Where each script-visible name first appears.
constexpr Placement kPlacements[] = {
    {"Logger", 0},
    {"SDKManager", 0},
    {"WebRequestDownLoad", 1},
    {"View", 2},
    {"Base", 2},
    {"Manager", 2},
    {"Core.Action_NotiData", 2},
    {"Core.Action_float", 3},
    {"Core.Collections.StringDict", 3},
    {"Core.Collections.StringDictPair", 3},
    {"HostBinder", 3},
    {"Engine.SceneObject", 3},
    {"Engine.Transform", 3},
    {"Engine.Time", 4},
    {"Engine.Preferences", 4},
    {"Engine.TextAsset", 5},
    {"Engine.Bundle", 6},
    {"Engine.Button", 6},
    {"Engine.Button.ButtonClickedEvent", 6},
    {"Engine.Animator", 8},
    {"Engine.ParticleSystem", 8},
    {"Engine.Input", 9},
    {"Engine.Touch", 9},
    {"Engine.TouchPhase", 9},
    {"Engine.KeyCode", 9},
    {"Input", 9},
    {"LuaFramework.Util", 15},
    {"LuaFramework.AppConst", 15},
    {"LuaFramework.LuaHelper", 15},
    {"LuaFramework.LuaBehaviour", 15},
    {"LuaFramework.LuaManager", 15},
    {"LuaFramework.ByteBuffer", 15},
    {"LuaFramework.ResourceManager", 16},
    {"LuaFramework.NetworkManager", 16},
    {"LuaFramework.Zipper", 16},
    {"LuaFramework.Zipper.ZipperAsyncOperation", 16},
    {"Tweening.Ease", 16},
    {"Tweening.Tween", 16},
    {"Tweening.TweenAction", 16},
    {"Mina.MinaClient", 16},
};

// Each pass checks all placements, so a name that comes too early fails as well as one that comes
// late. After step 3, for example, "Engine.Transform" (3) must be there and "Engine.Time" (4) must
// not.
TEST_F(RegistryTest, StepsRunOneFrameApartAndPlaceEachTypeInItsStep) {
    loop::RoutineRef ref = loop.routines().start(*owner, LuaBinder::Bind(*state));
    for (int frame = 0; frame < LuaBinder::kStepCount; ++frame) {
        // Step `frame` has run: step 0 inside the start, each later one a frame later.
        for (const Placement& p : kPlacements)
            EXPECT_EQ(present(p.path), p.step <= frame) << p.path << " after step " << frame;
        // The routine is done in the same frame as its last step, not one frame later, and the
        // cost line appears at that moment too.
        EXPECT_EQ(ref.done(), frame == LuaBinder::kStepCount - 1) << frame;
        EXPECT_EQ(capture.sink().count(LogLevel::Info, std::string(kCostLine)),
                  frame == LuaBinder::kStepCount - 1 ? 1u : 0u);
        // Advancing after the checks keeps `frame` equal to the last step run. Moving this above
        // them would shift every expectation by one.
        loop.frame();
    }
    // 16 frames of 0.25 s lie between step 0 and step 16.
    EXPECT_EQ(capture.sink().count(LogLevel::Info, "Register lua type cost time: 4"), 1u);
    loop.runFrames(3);
    EXPECT_EQ(capture.sink().count(LogLevel::Info, std::string(kCostLine)), 1u);
    EXPECT_FALSE(ref.failed());
}

TEST_F(RegistryTest, CannotRunTwiceOnOneState) {
    LuaBinder binder(*state);
    int ran = 0;
    // step() returns true for each step it runs, the last one included, and false once nothing is
    // left. Hence `ran` equals the full count.
    while (binder.step())
        ++ran;
    EXPECT_EQ(ran, LuaBinder::kStepCount);
    EXPECT_TRUE(binder.finished());
    EXPECT_FALSE(binder.step());
    EXPECT_FALSE(binder.reset());
    EXPECT_EQ(binder.stepsRun(), LuaBinder::kStepCount);

    // A second registration of the same state is refused before it touches it.
    LuaBinder again(*state);
    // This binder is new and has run nothing, so the refusal must come from a mark on the state
    // and not from the binder's own progress.
    EXPECT_FALSE(again.step());
    EXPECT_EQ(again.stepsRun(), 0);
    loop::RoutineRef ref = loop.routines().start(*owner, LuaBinder::Bind(*state));
    // A refused routine ends inside start(); no frame is run before this check.
    EXPECT_TRUE(ref.done());
    EXPECT_EQ(capture.sink().count(LogLevel::Info, std::string(kCostLine)), 1u);
    // Only a minimum is asked, so how many warnings a refused call leaves may change.
    EXPECT_GE(capture.sink().count(LogLevel::Warning, "already registered"), 2u);
}

TEST_F(RegistryTest, StopsQuietlyWhenTheStateClosesMidWay) {
    loop::RoutineRef ref = loop.routines().start(*owner, LuaBinder::Bind(*state));
    loop.runFrames(3);
    // By now step 0 and three more have run. The routine is still waiting on the loop when its
    // state goes, and the next frames let it notice. `state` must not be dereferenced after this.
    state.reset();
    loop.runFrames(3);
    EXPECT_TRUE(ref.done());
    EXPECT_FALSE(ref.failed());
    EXPECT_EQ(capture.sink().count(LogLevel::Info, std::string(kCostLine)), 0u);
}

/// A host's own table of per-frame registrations.
struct HostTable {
    // Kept in the order of the add() calls and not sorted by step, so running the entries front to
    // back relies on the binder adding them in ascending order.
    std::vector<std::pair<int, std::function<void(bind::LuaState&)>>> entries;
    // The text in the middle is accepted because the binder passes it, and then dropped.
    void add(int step, std::string, std::function<void(bind::LuaState&)> fn) {
        entries.emplace_back(step, std::move(fn));
    }
};

TEST_F(RegistryTest, PlugsIntoAHostStepTable) {
    HostTable table;
    LuaBinder::addStepsTo(table);
    ASSERT_EQ(table.entries.size(), static_cast<size_t>(LuaBinder::kStepCount));
    for (auto& [step, fn] : table.entries) {
        // Checked before the entry runs. "Base" belongs to step 2, so it is still absent when step
        // 2 is about to run and present from step 3 on.
        EXPECT_EQ(present("Base"), step > 2) << step;
        fn(*state);
    }
    for (const Placement& p : kPlacements)
        EXPECT_TRUE(present(p.path)) << p.path;
    // The host times the whole itself.
    EXPECT_EQ(capture.sink().count(LogLevel::Info, std::string(kCostLine)), 0u);
    EXPECT_THROW(LuaBinder::registerStep(*state, LuaBinder::kStepCount), std::out_of_range);
}

}  // namespace
}  // namespace pc::registry::test
