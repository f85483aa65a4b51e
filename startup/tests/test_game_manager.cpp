// The whole start over real packed bundles, frame by frame: the update phase
// inside the game manager's creation, the patcher, the manifest, the main
// phase and its announcement, then focus, pause and quit, restarts and panels.
#include <functional>
#include <string>
#include <vector>

#include "framework/app_const.hpp"
#include "framework/facade.hpp"
#include "runtime/bind/lua_state.hpp"
#include "runtime/scene/scene_object.hpp"
#include "scripting/lua_behaviour.hpp"
#include "scripting/lua_manager.hpp"
#include "start_fixture.hpp"
#include "startup/panel_manager.hpp"

namespace pc::startup::test {
namespace {

// A patcher with nothing to patch: its Main logs the language it was given and at once reports the
// resources as ready. That call takes the start on to the "Initialize OK!!!" line, so the logged
// text marks the end of the update phase for the waits below.
constexpr const char* kPatcher = R"lua(
function Main(language)
    print_log("patcher Main(" .. language .. ")")
    Engine.SceneObject.Find("GameManager"):GetComponent("GameManager"):OnResourceInited()
end)lua";

// Main.lua with `body` inside Main(); every global handler logs what it got.
std::string mainScript(const std::string& body) {
    // The body is pasted in after the counter has been raised and logged, so it can test mainCount
    // and call gm(). mainCount and restartOnPause are Lua globals: they survive another run of
    // this script in the same state and are gone in a new one, which is how the cases tell a rerun
    // from a replaced host. Where no body sets restartOnPause, the pause handler only logs.
    return R"lua(
require("Panels/BagPanel")
print_log("Main.lua runs")
local function gm() return Engine.SceneObject.Find("GameManager"):GetComponent("GameManager") end
function Main()
    mainCount = (mainCount or 0) + 1
    print_log("main Main " .. mainCount)
)lua" + body +
           R"lua(
end
function OnApplicationFocus(flag) print_log("focus " .. type(flag) .. " " .. tostring(flag)) end
function OnApplicationPause(flag)
    print_log("pause " .. type(flag) .. " " .. tostring(flag))
    if flag == 1 and restartOnPause then gm():CheckExtractResource() end
end
function OnApplicationQuit() print_log("quit") end
)lua";
}

constexpr const char* kFinished = "GameManager: start-up finished";
// No script here listens for this event, so the complaint about the missing handler serves as
// proof that it was fired.
constexpr const char* kAnnounced = "Event::fireIn: event(onResourceInitFinish) not found!";

// One scenario of the start. early may be null, but check is called without a test and so must be
// set in each case.
struct StartCase {
    const char* name;
    std::string mainBody;
    // Run right after the start-up command, before the first frame.
    std::function<void(StartFixture&)> early;
    // Run once "Initialize OK!!!" has been logged (the first time).
    std::function<void(StartFixture&)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name for the parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartScenarios : public StartFixture, public ::testing::WithParamInterface<StartCase> {};

// The part common to all the cases: pack, start, check the order of the first log lines, then step
// frames to the patcher and to "Initialize OK!!!" before the case's own check takes over. A change
// to the start-up's timing therefore shows here in every case at once.
TEST_P(StartScenarios, Run) {
    const StartCase& c = GetParam();
    packTree({{"lua/Update/Patcher.lua", kPatcher}, {"lua/Main.lua", mainScript(c.mainBody)}});
    start();
    // The update phase starts inside the game manager's add, before the
    // last manager is added.
    const auto entries = m_capture.sink().entries();
    // Gives the index of the first entry holding the text, so that comparing two indexes compares
    // two moments.
    auto at = [&](std::string_view text) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].message.find(text) != std::string::npos)
                return i;
        // A text that was not logged counts as later than everything. If the update phase line
        // were absent, the first comparison below would pass, but the second would fail, as
        // entries.size() is not less than any index.
        return entries.size();
    };
    EXPECT_LT(at("adding manager GameManager"), at("GameManager: update phase starting"));
    EXPECT_LT(at("GameManager: update phase starting"), at("adding manager ObjectPoolManager"));
    if (c.early)
        c.early(*this);
    // The registration takes 17 frames; the patcher's Main runs in the last.
    const std::string patcher =
        "patcher Main(" + std::string(framework::AppConst::GetDefaultLanguage()) + ")";
    // The result is the number of the frame that brought the text, so 17 means it was absent after
    // 16 frames. The limit of 40 makes a start that hangs end here with 0 rather than at the
    // helper's deadline.
    EXPECT_EQ(framesUntil(patcher, 40), 17u);
    ASSERT_GT(framesUntil("Initialize OK!!!"), 0u);
    // This stays the last statement: a failed ASSERT inside a check leaves only the lambda, not
    // this test body.
    c.check(*this);
}

const StartCase kStartCases[] = {
    {"NormalStart", "", nullptr,
     [](StartFixture& f) {
         ASSERT_GT(f.framesUntil(kFinished), 0u);
         EXPECT_EQ(f.logged("Main.lua runs"), 1u);
         EXPECT_EQ(f.logged("main Main 1"), 1u);
         EXPECT_EQ(f.logged(kAnnounced), 1u);
         EXPECT_TRUE(GameManager::initialize());
         // Every step found is collected in log order, and the whole list is compared. This
         // catches a repeated step as well as a misplaced one: a second "announcing" would give
         // five items instead of four.
         const auto e = f.m_capture.sink().entries();
         std::vector<std::string> order;
         for (const auto& line : e)
             for (const char* step : {"Initialize OK!!!", "main Main 1", "announcing", kFinished})
                 if (line.message.find(step) != std::string::npos)
                     order.push_back(step);
         EXPECT_EQ(order, (std::vector<std::string>{"Initialize OK!!!", "main Main 1", "announcing",
                                                    kFinished}));
     }},
    {"FocusIsForwardedOnlyAfterTheAnnouncement", "",
     [](StartFixture& f) { f.m_loop->injectFocus(false); },
     [](StartFixture& f) {
         // The focus change was injected before the first frame, when Main.lua had not run yet; it
         // must be dropped, not kept for later.
         EXPECT_EQ(f.logged("focus "), 0u);
         ASSERT_GT(f.framesUntil(kFinished), 0u);
         f.m_loop->injectFocus(true);
         f.m_loop->injectPause(false);
         // The flag is a number; "Main.lua" ran again before each call, Main() did not.
         EXPECT_EQ(f.logged("focus number 1"), 1u);
         EXPECT_EQ(f.logged("pause number 0"), 1u);
         // Three runs: one for the start, one before the focus call and one before the pause call.
         EXPECT_EQ(f.logged("Main.lua runs"), 3u);
         EXPECT_EQ(f.logged("main Main"), 1u);
     }},
    {"FailingMainLuaIsNotAnnounced", "error('main fails on purpose')", nullptr,
     [](StartFixture& f) {
         // The line is expected never to come, so the frame limit matters: without it the wait
         // would last until the helper's deadline of 30 seconds.
         EXPECT_EQ(f.framesUntil(kFinished, 60), 0u);
         EXPECT_GE(f.m_capture.sink().count(app::LogLevel::Error, "main fails on purpose"), 1u);
         EXPECT_EQ(f.logged("announcing"), 0u);
         EXPECT_FALSE(GameManager::initialize());
         // With the start never completed, a later focus change must not reach the script's
         // handler either.
         f.m_loop->injectFocus(true);
         EXPECT_EQ(f.logged("focus "), 0u);
     }},
    {"SecondOnResourceInitedReloadsTheManifest",
     "if mainCount == 1 then gm():OnResourceInited() end", nullptr,
     [](StartFixture& f) {
         // The first Main() calls OnResourceInited() itself. The second sees mainCount at 2 and
         // does not, which ends the chain; reaching 2 also shows that the Lua state was kept.
         ASSERT_GT(f.framesUntil("main Main 2"), 0u);
         // "main Main 2" is logged before the announcement that follows it, so a few more frames
         // are needed before the counts are final.
         f.m_loop->runFrames(3);
         EXPECT_EQ(f.logged("Initialize OK!!!"), 2u);
         EXPECT_EQ(f.logged("did not load"), 0u);
         // Both runs of Main() are announced, the one that asked for the reload included.
         EXPECT_EQ(f.logged("announcing"), 2u);
     }},
    {"CheckExtractResourceAfterStartUpReplacesTheHost", "restartOnPause = true", nullptr,
     [](StartFixture& f) {
         ASSERT_GT(f.framesUntil(kFinished), 0u);
         // true arrives in the script as 1, and the handler then calls CheckExtractResource(), so
         // the restart is asked for from inside a call into the very host that is to be replaced.
         f.m_loop->injectPause(true);
         EXPECT_EQ(f.logged("pause number 1"), 1u);
         EXPECT_TRUE(GameManager::initialize());
         // The patcher runs again in a new state: Main's counter starts over.
         ASSERT_GT(f.framesUntil("main Main 1", UINT64_MAX, 2), 0u);
         // Log counts run over the whole test, so the restarted Main() makes this 2. Had the old
         // state been kept, the counter would have gone on to "main Main 2".
         EXPECT_EQ(f.logged("main Main 1"), 2u);
         EXPECT_EQ(f.logged("main Main 2"), 0u);
         EXPECT_EQ(f.logged("patcher Main"), 2u);
         EXPECT_TRUE(GameManager::initialize());
     }},
    {"QuitThenDestructionClosesTheHost",
     "Network = { Unload = function() print_log('network unload') end }", nullptr,
     [](StartFixture& f) {
         ASSERT_GT(f.framesUntil(kFinished), 0u);
         f.m_loop->requestQuit();
         // TearDown calls shutdown() again on the same loop, so this case also depends on a second
         // call being accepted.
         f.m_loop->shutdown();
         EXPECT_EQ(f.logged("quit"), 1u);
         // The game manager's end reaches the scripts' network module while
         // the host is still open.
         EXPECT_EQ(f.logged("network unload"), 1u);
         EXPECT_EQ(f.logged("~GameManager was destroyed"), 1u);
         EXPECT_EQ(scripting::LuaManager::mainState(), nullptr);
         const auto e = f.m_capture.sink().entries();
         // Starting at e.size() makes a missing "quit" fail both comparisons below. The other two
         // lines are already known to be there from the counts above. Only their place after
         // "quit" is checked, not their order between themselves.
         size_t quit = e.size(), unload = e.size(), destroyed = e.size();
         for (size_t i = 0; i < e.size(); ++i) {
             if (e[i].message == "quit")
                 quit = i;
             if (e[i].message == "network unload")
                 unload = i;
             if (e[i].message == "~GameManager was destroyed")
                 destroyed = i;
         }
         EXPECT_LT(quit, unload);
         EXPECT_LT(quit, destroyed);
     }},
    {"DuplicateRegistryIdsAreScriptErrors", R"lua(
        local G = LuaFramework.GameManager
        G.AddMask(7, "cn", "first", "p1")
        print_log("dup mask " .. tostring(pcall(G.AddMask, 7, "cn", "second", "p2")))
        G.AddRes(9, "r", "p")
        local ok, err = pcall(G.AddRes, 9, "r2", "p2")
        print_log("dup res " .. tostring(ok) .. " " .. tostring(err))
        print_log("mask 7 is " .. G.MaskConfigs[7].name .. ", res 9 is " .. G.resDic[9].Name)
    )lua",
     nullptr,
     [](StartFixture& f) {
         ASSERT_GT(f.framesUntil(kFinished), 0u);
         // pcall turns the refusal into false plus a message, so the script runs on and can show
         // that the first entries were kept.
         EXPECT_EQ(f.logged("dup mask false"), 1u);
         EXPECT_EQ(f.logged("dup res false"), 1u);
         EXPECT_EQ(f.logged("id 9 is already present"), 1u);
         EXPECT_EQ(f.logged("mask 7 is first, res 9 is r"), 1u);
         // The entry made by the script is read back from C++, as both sides share one table. The
         // ASSERT comes first because at() throws on a missing key.
         ASSERT_EQ(GameManager::MaskConfigs().count(7), 1u);
         EXPECT_EQ(GameManager::MaskConfigs().at(7)->name, "first");
     }},
    {"FrameworkTypesAreRegisteredInTheirOrder", "", nullptr,
     [](StartFixture& f) {
         ASSERT_GT(f.framesUntil(kFinished), 0u);
         bind::LuaState* state = scripting::LuaManager::mainState();
         ASSERT_NE(state, nullptr);
         std::vector<std::string> got;
         // Classes registered before "Util" are skipped, and everything from it onwards is taken.
         // A class registered anywhere after it must therefore be added to the list below, in its
         // place.
         for (const bind::detail::ClassInfo& cls : state->context().classes()) {
             if (cls.name == "Util" || !got.empty())
                 got.push_back(cls.name);
         }
         // The two classes of the start-up wiring sit in their places of
         // step 15; the library LuaHelper and the managers of layers not in
         // this build are not classes here.
         EXPECT_EQ(got, (std::vector<std::string>{"Util", "AppConst", "ByteBuffer", "LuaBehaviour",
                                                  "GameManager", "LuaManager", "PanelManager",
                                                  "TimerManager", "ThreadManager", "NetworkManager",
                                                  "ResourceManager", "ObjectPoolManager", "Zipper",
                                                  "ZipperAsyncOperation", "Ease", "Tween",
                                                  "MinaClient"}));
     }},
    {"RegistryKeysBeyondTheIdTypeAreRefused", R"lua(
        local G = LuaFramework.GameManager
        G.AddMask(7, "cn", "kept", "p1")
        for _, key in ipairs({2^63, 65536, -1, 1.5, math.huge}) do
            local ok, err = pcall(function()
                G.MaskConfigs = {[key] = {cn_name = "cn", name = "n", path = "p"}}
            end)
            print_log("key " .. tostring(key) .. " " .. tostring(ok) .. " " .. tostring(err))
        end
    )lua",
     nullptr,
     [](StartFixture& f) {
         ASSERT_GT(f.framesUntil(kFinished), 0u);
         // The keys are too large, negative, fractional and infinite. Each is the text that
         // tostring gives, so 2^63 appears rounded, as 9.2233720368548e+18.
         for (const char* key : {"key 9.2233720368548e+18 false", "key 65536 false", "key -1 false",
                                 "key 1.5 false", "key inf false"}) {
             EXPECT_EQ(f.logged(key), 1u) << key;
         }
         EXPECT_EQ(f.logged("is out of range for its id type"), 5u);
         // The script assigned a whole new table each time. Entry 7, added before the loop,
         // survives only if a bad key is refused before the old contents are dropped.
         ASSERT_EQ(GameManager::MaskConfigs().count(7), 1u) << "a refused table changes nothing";
     }},
};

// The case name becomes the last part of the test's name, as in
// Start/StartScenarios.Run/NormalStart. GoogleTest needs these names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Start, StartScenarios, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed manifest still writes the line, then an error naming the manifest.
TEST_F(StartFixture, MissingManifestIsNamedAfterTheLine) {
    packTree({{"lua/Update/Patcher.lua", kPatcher}, {"lua/Main.lua", mainScript("")}});
    // This has to stand between packing, which writes the file, and the start, which reads it.
    fs::remove(m_root / "pkg/StreamingAssets/StreamingAssets");
    start();
    ASSERT_GT(framesUntil("Initialize OK!!!"), 0u);
    m_loop->runFrames(2);
    EXPECT_EQ(m_capture.sink().count(app::LogLevel::Error,
                                     "content manifest \"StreamingAssets\" did not load"),
              1u);
}

// Panels: create, a second create, close, and two creates pending at once.
class Panels : public StartFixture {
  protected:
    // Runs a full start and returns the panel manager. GoogleTest's ASSERT macros need a void
    // function, so a failed start is only recorded here and the callers check the pointer
    // themselves.
    PanelManager* startWithPanels() {
        packTree({{"lua/Update/Patcher.lua", kPatcher}, {"lua/Main.lua", mainScript("")}});
        start();
        EXPECT_GT(framesUntil(kFinished), 0u);
        return framework::AppFacade::Instance().GetManager<PanelManager>("PanelManager");
    }
    // The camera is looked up on each call and must exist, so this and panelsNamed() cannot be
    // used once a test has destroyed it.
    scene::Transform* gui() { return &m_scene->find("GuiCamera")->transform(); }
    // Counts direct children only and leaves out objects that are no longer alive, so a panel that
    // has been closed but is still attached is not counted.
    size_t panelsNamed(std::string_view name) {
        size_t n = 0;
        for (size_t i = 0; i < gui()->childCount(); ++i)
            if (gui()->child(i)->sceneObject().alive() &&
                gui()->child(i)->sceneObject().name() == name)
                ++n;
        return n;
    }
};

TEST_F(Panels, CreateSecondCreateAndClose) {
    PanelManager* panels = startWithPanels();
    ASSERT_NE(panels, nullptr);
    auto token = std::make_shared<int>(0);
    int made = 0;
    // The lambda holds a copy of token, which raises its use count above 1 for as long as the
    // manager keeps the callback. A count back at 1 proves that the callback was destroyed, not
    // merely run.
    panels->CreatePanel("Bag", [token, &made](scene::SceneObject* go) {
        ++made;
        EXPECT_EQ(go->name(), "BagPanel");
    });
    ASSERT_GT(framesUntil("BagPanel.Awake BagPanel"), 0u);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(token.use_count(), 1) << "the callback is released once it has run";
    ASSERT_EQ(panelsNamed("BagPanel"), 1u);
    scene::SceneObject& panel = gui()->find("BagPanel")->sceneObject();
    // The template gives the panel's root no components, so this one was attached while the panel
    // was being made.
    EXPECT_NE(panel.getComponent<scripting::LuaBehaviour>(), nullptr);
    EXPECT_EQ(panel.layer(), 0);

    // The panel exists: nothing is loaded or made, the callback is dropped.
    panels->CreatePanel("Bag", [token, &made](scene::SceneObject*) { ++made; });
    // Loading spans frames, so time is given for a wrongly started second load to show itself.
    m_loop->runFrames(5);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(panelsNamed("BagPanel"), 1u);

    panels->ClosePanel("Bag");
    m_loop->frame();
    EXPECT_EQ(panelsNamed("BagPanel"), 0u);
    panels->ClosePanel("Bag");  // nothing left to close
    // Covers the whole test: neither creating a panel that exists nor closing one that is gone may
    // be logged as an error.
    EXPECT_EQ(m_capture.sink().count(app::LogLevel::Error, "PanelManager"), 0u);
}

TEST_F(Panels, TwoPendingCreatesMakeOnePanel) {
    PanelManager* panels = startWithPanels();
    ASSERT_NE(panels, nullptr);
    auto token = std::make_shared<int>(0);
    int first = 0, second = 0;
    panels->CreatePanel("Bag", [token, &first](scene::SceneObject*) { ++first; });
    // No frame runs between the two calls, so the second arrives while the first is still pending
    // and no panel exists yet to stop it.
    panels->CreatePanel("Bag", [token, &second](scene::SceneObject*) { ++second; });
    ASSERT_GT(framesUntil("BagPanel.Awake BagPanel"), 0u);
    m_loop->runFrames(5);
    EXPECT_EQ(panelsNamed("BagPanel"), 1u);
    EXPECT_EQ(first, 1);
    // The request that lost is dropped without a call, so a caller cannot count on its callback
    // being run.
    EXPECT_EQ(second, 0);
    EXPECT_EQ(token.use_count(), 1) << "both callbacks are released";
}

TEST_F(Panels, WithoutGuiCameraNothingIsMadeAndTheErrorSaysWhy) {
    PanelManager* panels = startWithPanels();
    ASSERT_NE(panels, nullptr);
    // The camera is removed only after the start has finished, so the manager has to notice its
    // absence when a panel is requested.
    m_scene->destroy(*m_scene->find("GuiCamera"));
    m_loop->frame();
    int made = 0;
    panels->CreatePanel("Bag", [&made](scene::SceneObject*) { ++made; });
    m_loop->runFrames(5);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(m_capture.sink().count(app::LogLevel::Error, "tagged \"GuiCamera\""), 1u);
}

}  // namespace
}  // namespace pc::startup::test
