/*
 * Runs short Lua snippets against a registered state and compares each answer, as text, with a
 * literal or with what the host's own C++ call returns. The fixture supplies the scene, frame loop
 * and Lua state, and the bindings are registered before a test body starts. Cases within one test
 * share that state and run in order, so a global set by one snippet is still there for the next.
 * Host objects are made in C++ and handed over as globals; some tests then read back on the host
 * side what a script changed.
 */
#include <string>

#include "framework/app_const.hpp"
#include "framework/timer_manager.hpp"
#include "platform/sdk_manager.hpp"
#include "registry_fixture.hpp"
#include "resources/util.hpp"

namespace pc::registry::test {
namespace {

class BindingsTest : public RegistryTest {
  protected:
    // Steps the binder until it reports nothing left, so no body runs against a half-filled state.
    void SetUp() override { registerAll(); }
};

// Answers with one fixed channel number. The tests pass the address of a local instance to
// AppConst, so they set the source back to nullptr before that instance goes out of scope.
class FixedEdition : public framework::IEditionSource {
  public:
    explicit FixedEdition(int n) : m_n(n) {}
    int currentChannel() const override { return m_n; }

  private:
    int m_n;
};

// Covers constants, read-only members and a writable one. An expected text of just "error: "
// accepts any message, because the part searched for after the prefix is empty; a longer one must
// also occur in the message.
TEST_F(BindingsTest, AppConstMembersHaveTheirKinds) {
    check({
        {"return LuaFramework.AppConst.TimerInterval", "1"},
        {"return LuaFramework.AppConst.GameFrameRate", "-1"},
        {"return LuaFramework.AppConst.AppName", "LuaFramework"},
        {"LuaFramework.AppConst.UseKrestelSdk = 3", "error: read-only"},
        {"LuaFramework.AppConst.GetUpdateUrl = 'x'", "error: read-only"},
        {"LuaFramework.AppConst.TimerInterval = 2", "error: "},
        {"LuaFramework.AppConst.SocketPort = 8080 return LuaFramework.AppConst.SocketPort", "8080"},
        {"LuaFramework.AppConst.SocketPort = 'x'", "error: number expected"},
        {"return type(LuaFramework.Util.md5)", "function"},
        {"return type(LuaFramework.Util.DataPath)", "string"},
    });
    // SocketPort is a static on the host side and outlives this Lua state, so the 8080 written by
    // the script would otherwise reach later tests in the same process.
    framework::AppConst::SocketPort = 0;
}

// GetUpdateUrl is a function in C++ but a plain member in Lua, so each read has to call the host
// again. Switching the source under one living state shows up any value kept from registration or
// from an earlier read.
TEST_F(BindingsTest, PerEditionValuesAreReadOnEveryAccess) {
    for (int edition : {0, 4, 1001}) {
        FixedEdition source(edition);
        framework::AppConst::setEditionSource(&source);
        EXPECT_EQ(eval("return LuaFramework.AppConst.GetUpdateUrl"),
                  framework::AppConst::GetUpdateUrl())
            << edition;
        EXPECT_EQ(eval("return LuaFramework.AppConst.UseKrestelSdk"),
                  std::to_string(framework::AppConst::UseKrestelSdk()))
            << edition;
    }
    // The loop above would also pass if every edition gave the same address. Here channels 4 and 0
    // must give different ones through the same Lua expression.
    framework::AppConst::setEditionSource(nullptr);
    FixedEdition live(4);
    FixedEdition none(0);
    framework::AppConst::setEditionSource(&live);
    const std::string withEdition = eval("return LuaFramework.AppConst.GetUpdateUrl");
    framework::AppConst::setEditionSource(&none);
    EXPECT_NE(eval("return LuaFramework.AppConst.GetUpdateUrl"), withEdition);
    // Must come before live and none are destroyed at the end of the body.
    framework::AppConst::setEditionSource(nullptr);
}

// Argument types are strict: md5(5) is refused, although Lua itself readily turns numbers into
// strings. A failed Int conversion names its input, and Uid answers the part after the last
// underscore, so 'a_b_c' gives c.
TEST_F(BindingsTest, UtilCallsReachTheHost) {
    check({
        {"return LuaFramework.Util.md5('abc')", "900150983cd24fb0d6963f7d28e17f72"},
        {"return LuaFramework.Util.md5('')", "d41d8cd98f00b204e9800998ecf8427e"},
        {"return LuaFramework.Util.md5(5)", "error: string expected"},
        {"return LuaFramework.Util.Int('42')", "42"},
        {"return LuaFramework.Util.Int('4x')", "error: 4x"},
        {"return LuaFramework.Util.Uid('a_b_c')", "c"},
        {"return select('#', LuaFramework.Util.ParseBundleAssetURI('ui/main@icon$big'))", "3"},
        {"return LuaFramework.Util.ParseBundleAssetURI()", "error: string expected"},
    });
    // The expected text comes from the host's own parser, so this checks that its three output
    // strings arrive as three Lua results in the same order, not the parsing rules themselves.
    std::string bundle, asset, sub;
    ASSERT_TRUE(resources::Util::ParseBundleAssetURI("ui/main@icon$big", bundle, asset, sub).ok());
    EXPECT_EQ(eval("local b, a, s = LuaFramework.Util.ParseBundleAssetURI('ui/main@icon$big') "
                   "return b .. '|' .. a .. '|' .. s"),
              bundle + "|" + asset + "|" + sub);
}

// Set on an existing key keeps its place: z, a, m with z set to 9 lists the values as 9,2,3.
// Remove followed by Add moves a key to the end, so b, a becomes a, b with a count of 2. Add
// refuses a duplicate key, while Get on an absent one gives nil.
TEST_F(BindingsTest, StringDictKeepsInsertionOrder) {
    check({
        {"local d = LuaFramework.Util.NewStringDict() d:Add('z', '1') d:Add('a', '2') "
         "d:Add('m', '3') d:Set('z', '9') "
         "return table.concat(d.Keys:ToTable(), ',') .. ';' .. table.concat(d.Values:ToTable(), "
         "',')",
         "z,a,m;9,2,3"},
        {"local d = LuaFramework.Util.NewStringDict() d:Add('k', '1') d:Add('k', '2')",
         "error: already has the key 'k'"},
        {"local d = Core.Collections.StringDict.New() d:Add('b', 'x') d:Add('a', 'y') "
         "d:Remove('b') d:Add('b', 'z') local out = {} "
         "for _, p in ipairs(d:Pairs()) do out[#out + 1] = p.Key .. '=' .. p.Value end "
         "return table.concat(out, ' ') .. ' #' .. d.Count",
         "a=y b=z #2"},
        {"local d = Core.Collections.StringDict.New() return d:Get('none')", "nil"},
        {"local p = Core.Collections.StringDictPair.New('k', 'v') p.Key = 'x'", "error: read-only"},
    });
}

// Child indexes start at 0 even in Lua: crate has one child, so GetChild(0) is lid and GetChild(1)
// is out of range. Two handles to the same object compare equal, however each was obtained.
TEST_F(BindingsTest, SceneObjectsTravelAsHandles) {
    scene::SceneObject& crate = scene.createObject("crate");
    scene::SceneObject& lid = scene.createObject("lid", &crate.transform());
    setGlobal("crate", &crate);
    check({
        {"return crate.name", "crate"},
        {"return crate.transform:Find('lid').sceneObject.name", "lid"},
        {"return LuaFramework.Util.Child(crate, 'lid') == crate.transform:GetChild(0).sceneObject",
         "true"},
        {"return LuaFramework.Util.Child(crate.transform, 'none')", "nil"},
        {"crate.transform.localPosition = {x = 1, y = 2, z = 3} "
         "return crate.transform.localPosition.y",
         "2"},
        {"return crate.transform:GetChild(1)", "error: child index out of range"},
        {"return Engine.SceneObject.Find('crate') == crate", "true"},
        {"crate.transform.parent = nil", "error: read-only"},
    });
    // The script moved only the parent, so a y of 2 on lid shows that the write reached the host's
    // transform hierarchy.
    EXPECT_FLOAT_EQ(lid.transform().position().y, 2.0f);

    // Find stops returning the object as soon as Destroy is called, before the scene has processed
    // the destruction.
    check({{"Engine.Object.Destroy(crate) return Engine.SceneObject.Find('crate')", "nil"}});
    // After this the C++ reference crate must not be used. The Lua global still exists, but
    // reading through it raises an error, while destroying it a second time does nothing.
    scene.processDestroyed();
    check({
        {"return crate.name", "error: object destroyed"},
        {"return LuaFramework.Util.Child(crate, 'lid')", "error: object destroyed"},
        {"Engine.Object.Destroy(crate) return 'ok'", "ok"},
    });
}

// GetComponent finds the component by its own type name and by the name of its base, and both give
// the same object. Members such as enabled and sceneObject come from the engine's base classes.
TEST_F(BindingsTest, OwnComponentsInheritTheEngineMembers) {
    auto* sdk = scene.createObject("GameManager").addComponent<platform::SDKManager>();
    setGlobal("sdk", sdk);
    check({
        {"return sdk.currentChannel", "0"},
        {"sdk.currentChannel = 3", "error: read-only"},
        {"return sdk.sceneObject.name", "GameManager"},
        {"sdk.enabled = false return sdk.enabled", "false"},
        {"return sdk == sdk.sceneObject:GetComponent('Manager')", "true"},
        {"return sdk == sdk.sceneObject:GetComponent('SDKManager')", "true"},
        {"return rawget(_G, 'Base') ~= nil and rawget(_G, 'View').OnMessage ~= nil", "true"},
    });
}

// Nil is accepted by the remove, stop and resume calls but not by AddTimerEvent. Any other wrong
// type is an error that names the method called.
TEST_F(BindingsTest, TimerEntriesAreRefusedExceptNilForTheCallsThatIgnoreIt) {
    auto* timers = scene.createObject("Timers").addComponent<framework::TimerManager>();
    setGlobal("timers", timers);
    check({
        {"timers:RemoveTimerEvent(nil) timers:StopTimerEvent(nil) timers:ResumeTimerEvent(nil)",
         "nil"},
        {"timers:RemoveTimerEvent({})",
         "error: TimerManager.RemoveTimerEvent: expected a TimerInfo"},
        {"timers:StopTimerEvent(1)", "error: TimerManager.StopTimerEvent: expected a TimerInfo"},
        {"timers:ResumeTimerEvent('x')",
         "error: TimerManager.ResumeTimerEvent: expected a TimerInfo"},
        {"timers:AddTimerEvent(nil)", "error: TimerManager.AddTimerEvent: a TimerInfo is needed"},
    });
}

// A delegate is built from a function plus an optional table passed as self; here only its
// creation is checked, not a call. A number in either place, or no argument at all, is refused.
TEST_F(BindingsTest, BaseLibraryDelegatesTakeAFunctionAndATable) {
    check({
        {"local got local d = Core.Action_NotiData(function(self, v) got = self.tag .. v end, "
         "{tag = 't'}) return type(d)",
         "userdata"},
        {"return Core.Action_int(function() end, 5)", "error: "},
        {"return Core.Action_string(5)", "error: "},
        {"return Core.Action()", "error: "},
    });
}

TEST_F(BindingsTest, EngineLibrariesAreReadOnlyWhereTheHostOwnsTheValue) {
    // Has to run before the reads: two frames at 0.25 s each give the frameCount of 2 and the
    // deltaTime of 0.25 expected below.
    loop.runFrames(2);
    check({
        {"return Engine.Time.frameCount", "2"},
        {"return Engine.Time.deltaTime", "0.25"},
        {"Engine.Time.deltaTime = 1", "error: read-only"},
        {"Engine.Time.timeScale = 0.5 return Engine.Time.timeScale", "0.5"},
        {"Engine.Application.targetFrameRate = 30 return Engine.Application.targetFrameRate", "30"},
        {"return Engine.Preferences.GetInt('none', 7)", "7"},
    });
}

}  // namespace
}  // namespace pc::registry::test

namespace pc::registry::test {
namespace {

// Done does not mean successful: with a missing archive, isDone is true and progress is 1, yet
// isError is set and error holds a text. EndInvode comes before the reads, so that the job has
// finished by then; a new Zipper that was not started still reads false, false and 0.
TEST_F(BindingsTest, ZipperRunsOnThePoolAndItsResultsAreReadOnly) {
    check({
        {"local z = LuaFramework.Zipper.New('no/such.zip', 'out') "
         "return tostring(z.isDone) .. ' ' .. tostring(z.isError) .. ' ' .. z.progress",
         "false false 0"},
        {"local z = LuaFramework.Zipper.New('no/such.zip', 'out') local op = z:UnZipFile() "
         "op:EndInvode() return tostring(op:IsCompleted()) .. ' ' .. tostring(z.isDone) .. ' ' .. "
         "tostring(z.isError) .. ' ' .. z.progress .. ' ' .. tostring(#z.error > 0)",
         "true true true 1 true"},
        {"local z = LuaFramework.Zipper.New('a.zip', 'out') z.isDone = true", "error: read-only"},
        {"return LuaFramework.Zipper.New()", "error: "},
    });
}

}  // namespace
}  // namespace pc::registry::test
