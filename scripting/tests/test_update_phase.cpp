/*
 * The Lua host's update phase is driven here by hand, one frame at a time, so that what has
 * happened can be tied to exact frame counts. The fixture writes bundles to load from, makes a
 * host and starts the phase; the tests then read the host's state, loop component, globals and
 * captured log. They cover the normal timeline, failing patchers, a restart from outside and from
 * inside a script call, a host without a state, and the main phase that follows.
 */
#include <gtest/gtest.h>

#include "host_fixture.hpp"

namespace pc::scripting::test {
namespace {

using app::LogLevel;

// What the phase had done after each frame.
struct Timeline {
    StepProbe steps;
    uint64_t mainFrame = 0;  // 0: never
    uint64_t loopFrame = 0;
};

class UpdatePhase : public HostFixture {
  protected:
    // Runs one whole phase and notes the first frame after which each effect was visible. The
    // bundles are written and the step probe attached before the start, so that the phase finds
    // its files and step 0 is not missed.
    Timeline drive(bool withSplash) {
        Timeline t;
        writeSupportBundles();
        writePatcher("function Main(lang) patcherLanguage = lang end");
        LuaManager& host = makeHost(withSplash);
        probeSteps(host, t.steps);
        startUpdatePhase();
        EXPECT_NE(host.lua(), nullptr) << "the state exists at frame 0";
        // The latest effect expected is at frame 18, so 25 frames leave room for a late one to be
        // recorded with its real number instead of staying 0.
        for (int i = 0; i < 25; ++i) {
            frames(1);
            // Only the patcher's Main sets this global, so a non-nil value proves that Main was
            // called, not merely that the file was loaded. The test on mainFrame keeps the first
            // sighting.
            if (!t.mainFrame && host.lua() && !host.lua()->globals().get("patcherLanguage").isNil())
                t.mainFrame = frameCount();
            if (!t.loopFrame && host.loop())
                t.loopFrame = frameCount();
        }
        return t;
    }
};

// Main runs at frame 17 in both cases. The loop component appears in that same frame without a
// splash, but one frame later, at 18, when there is a splash to remove.
TEST_F(UpdatePhase, FrameTimelineWithAndWithoutSplash) {
    struct Case {
        bool splash;
        uint64_t loopFrame;
    };
    for (const Case c : {Case{false, 17}, Case{true, 18}}) {
        SCOPED_TRACE(c.splash ? "with splash" : "without splash");
        // gtest prepares the fixture once per test, not once per loop pass. Rebuilding it by hand
        // gives each case its own host and scene, and the capture made afterwards sees none of the
        // teardown's log lines.
        TearDown();
        SetUp();
        app::LogCapture capture;
        const Timeline t = drive(c.splash);
        EXPECT_EQ(t.steps.frames, oneStepPerFrame());
        EXPECT_TRUE(t.steps.modulesOpenAtStep0);
        EXPECT_EQ(t.mainFrame, 17u);
        EXPECT_EQ(t.loopFrame, c.loopFrame);
        EXPECT_EQ(capture.sink().count(LogLevel::Info, "Register lua type cost time: "), 1u);
        EXPECT_EQ(std::string(m_host->lua()->globals().get("patcherLanguage").asString()), "en");
        if (c.splash) {
            EXPECT_EQ(scene::Scene::current().findWithTag("Splash"), nullptr);
        }
        EXPECT_EQ(capture.sink().count(LogLevel::Error, ""), 0u);
    }
}

// The four patchers fail at different points: the file is absent, does not compile, raises while
// it runs, or runs but leaves no Main to call. The outcome must be the same for all: a failed
// phase, no loop component, one matching error line and the splash still in the scene.
TEST_F(UpdatePhase, PatcherFailuresEndThePhaseAndKeepTheSplash) {
    struct Case {
        const char* name;
        const char* patcher;  // nullptr: no update bundle at all
        const char* error;
    };
    const Case cases[] = {
        {"missing", nullptr, "cannot open Update/Patcher.lua"},
        {"syntax error", "function Main( end", "Patcher.lua"},
        {"raising", "error('patcher broke')", "patcher broke"},
        {"no Main", "x = 1", "defines no global function 'Main'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        writeSupportBundles();
        if (c.patcher)
            writePatcher(c.patcher);
        LuaManager& host = makeHost(true);
        app::LogCapture capture;
        loop::RoutineRef phase = startUpdatePhase();
        // A successful phase with a splash needs 18 frames, so a phase that has not ended after 25
        // is stuck.
        frames(25);
        EXPECT_TRUE(phase.done());
        EXPECT_TRUE(phase.failed());
        EXPECT_EQ(host.loop(), nullptr);
        EXPECT_EQ(scene::Scene::current().findWithTag("Splash"), m_splash);
        EXPECT_EQ(capture.sink().count(LogLevel::Error, c.error), 1u);
        EXPECT_NE(host.lua(), nullptr) << "the state stays for the scripts already run";
    }
}

TEST_F(UpdatePhase, RestartClosesThePreviousHostFirst) {
    runUpdatePhase();
    bind::LuaState* first = m_host->lua();
    // This handle is kept on purpose beyond the life of its state: after the restart it must
    // report the closure, and reading through it must give nil.
    bind::LuaTable oldGlobals = first->globals();
    ScriptFrameEvents* oldLoop = m_host->loop();
    // Compared by id: the new component may reuse the old one's memory.
    const auto oldLoopId = oldLoop->id();
    app::LogCapture capture;
    startUpdatePhase();
    // No frame has run since the restart was asked for, so these two checks show that the old
    // state and loop are shut down inside the starting call itself.
    EXPECT_TRUE(oldGlobals.stateClosed());
    EXPECT_FALSE(oldLoop->running());
    // Registration takes one step per frame; the extra frame lets the new phase get past its last
    // step to the patcher and the loop component.
    frames(LuaBinder::kStepCount + 1);
    ASSERT_NE(m_host->loop(), nullptr);
    EXPECT_NE(m_host->loop()->id(), oldLoopId);
    EXPECT_EQ(std::string(m_host->lua()->globals().get("patcherLanguage").asString()), "en");
    // The bundles were unloaded with the old host, so they reopen cleanly.
    EXPECT_EQ(capture.sink().count(LogLevel::Error, ""), 0u);
    EXPECT_EQ(oldGlobals.get("x").kind(), bind::ValueKind::Nil);
}

TEST_F(UpdatePhase, LoadedMessageTypesGoWithTheStateAtRestart) {
    runUpdatePhase();
    // A descriptor set of one file "r.proto" with one message r.M.
    std::optional<bind::ValueList> r = m_host->DoString(
        R"(assert(pb.load("\10\17\10\7r.proto\18\1r\34\3\10\1M")) return pb.type("r.M"))");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string((*r)[0].asString()), ".r.M");
    startUpdatePhase();
    frames(LuaBinder::kStepCount + 1);
    // The first result covers only r.M. The second calls the iterator from pb.types() once, and
    // nil at that first call means that no type at all is registered.
    r = m_host->DoString("return pb.type('r.M') == nil, pb.types()() == nil");
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)[0].asBool()) << "the new state starts with an empty pool";
    EXPECT_TRUE((*r)[1].asBool());
}

// RestartHost starts a new InitPatcher while the Lua call that asked for it is still on the stack.
// Closing the state at that moment would pull it from under the running function, so the closure
// has to wait until the call is over.
TEST_F(UpdatePhase, RestartAskedByAScriptWaitsForTheCallToReturn) {
    runUpdatePhase();
    LuaManager* host = m_host;
    Driver* driver = m_driver;
    host->lua()->globalModule().function(
        "RestartHost", [host, driver] { loop::startRoutine(*driver, host->InitPatcher()); });
    // Sharing the core keeps its closed flag readable after the host has dropped the state. It
    // also keeps the address occupied, so the later comparison with the new core cannot match by
    // memory reuse.
    const std::shared_ptr<bind::detail::StateCore> oldCore = host->lua()->core();
    bool marked = false;
    bool closedDuringCall = false;
    // Called by the script right after RestartHost, in the same Lua call, so it samples the flag
    // at the very moment when the old state must still be open.
    host->lua()->globalModule().function("MarkAfter", [&] {
        marked = true;
        closedDuringCall = oldCore->closed.load();
    });
    host->DoString(R"(
        UpdateEvent:Add(function()
            if restarted then return end
            restarted = true
            RestartHost()
            MarkAfter()
        end))");
    frames(1);
    EXPECT_TRUE(marked);
    EXPECT_FALSE(closedDuringCall);
    frames(2);
    EXPECT_TRUE(oldCore->closed.load());
    frames(LuaBinder::kStepCount + 2);
    ASSERT_NE(host->lua(), nullptr);
    EXPECT_NE(host->lua()->core(), oldCore);
    EXPECT_NE(host->loop(), nullptr);
}

TEST_F(UpdatePhase, HostCallsWithoutAStateReturnNothing) {
    LuaManager& host = makeHost(false);
    // Run once before a state exists and once after it was closed. The lookups and calls must come
    // back empty or false, while LuaGC and UnloadAllAssetBundles merely have to return.
    auto check = [&host](const char* when) {
        SCOPED_TRACE(when);
        const bind::Value arg(1);
        EXPECT_FALSE(host.CallFunction("Main", std::span<const bind::Value>(&arg, 1)));
        EXPECT_FALSE(host.DoString("return 1"));
        EXPECT_FALSE(host.DoFile("Main.lua"));
        EXPECT_FALSE(host.GetLuaTable("Event"));
        EXPECT_FALSE(host.DoExists("Main.lua"));
        host.LuaGC();
        host.UnloadAllAssetBundles();
    };
    check("before the update phase");
    runUpdatePhase();
    m_host->Close();
    EXPECT_EQ(m_host->lua(), nullptr);
    EXPECT_EQ(m_host->loader(), nullptr);
    EXPECT_EQ(LuaManager::mainState(), nullptr);
    check("after Close");
}

TEST_F(UpdatePhase, MainPhaseReadsOnlyTheBundlesItRegisters) {
    runUpdatePhase();
    // Main counts its own calls, so a final mainRan of 1 rules out both a skipped and a repeated
    // call.
    writeBundle("lua/lua", {{"Main.lua", "function Main() mainRan = (mainRan or 0) + 1 end"}});
    m_host->UnloadAllAssetBundles();
    EXPECT_THROW(m_host->DoFile("Update/Patcher.lua"), bind::LuaError);
    // Of the three names only the two under "lua/" end up as loader keys, without that prefix:
    // "lua/lua" becomes "lua", and "ui/main" is passed over.
    m_host->loader()->setManifestSource([] {
        return std::vector<std::string>{"ui/main", "lua/lua", "lua/lua_support_types"};
    });
    loop::RoutineRef phase = loop::startRoutine(*m_driver, m_host->InitStart());
    EXPECT_TRUE(phase.done()) << "the main phase ends inside the call that starts it";
    EXPECT_FALSE(phase.failed());
    EXPECT_EQ(m_host->lua()->globals().get("mainRan").asNumber(), 1.0);
    EXPECT_EQ(m_host->loader()->keys(), (std::vector<std::string>{"lua", "lua_support_types"}));
}

}  // namespace
}  // namespace pc::scripting::test
