// The script surface of the framework's own types, walked after the whole
// registration: every name the scripts are promised is there with its kind,
// nothing else is, and the types come in their order.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "registry_fixture.hpp"

namespace pc::registry::test {
namespace {

/// The promised surface of one type. Entries: "f:" function, "r:" readable
/// variable, "w:" writable variable, "v:" both, "c:" constant, "eq" equality,
/// "text" a text form. `later` names join with layers not in this build yet:
/// they may be missing, but nothing outside `names` and `later` may be there.
struct Surface {
    // The bare class name as the context stores it, without its module or outer class. The nested
    // operation type is thus listed as "ZipperAsyncOperation".
    const char* type;
    // The names are compared letter by letter, prefix included, so they must be spelled exactly as
    // they are registered.
    std::vector<std::string> names;
    // Empty by default, so that most entries can give just a type and its names.
    std::vector<std::string> later = {};
};

const std::vector<Surface>& surfaces() {
    // Built once, on the first call, and shared after that. The prefix tells how a name is
    // registered, not what it sounds like: GetUpdateUrl is under "r:", so scripts read it as a
    // variable and do not call it. A name added to or removed from a binding has to be changed
    // here as well.
    static const std::vector<Surface> kSurfaces = {
        {"Util",
         {"text",
          "f:Int",
          "f:ListString",
          "f:ListStringToList",
          "f:GetListFromDict",
          "f:GetObjectFromDict",
          "f:NewStringDict",
          "f:NewIntDict",
          "f:Float",
          "f:Long",
          "f:Random",
          "f:Uid",
          "f:GetTime",
          "f:Child",
          "f:Peer",
          "f:md5",
          "f:md5file",
          "f:ClearChild",
          "f:ClearMemory",
          "f:SystemFontName",
          "f:DelDir",
          "f:FileExists",
          "f:FileDelete",
          "f:DirExists",
          "f:MakePathExist",
          "f:CopyDir",
          "f:GetRelativePath",
          "f:GetFileText",
          "f:PlatformID",
          "f:Log",
          "f:LogWarning",
          "f:LogError",
          "f:ConvertToUtf8Str",
          "f:CheckRuntimeFile",
          "f:CallMethod",
          "f:CheckEnvironment",
          "f:LoadABFromFile",
          "f:HasExABFile",
          "f:GetABFileURI",
          "f:ParseBundleAssetURI",
          "f:GetBundleAssetURI",
          "f:GetFieldChecker",
          "f:GetjsonFile",
          "f:PrintLogToFile",
          "f:GetFileLength",
          "f:GetFileContent",
          "f:LoadExAssetsConfig",
          "f:isExAssetResource",
          "f:New",
          "r:DataPath",
          "r:NetAvailable",
          "r:IsWifi"},
         {"f:GetLanguage", "f:TweenToPosition", "f:TweenShakePosition", "f:TweenToRotation",
          "f:TweenBlendMoveBy", "f:TweenBlendRotateBy", "f:CompleteTweens", "f:TweenToScale",
          "f:TweenToOrthoSize", "f:StopTweens", "f:GetTouchDispacher"}},
        {"AppConst",
         {"text",
          "f:New",
          "c:TimerInterval",
          "c:GameFrameRate",
          "r:AppName",
          "r:LuaTempDir",
          "r:UIDir",
          "r:AppPrefix",
          "r:ExtName",
          "r:AssetDir",
          "r:WebUrl",
          "r:ExAssetDir",
          "v:UserId",
          "v:SocketPort",
          "v:SocketAddress",
          "r:DebugMode",
          "r:UpdateMode",
          "r:LuaByteMode",
          "r:LuaBundleMode",
          "r:LoadSceneByBundle",
          "r:IsArbResource",
          "r:IsEditModel",
          "r:FrameworkRoot",
          "r:ResourcesRoot",
          "r:UseKrestelSdk",
          "r:GetSupportLanguage",
          "r:GetDefaultLanguage",
          "r:IsRtl",
          "r:AppVersion",
          "r:GetUpdateUrl",
          "r:AccountServer",
          "r:AccountBackServer",
          "r:PaymentAddr",
          "r:UplaodUrl",
          "r:getDeviceUUID",
          "r:getdeviceName"}},
        {"ByteBuffer",
         {"text",          "f:Close",      "f:WriteByte",   "f:WriteInt",    "f:WriteShort",
          "f:WriteLong",   "f:WriteFloat", "f:WriteDouble", "f:WriteString", "f:WriteBytes",
          "f:WriteBuffer", "f:ReadByte",   "f:ReadInt",     "f:ReadShort",   "f:ReadLong",
          "f:ReadFloat",   "f:ReadDouble", "f:ReadString",  "f:ReadBytes",   "f:ReadBuffer",
          "f:ToBytes",     "f:Flush",      "f:New"}},
        {"LuaBehaviour", {"text", "eq", "f:AddClick", "f:RemoveClick", "f:ClearClick"}},
        {"LuaManager",
         {"text", "eq", "f:ReLoadBundle", "f:InitPatcher", "f:UnloadAllAssetBundles", "f:InitStart",
          "f:DoFile", "f:DoString", "f:DoExists", "f:CallFunction", "f:GetLuaTable", "f:LuaGC",
          "f:Close"}},
        {"TimerManager",
         {"text", "eq", "f:StartTimer", "f:StopTimer", "f:AddTimerEvent", "f:RemoveTimerEvent",
          "f:StopTimerEvent", "f:ResumeTimerEvent", "v:Interval"}},
        {"ThreadManager", {"text", "eq", "f:AddEvent"}},
        {"NetworkManager",
         {"text", "eq", "f:OnInit", "f:Unload", "f:CallMethod", "f:AddEvent", "f:SendConnect",
          "f:SendMessage"}},
        {"ResourceManager",
         {"text", "eq", "f:ClearNetHeadData", "f:ClearNetHeadDataByUrl", "f:ClearNetHeadDataByNum",
          "f:SetMaxNetImage", "f:UpLoadImageToServer", "f:UpLoadLocalImage", "f:Initialize",
          "f:Load", "f:LoadTemplate", "f:LoadMaterial", "f:saveToLocalFile", "f:LoadAssetFromLocal",
          "f:UnloadAssetBundle", "r:assetBundleManifest", "r:headFilePath"}},
        {"ObjectPoolManager", {"text", "eq", "f:CreatePool", "f:GetPool", "f:Get", "f:Release"}},
        {"Zipper",
         {"text", "f:UnZipFile", "f:New", "r:progress", "r:error", "r:isDone", "r:isError"}},
        {"ZipperAsyncOperation", {"text", "f:EndInvode", "f:IsCompleted", "f:New"}},
        {"MinaClient",
         {"text", "f:installEvents", "f:initMinaClient", "f:destroy", "f:SendClientParamCall",
          "f:SendClienCallByString", "f:SendClientCall", "f:SendClientCallWithZip",
          "f:NetIsConnect", "f:OnRegister", "f:OnRemove", "f:reset", "f:ConnectServer",
          "f:OnDisconnected", "f:Close", "f:New", "v:app"}},
    };
    return kSurfaces;
}

class ScriptSurfaceTest : public RegistryTest {
  protected:
    /// The own string keys of the registry table `ref` whose values have
    /// `luaType` (any type for -1).
    std::set<std::string> keysOf(int ref, int luaType = -1) {
        // lua_next does not consult metatables, so names inherited from a base class are left out
        // and each type answers only for what it registers itself.
        lua_State* L = state->get();
        bind::StackGuard guard(L);
        bind::detail::Context::pushRef(L, ref);
        std::set<std::string> out;
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            // Keys that are not strings are passed over before lua_tostring could convert them. A
            // negative luaType accepts any value; real Lua types start at 0, so -1 cannot clash
            // with one.
            if (lua_type(L, -2) == LUA_TSTRING && (luaType < 0 || lua_type(L, -1) == luaType))
                out.insert(lua_tostring(L, -2));
            lua_pop(L, 1);
        }
        return out;
    }

    /// The surface of the class as Surface entries.
    std::set<std::string> walk(const bind::detail::ClassInfo& cls) {
        std::set<std::string> out;
        // The filter on functions matters because a class table can also hold other things, such
        // as the table of a nested class. Instance methods and static functions both come out as
        // "f:".
        for (const std::string& f : keysOf(cls.classTable, LUA_TFUNCTION))
            out.insert("f:" + f);
        // Instance and static variables are merged into one pair of sets, so the result does not
        // say which of the two a variable is.
        std::set<std::string> readable = keysOf(cls.getters);
        std::set<std::string> writable = keysOf(cls.setters);
        readable.merge(keysOf(cls.staticGetters));
        writable.merge(keysOf(cls.staticSetters));
        // A name with both a getter and a setter is reported once, as "v:". MinaClient's `app` has
        // both and becomes "v:app", while Zipper's `progress` has only a getter and becomes
        // "r:progress".
        for (const std::string& r : readable)
            out.insert((writable.count(r) ? "v:" : "r:") + r);
        // Only names without a getter are left for this loop. Without the test, each "v:" name
        // would appear a second time as "w:".
        for (const std::string& w : writable) {
            if (!readable.count(w))
                out.insert("w:" + w);
        }
        for (const std::string& c : keysOf(cls.constants))
            out.insert("c:" + c);
        // Only equality and the text form are reported. Other metamethods do not show up, so
        // adding one does not upset the comparison.
        const std::set<std::string> meta = keysOf(cls.metatable, LUA_TFUNCTION);
        if (meta.count("__eq"))
            out.insert("eq");
        if (meta.count("__tostring"))
            out.insert("text");
        return out;
    }

    // Returns the first class with this bare name, or null. The pointer leads into the state's own
    // list and must not be used after the state is gone.
    const bind::detail::ClassInfo* find(std::string_view name) {
        for (const bind::detail::ClassInfo& cls : state->context().classes()) {
            if (cls.name == name)
                return &cls;
        }
        return nullptr;
    }

    /// Registers every step with `host` handed in.
    void registerWith(LuaBinder::HostClasses host) {
        // The host's classes have to be handed over before the first step, since a state can be
        // registered only once and they take their place among the other classes.
        LuaBinder binder(*state, std::move(host));
        while (binder.step()) {
        }
    }
};

// The comparison runs both ways. If Util's DataPath became writable, the walk would give
// "v:DataPath", and the test would report "r:DataPath" as lacking and the new entry as not its
// own. A name under `later`, such as "f:GetLanguage", may be there or not.
TEST_F(ScriptSurfaceTest, EachFrameworkTypeHasExactlyItsNames) {
    registerAll();
    for (const Surface& s : surfaces()) {
        const bind::detail::ClassInfo* cls = find(s.type);
        // This has to stop the test, because the next line dereferences the pointer.
        ASSERT_NE(cls, nullptr) << s.type;
        const std::set<std::string> got = walk(*cls);
        for (const std::string& name : s.names)
            EXPECT_TRUE(got.count(name)) << s.type << " lacks " << name;
        for (const std::string& name : got) {
            // Counts the name in both lists; one hit in either is enough.
            const bool promised = std::count(s.names.begin(), s.names.end(), name) +
                                      std::count(s.later.begin(), s.later.end(), name) >
                                  0;
            EXPECT_TRUE(promised) << s.type << " carries " << name << ", which is not its own";
        }
    }
    // LuaHelper is a static library: a plain table of functions.
    EXPECT_EQ(eval("return getmetatable(LuaFramework.LuaHelper)"), "nil");
}

// Empty types that only give beginClass a C++ type to register under the name. There are two so
// that each registered class has a type of its own.
class GameManagerStandIn {};
class PanelManagerStandIn {};

TEST_F(ScriptSurfaceTest, TheLastTwoStepsRegisterInTheirOrder) {
    // The two classes of the start-up wiring come in through their slots.
    registerWith({{"GameManager",
                   [](bind::LuaState& s) {
                       bind::ModuleBuilder fw =
                           s.globalModule().module(LuaBinder::kFrameworkModule);
                       fw.beginClass<GameManagerStandIn>("GameManager");
                   }},
                  {"PanelManager", [](bind::LuaState& s) {
                       bind::ModuleBuilder fw =
                           s.globalModule().module(LuaBinder::kFrameworkModule);
                       fw.beginClass<PanelManagerStandIn>("PanelManager");
                   }}});
    // GameManager is expected between LuaBehaviour and LuaManager, and PanelManager after
    // LuaManager, although the two slots were handed in together. This shows that the binder calls
    // each slot at its own place within the step.
    const std::vector<std::string> expected = {
        // Step 15 (LuaHelper is a library, not a class; SoundManager is not built yet).
        "Util", "AppConst", "ByteBuffer", "LuaBehaviour", "GameManager", "LuaManager",
        "PanelManager", "TimerManager",
        // Step 16 (GameCenterManager is not built yet).
        "ThreadManager", "NetworkManager", "ResourceManager", "ObjectPoolManager", "Zipper",
        "ZipperAsyncOperation",
        // The tweening module, between the zip classes and "Mina".
        "Ease", "Tween", "MinaClient"};
    std::vector<std::string> got;
    bool from = false;
    for (const bind::detail::ClassInfo& cls : state->context().classes()) {
        // Turns true at "Util" and stays so. Classes of the earlier steps are skipped, and
        // everything from there to the end is collected, so an unexpected class added last also
        // fails the comparison.
        from = from || cls.name == "Util";
        if (from)
            got.push_back(cls.name);
    }
    EXPECT_EQ(got, expected);
    // The class list alone does not show that scripts can reach the two classes, so their paths
    // are looked up as well.
    for (const char* path : {"LuaFramework.GameManager", "LuaFramework.PanelManager"})
        EXPECT_TRUE(present(path)) << path;
}

TEST_F(ScriptSurfaceTest, TheNewMembersWork) {
    registerAll();
    // A missing key and a value of the wrong kind give different errors: {} has no 'items', while
    // {items = 5} has one that is not a list. GetListFromDict keeps mixed values in order, so the
    // second item is still "two" and the third still a table. GetObjectFromDict must return the
    // same table it found, since == on plain tables compares identity. NewIntDict gives an
    // ordinary Lua table, so scripts can set fields on it directly.
    check({
        {"local l = LuaFramework.Util.ListStringToList({'a', 'b'}) return #l .. l[1] .. l[2]",
         "2ab"},
        {"return #LuaFramework.Util.ListStringToList({})", "0"},
        {"local d = {items = {1, 'two', {}}} local l = LuaFramework.Util.GetListFromDict(d, "
         "'items') "
         "return #l .. l[2] .. type(l[3])",
         "3twotable"},
        {"LuaFramework.Util.GetListFromDict({items = 5}, 'items')",
         "error: the value under 'items' is not a list"},
        {"LuaFramework.Util.GetListFromDict({}, 'items')",
         "error: The given key 'items' was not present in the dictionary."},
        {"local t = {} return LuaFramework.Util.GetObjectFromDict({k = t}, 'k') == t", "true"},
        {"return LuaFramework.Util.GetObjectFromDict({k = 'v'}, 'k')", "v"},
        {"LuaFramework.Util.GetObjectFromDict({k = 'v'}, 'x')",
         "error: The given key 'x' was not present in the dictionary."},
        {"LuaFramework.Util.GetObjectFromDict(5, 'x')", "error: table expected, got number"},
        {"local d = LuaFramework.Util.NewIntDict() d.a = 1 return type(d) .. d.a", "table1"},
        {"return tostring(LuaFramework.Util.New()):match('^Util') ~= nil", "true"},
        {"return LuaFramework.AppConst.New() ~= nil", "true"},
        {"local op = LuaFramework.Zipper.ZipperAsyncOperation.New() op:EndInvode() "
         "return op:IsCompleted()",
         "true"},
    });
}

}  // namespace
}  // namespace pc::registry::test
