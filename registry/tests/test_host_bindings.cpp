// Scripts calling the host's own classes through a registered state: the
// asset service, the utilities that reach scripts, LuaHelper, the panel
// component's click handlers, the button and the Lua host's members.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "framework/facade.hpp"
#include "framework/script_host.hpp"
#include "registry_fixture.hpp"
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_writer.hpp"
#include "runtime/scene/button.hpp"
#include "scripting/lua_behaviour.hpp"
#include "scripting/lua_manager.hpp"

namespace pc::registry::test {
namespace {

namespace fs = std::filesystem;
using app::LogLevel;

/// Stands in for the Lua host under "LuaManager": forwards to the test's state.
class ScriptHostStub : public framework::Manager, public framework::IScriptHost {
  public:
    PC_OBJECT_TYPE(ScriptHostStub, framework::Manager)
    std::optional<std::vector<bind::Value>> callScriptFunction(
        std::string_view name, std::span<const bind::Value> args) override {
        // Dereferences `state` unchecked, so a test must set it before a script call can reach the
        // stub.
        return state->callList(name, args);
    }
    // Counts the request without collecting, which lets a test see that the call arrived and how
    // often.
    void collectScriptGarbage() override { ++collections; }
    bind::LuaState* state = nullptr;
    int collections = 0;
};

// A package holding one bundle, "ui/texts": text "texts@hello" ("hello text")
// and template "texts@tpl"; its manifest lists "ui/gone" too, which has no file.
class HostBindings : public RegistryTest {
  protected:
    // The package is on disk before the Util context points at it, and the "GameManager" object
    // exists before the manager is added, since TearDown takes the asset service down by
    // destroying that object.
    void SetUp() override {
        // Managers are reached through a static call, so what an earlier test left behind would
        // otherwise still be found here.
        framework::Facade::resetManagersForTests();
        std::random_device rd;
        // The random suffix keeps test processes that run at the same time out of each other's
        // directory, which TearDown deletes whole.
        m_root = fs::temp_directory_path() / ("pc_registry_" + std::to_string(rd()));
        writePackage();
        resources::Util::setContext({m_root / "data", m_root / "pkg", app::Platform::Android, {}});
        scene.createObject("GameManager");
        rm = framework::AppFacade::Instance().AddManager<resources::ResourceManager>(
            "ResourceManager");
        // Runs the 17 steps in one go, without frames between them and without host classes. The
        // extra step() call that ends the loop logs a warning of its own, so the tests below count
        // warnings by text as well as by level.
        registerAll();
        // track() hands its argument back and keeps a weak reference to it in weak[1], which does
        // not stop the collector from freeing it. Each call replaces the table, so released()
        // speaks for the latest tracked value alone.
        state->runString("function track(v) weak = setmetatable({v}, {__mode = 'v'}) return v end",
                         "=track");
    }
    void TearDown() override {
        // The asset service's queues belong to this test's frame loop: it
        // goes while the loop still exists.
        if (scene::SceneObject* gm = scene.find("GameManager"))
            scene.destroy(*gm);
        loop.frame();
        // Bundles, managers and the Util context are all reached through static functions and
        // would outlast this fixture, so they are cleared for the next test.
        content::Bundle::unloadAll(true);
        framework::Facade::resetManagersForTests();
        resources::Util::clearContext();
        // With an error code remove_all reports a failure instead of throwing, so a directory that
        // cannot be deleted does not fail the test.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // `bytes[i]` is the content of `assets[i]`, so `bytes` needs at least as many entries as
    // `assets`. A failing ASSERT marks the test failed but returns from this helper only; the
    // caller goes on.
    void writeBundle(const std::string& name,
                     const std::vector<std::pair<std::string, content::AssetKind>>& assets,
                     const std::vector<std::string>& bytes) {
        content::BundleWriter w;
        std::string e;
        for (size_t i = 0; i < assets.size(); ++i)
            ASSERT_TRUE(w.add(assets[i].first, assets[i].second, bytes[i], e)) << e;
        std::vector<uint8_t> out;
        ASSERT_TRUE(w.write(name, nullptr, out, e)) << e;
        // A bundle name may hold a slash: "ui/texts" becomes pkg/StreamingAssets/ui/texts, so the
        // parent directory has to be made first. "pkg" must match the path given to setContext in
        // SetUp.
        const fs::path p = m_root / "pkg" / "StreamingAssets" / name;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anything tries to load it. Binary mode keeps newline bytes unchanged
        // on every platform.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()),
                   static_cast<std::streamsize>(out.size()));
    }
    void writePackage() {
        std::string e;
        auto manifest = content::ManifestData::build(
            {{"ui/texts", {}, {}, std::string(64, 'a')}, {"ui/gone", {}, {}, std::string(64, 'a')}},
            e);
        ASSERT_TRUE(manifest) << e;
        // The manifest is itself packed as a bundle. Its name must be the one initialize() passes
        // to the resource manager.
        writeBundle("StreamingAssets", {{"AssetBundleManifest", content::AssetKind::Manifest}},
                    {manifest->serialize()});
        // The template's JSON says "made", yet the tests expect the loaded object to be named
        // "texts@tpl", after the asset.
        writeBundle("ui/texts",
                    {{"texts@hello", content::AssetKind::Text},
                     {"texts@tpl", content::AssetKind::Template}},
                    {"hello text", R"({"name":"made"})"});
    }

    // Runs frames until the Lua expression `condition` gives exactly true. Another truthy value
    // does not end the wait, nor does an error, which eval() turns into text; both run into the
    // deadline and return false. The condition is tested before the first frame, so one that holds
    // already costs no frame.
    bool runUntil(std::string_view condition) {
        // The limit is in real time: the loop's own clock moves 0.25 s per frame however fast the
        // frames run, so 10 s of it would pass in 40 frames.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (eval(std::string("return ") + std::string(condition)) != "true") {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            loop.frame();
        }
        return true;
    }
    // Waits for the manifest load, whether the callback comes at once or in a later frame. Tests
    // that load from the package call this first.
    void initialize() {
        bool done = false;
        rm->Initialize("StreamingAssets", [&] { done = true; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline)
            loop.frame();
        ASSERT_TRUE(done);
    }
    /// Whether the value last passed to track() has been collected.
    std::string released() {
        // The second pass frees what the finalizers of the first pass let go of. The answer is
        // "true" once nothing, the C++ side included, holds the tracked value any more.
        return eval("collectgarbage() collectgarbage() return weak[1] == nil");
    }

    fs::path m_root;
    // Not owned. Null until SetUp, and no longer valid once TearDown has destroyed the
    // "GameManager" object.
    resources::ResourceManager* rm = nullptr;
};

TEST_F(HostBindings, LoadFindsNoBuiltInResources) {
    setGlobal("rm", rm);
    check({{"return rm:Load('brush/Unlit_PaintBrush')", "nil"},
           {"return rm:Load()", "error: wrong number of arguments to 'ResourceManager.Load'"}});
    EXPECT_EQ(capture.sink().count(app::LogLevel::Warning,
                                   "ResourceManager.Load(\"brush/Unlit_PaintBrush\"): no built-in"),
              1u);
}

// Three names are asked for: one that exists, one that does not, and the first again in capitals.
// The result keeps the positions asked for, so slot 2 is nil and slot 3 holds the same object as
// slot 1, because the lookup ignores case.
TEST_F(HostBindings, ScriptCallbackGetsTheBundleAndAOneBasedListAndIsReleased) {
    initialize();
    // Returning calls from the same chunk gives 0, which shows that the callback does not run
    // inside LoadTemplate.
    check(
        {{"calls = 0 LuaHelper = LuaFramework.LuaHelper "
          "LuaHelper.GetResManager():LoadTemplate('ui/texts', {'texts@tpl', 'missing', "
          "'TEXTS@TPL'}, "
          "track(function(b, objs, extra) calls = calls + 1 got = {b = b, objs = objs, "
          "extra = extra} end)) return calls",
          "0"}});
    ASSERT_TRUE(runUntil("calls == 1"));
    check({
        {"return got.b.name", "ui/texts"},
        {"return got.objs[1].name", "texts@tpl"},
        {"return got.objs[2] == nil and got.objs[3] ~= nil", "true"},
        {"return got.objs[1] == got.objs[3]", "true"},
        {"return got.extra", "nil"},  // the script form passes no url
    });
    // The script kept the callback's arguments in `got` but not the function itself, so a "true"
    // here means the binding has dropped its reference after the call.
    EXPECT_EQ(released(), "true");
    // Further frames would bring out a second call of the callback; the count has to stay at 1.
    loop.runFrames(3);
    EXPECT_EQ(eval("return calls"), "1");
    // One reference per served request: the first release unloads.
    rm->UnloadAssetBundle("ui/texts");
    EXPECT_EQ(rm->GetLoadedAssetBundle("ui/texts"), nullptr);
}

// The arguments choose the callback's shape. A "bundle@asset" path hands over the template alone;
// a bundle with one name, or a list with a delegate, hands over bundle, list and url. A delegate
// also gets its table as self. A malformed path and a callback that is no function raise script
// errors.
TEST_F(HostBindings, TemplateFormsPickTheirCallbackShape) {
    initialize();
    check({
        {"addr = 'unset' LuaFramework.LuaHelper.GetResManager():LoadTemplate('ui/texts@tpl', "
         "function(t) addr = t and t.name end) return addr",
         "unset"},
        {"LuaFramework.LuaHelper.GetResManager():LoadTemplate('ui/texts', 'texts@tpl', "
         "function(b, objs, url) named = {b = b.name, n = #objs, url = url} end)",
         "nil"},
        {"LuaFramework.LuaHelper.GetResManager():LoadTemplate('ui/texts', {'texts@tpl'}, "
         "Core.Action_Engine_Bundle_Engine_Objects_string(function(self, b, objs, url) "
         "listed = {self = self.tag, url = url} end, {tag = 'd'}))",
         "nil"},
        {"LuaFramework.LuaHelper.GetResManager():LoadTemplate('a$b/c', function() end)", "error: "},
        {"LuaFramework.LuaHelper.GetResManager():LoadTemplate('ui/texts', {'texts@tpl'}, 5)",
         "error: no form"},
    });
    // The three loads may finish in any order. Because addr starts as 'unset' and not nil, a
    // callback that got no template also ends the wait, and the check below then shows the wrong
    // value instead of a timeout.
    ASSERT_TRUE(runUntil("addr ~= 'unset' and named ~= nil and listed ~= nil"));
    // Joining url into the string would raise an error if it were nil, so these cases also prove
    // that both forms pass a url, unlike the list with a plain function in the test above.
    check({
        {"return addr", "texts@tpl"},
        {"return named.b .. ' ' .. named.n .. ' [' .. named.url .. ']'", "ui/texts 1 []"},
        {"return listed.self .. ' [' .. listed.url .. ']'", "d []"},
    });
}

// "ui/gone" is in the manifest but has no file, so the load fails after the name was accepted. The
// callback still comes, with a nil bundle and an empty list, and is let go afterwards.
TEST_F(HostBindings, FailedLoadsStillCallBackOnce) {
    initialize();
    check(
        {{"failed = 0 LuaFramework.LuaHelper.GetResManager():LoadTemplate('ui/gone', {'x'}, "
          "track(function(b, objs) failed = failed + 1 gone = {b = b, n = #objs} end))",
          "nil"}});
    ASSERT_TRUE(runUntil("failed == 1"));
    check({{"return gone.b == nil and gone.n == 0", "true"}});
    EXPECT_EQ(released(), "true");
    EXPECT_GE(capture.sink().count(LogLevel::Error, "OnLoadAsset--->>>ui/gone"), 1u);
}

// A missing asset, a missing file and a malformed path all answer "{}", so a script can parse the
// result without checking it. The malformed path is answered inside the call, which is why
// json.bad can be returned by the same chunk; the others need frames.
TEST_F(HostBindings, JsonFileHandsTheTextOrAnEmptyObject) {
    initialize();
    check({
        {"json = {} local U = LuaFramework.Util "
         "U.GetjsonFile('ui/texts@hello', function(t) json.ok = t end) "
         "U.GetjsonFile('ui/texts@missing', function(t) json.missing = t end) "
         "U.GetjsonFile('ui/gone@x', function(t) json.gone = t end) "
         "U.GetjsonFile('a$b/c', function(t) json.bad = t end) return json.bad",
         "{}"},
    });
    ASSERT_TRUE(runUntil("json.ok ~= nil and json.missing ~= nil and json.gone ~= nil"));
    check({{"return json.ok", "hello text"},
           {"return json.missing", "{}"},
           {"return json.gone", "{}"}});
    // Each served request gave its reference back. The release runs inside
    // the request's own callback, before the service counts the request, so
    // the bundle stays loaded with nothing counted against it.
    loop.runFrames(2);
    resources::AssetBundleInfo* info = rm->GetLoadedAssetBundle("ui/texts");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_ReferencedCount, 0);
}

// Without a manager named "LuaManager" the call answers nil, as it does for a function that does
// not exist. An error raised inside the called function reaches the calling script.
TEST_F(HostBindings, CallMethodAndClearMemoryReachTheScriptHost) {
    check({{"return LuaFramework.Util.CallMethod('M', 'f')", "nil"}});  // no host yet
    auto* host = framework::AppFacade::Instance().AddManager<ScriptHostStub>("LuaManager");
    host->state = state.get();
    // f returns its argument count before the arguments, so 'a' and 2 come back as the list 2,
    // 'a', 2 and join to "2a2". The later cases use the global M set here, so this one must stay
    // first.
    check({
        {"M = {f = function(...) return select('#', ...), ... end} "
         "local r = LuaFramework.Util.CallMethod('M', 'f', 'a', 2) return r[1] .. r[2] .. r[3]",
         "2a2"},
        {"return LuaFramework.Util.CallMethod('M', 'f')[1]", "0"},
        {"return LuaFramework.Util.CallMethod('M', 'nothing')", "nil"},
        {"M.boom = function() error('bad') end return LuaFramework.Util.CallMethod('M', 'boom')",
         "error: bad"},
        {"LuaFramework.Util.ClearMemory()", "nil"},
    });
    EXPECT_EQ(host->collections, 1);
}

// A name counts when it is a readable property, inherited ones included, whose value is not nil.
// Methods, unknown names, plain tables and nil give false.
TEST_F(HostBindings, FieldCheckerSeesOnlyReadablePropertiesWithAValue) {
    auto* btn = scene.createObject("ok").addComponent<scene::Button>();
    setGlobal("btn", btn);
    setGlobal("rm", rm);
    check({
        {"return LuaFramework.Util.GetFieldChecker(btn, 'interactable')", "true"},
        {"return LuaFramework.Util.GetFieldChecker(btn, 'enabled')", "true"},  // from a base
        {"return LuaFramework.Util.GetFieldChecker(btn, 'Click')", "false"},   // a method
        {"return LuaFramework.Util.GetFieldChecker(btn, 'nope')", "false"},
        {"return LuaFramework.Util.GetFieldChecker({interactable = 1}, 'interactable')", "false"},
        {"return LuaFramework.Util.GetFieldChecker(nil, 'x')", "false"},
        {"return LuaFramework.Util.GetFieldChecker(rm, 'assetBundleManifest')", "false"},
    });
    // The same property turns from false to true here, because the manifest is nil until the
    // manager has been initialized.
    initialize();
    check({{"return LuaFramework.Util.GetFieldChecker(rm, 'assetBundleManifest')", "true"}});
    scene.destroy(*btn);
    // After this frame the script's `btn` still refers to the destroyed component, and the checker
    // has to answer false for it instead of raising an error.
    loop.frame();
    check({{"return LuaFramework.Util.GetFieldChecker(btn, 'interactable')", "false"}});
}

TEST_F(HostBindings, LuaHelperAccessorsAndConversions) {
    scene::registerSceneComponents();
    auto* go = &scene.createObject("holder");
    go->addComponent<scene::Button>();
    setGlobal("go", go);
    // The first case sets the global H that the rest use. ArrayCopy counts from zero: three bytes
    // from index 1 of 'abcd' are "bcd", written at index 2 of 'xxxxx' to give "xxbcd". From index
    // 2 only two bytes are left, so asking for three is an error, and the index 0.5 is cut to 0.
    // The byte length of 'h\0é' is 1 + 1 + 2 = 4, so an embedded zero does not end the string.
    check({
        {"H = LuaFramework.LuaHelper return H.GetResManager() == H.GetResManager()", "true"},
        {"return H.GetResManager():GetType() == nil", "error: "},
        {"return tostring(H.GetResManager().assetBundleManifest)", "nil"},
        {"return H.GetTimerManager()", "nil"},
        {"return H.GetLuaManager()", "nil"},
        {"return H.GetType('Button')", "Button"},
        {"return H.GetType('NoSuchType')", "nil"},
        {"return H.GetComponent(go, 'Button').interactable", "true"},
        {"return H.GetComponent(nil, 'Button')", "nil"},
        {"return H.GetComponentInChildren(go, 'Button') == H.GetComponent(go, 'Button')", "true"},
        {"return H.ByteToUtf8(H.Utf8ToByte('h\\0é')) == 'h\\0é'", "true"},
        {"return #H.Utf8ToByte('h\\0é')", "4"},
        {"return H.Utf8ToByte(5)", "error: "},
        {"return H.ArrayCopy('abcd', 1, 'xxxxx', 2, 3)", "xxbcd"},
        {"return H.ArrayCopy('abcd', 2, 'xx', 0, 3)", "error: "},
        {"return H.ArrayCopy('abcd', 0.5, 'xx', 0, 1)", "ax"},
        {"H.OnJsonCallFunc('{}', function(d) seen = d end) return seen", "{}"},
        {"H.OnCallLuaFunc('a\\0b', Core.Action_string(function(self, d) seen = self.k .. #d end, "
         "{k = 'n'})) return seen",
         "n3"},
        {"H.OnCallLuaFunc('abc', nil) return 1", "1"},
    });
    // Two calls passed three bytes, 'a\0b' and 'abc'. The second had a nil callback, so the length
    // is logged even when there is nothing to call.
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "OnCallLuaFunc length:>>3"), 2u);
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "OnJsonCallback data:>>{} lenght:>>2"), 1u);
}

// An object has one handler at a time: adding a second for `a` leaves the first in place, so
// 'twice' does not appear. Removing a handler twice, removing nil and adding to nil are accepted
// quietly, while a handler that is not callable is an error.
TEST_F(HostBindings, PanelClickHandlersAreAddedRemovedAndCleared) {
    auto* panelObject = &scene.createObject("ShopPanel");
    auto* panel = panelObject->addComponent<scripting::LuaBehaviour>();
    auto* a = scene.createObject("a").addComponent<scene::Button>();
    auto* b = scene.createObject("b").addComponent<scene::Button>();
    setGlobal("panel", panel);
    // Scripts pass the scene object to AddClick, not the button component on it, and the handler
    // gets that object back as its argument.
    setGlobal("a", &a->sceneObject());
    setGlobal("b", &b->sceneObject());
    check(
        {{"hits = {} panel:AddClick(a, track(function(go) hits[#hits + 1] = go.name end)) "
          "panel:AddClick(b, Core.Action_Engine_SceneObject(function(self, go) "
          "hits[#hits + 1] = self.p .. go.name end, {p = '+'}))",
          "nil"}});
    a->click();
    b->click();
    a->click();
    EXPECT_EQ(eval("return table.concat(hits, ',')"), "a,+b,a");
    check({{"panel:AddClick(a, function() hits[#hits + 1] = 'twice' end)", "nil"},
           {"panel:RemoveClick(b) panel:RemoveClick(b) panel:RemoveClick(nil)", "nil"},
           {"panel:AddClick(nil, function() end)", "nil"},
           {"panel:AddClick(a, 5)", "error: "}});
    a->click();
    b->click();
    EXPECT_EQ(eval("return table.concat(hits, ',')"), "a,+b,a,a");
    // The panel still holds the tracked handler of `a`, as that one was not removed. After
    // ClearClick the same question must give "true".
    EXPECT_EQ(released(), "false");
    check({{"panel:ClearClick()", "nil"}});
    a->click();
    EXPECT_EQ(eval("return table.concat(hits, ',')"), "a,+b,a,a");
    EXPECT_EQ(released(), "true");
    EXPECT_EQ(panel->clickCount(), 0u);
}

// The first click adds 1 and 10, giving 11. Once f is removed, Invoke adds 10 more, giving 21.
// Removal goes by the function value, so a fresh function matches nothing and is ignored. A click
// on a button that is not interactable returns false and runs no listener.
TEST_F(HostBindings, ButtonListenersRunOnEachClick) {
    auto* btn = scene.createObject("ok").addComponent<scene::Button>();
    setGlobal("btn", btn);
    check({
        {"n = 0 f = function() n = n + 1 end btn.onClick:AddListener(f) "
         "btn.onClick:AddListener(Core.Action(function(self) n = n + self.step end, {step = 10})) "
         "return btn:Click()",
         "true"},
        {"return n", "11"},
        {"btn.onClick:RemoveListener(f) btn.onClick:RemoveListener(function() end) "
         "btn.onClick:Invoke() return n",
         "21"},
        {"btn.interactable = false return btn:Click()", "false"},
        {"btn.interactable = true btn.onClick:RemoveAllListeners() btn:Click() return n", "21"},
        {"btn.onClick:AddListener(nil)", "error: nil"},
        {"btn.onClick:AddListener(function() error('listener broke') end) return btn:Click()",
         "true"},
    });
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "listener broke"), 1u);
    // The failing listener stays registered, so a second click logs the error again. Click() still
    // answers true in the script case, since listener errors go to the log and not to the caller.
    btn->click();
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "listener broke"), 2u);
}

// The manager answers nil or false even for 'print' and 'string', which exist in the state running
// these scripts, so it does not fall back to the caller's state. A missing argument is still
// refused with an error.
TEST_F(HostBindings, LuaManagerMembersDoNothingWithoutAState) {
    auto* manager =
        framework::AppFacade::Instance().AddManager<scripting::LuaManager>("LuaManager");
    ASSERT_NE(manager, nullptr);
    check({
        {"M = LuaFramework.LuaHelper.GetLuaManager() return M == "
         "LuaFramework.LuaHelper.GetLuaManager()",
         "true"},
        {"return M:DoString('return 1')", "nil"},
        {"return M:DoFile('Main.lua')", "nil"},
        {"return M:DoExists('Main.lua')", "false"},
        {"return M:CallFunction('print', 1, 2, 3, 4, 5, 6)", "nil"},
        {"return M:GetLuaTable('string')", "nil"},
        {"M:LuaGC() M:UnloadAllAssetBundles() M:Close() return 1", "1"},
        {"return M:DoExists()", "error: "},
    });
}

}  // namespace
}  // namespace pc::registry::test
