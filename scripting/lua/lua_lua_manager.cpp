// The Lua host as the scripts see it. The start phases are routines of the
// manager itself: a script starts one and gets nothing back, as it runs on
// over the next frames.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "runtime/bind/bind.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "scripting/lua/lua_scripting.hpp"
#include "scripting/lua_manager.hpp"

namespace pc::scripting::lua {
namespace {

using Results = std::optional<bind::ValueList>;

// The span points into the array behind the caller's initializer list. That array lives until the
// full call expression in the binding lambda ends, so the values are valid for the whole of
// CallFunction, but nothing may keep the span after it returns. An empty optional from the host is
// passed on as it is, distinct from a list with no values.
Results call(LuaManager& m, std::string_view name, std::initializer_list<bind::Value> args) {
    return m.CallFunction(name, std::span<const bind::Value>(args.begin(), args.size()));
}

}  // namespace

// The quoted names are what scripts call, so renaming a C++ method leaves scripts working, while
// changing a string breaks them. The two routine phases pass the manager to startRoutine along
// with the routine. The Do methods and GetLuaTable hand the host's result back, and CallFunction
// does so through call.
void bindLuaManager(bind::ModuleBuilder& module) {
    module.beginClass<LuaManager, framework::Manager>("LuaManager")
        .method("ReLoadBundle", [](LuaManager& m, std::string_view name,
                                   bool fromPkg) { m.ReLoadBundle(name, fromPkg); })
        .method("InitPatcher", [](LuaManager& m) { loop::startRoutine(m, m.InitPatcher()); })
        .method("InitStart", [](LuaManager& m) { loop::startRoutine(m, m.InitStart()); })
        .method("UnloadAllAssetBundles", [](LuaManager& m) { m.UnloadAllAssetBundles(); })
        .method("DoFile", [](LuaManager& m, std::string_view file) { return m.DoFile(file); })
        .method("DoString", [](LuaManager& m, std::string_view chunk) { return m.DoString(chunk); })
        .method("DoExists", [](LuaManager& m, std::string_view file) { return m.DoExists(file); })
        // Up to six arguments after the name, so the host's rule for more
        // than five (called with none) holds for scripts too.
        .method(
            "CallFunction", [](LuaManager& m, std::string_view n) { return call(m, n, {}); },
            [](LuaManager& m, std::string_view n, bind::Value a) {
                // The parameter is the lambda's own copy, so it can be moved into the list instead
                // of being copied again.
                return call(m, n, {std::move(a)});
            },
            [](LuaManager& m, std::string_view n, bind::Value a, bind::Value b) {
                return call(m, n, {std::move(a), std::move(b)});
            },
            [](LuaManager& m, std::string_view n, bind::Value a, bind::Value b, bind::Value c) {
                return call(m, n, {std::move(a), std::move(b), std::move(c)});
            },
            [](LuaManager& m, std::string_view n, bind::Value a, bind::Value b, bind::Value c,
               bind::Value d) {
                return call(m, n, {std::move(a), std::move(b), std::move(c), std::move(d)});
            },
            [](LuaManager& m, std::string_view n, bind::Value a, bind::Value b, bind::Value c,
               bind::Value d, bind::Value e) {
                return call(m, n,
                            {std::move(a), std::move(b), std::move(c), std::move(d), std::move(e)});
            },
            [](LuaManager& m, std::string_view n, bind::Value a, bind::Value b, bind::Value c,
               bind::Value d, bind::Value e, bind::Value f) {
                // With six values the span's size is 6, past the limit of five. Nothing is dropped
                // here: the list is passed whole and the host applies its rule to the count.
                return call(m, n,
                            {std::move(a), std::move(b), std::move(c), std::move(d), std::move(e),
                             std::move(f)});
            })
        .method("GetLuaTable",
                [](LuaManager& m, std::string_view path) { return m.GetLuaTable(path); })
        .method("LuaGC", [](LuaManager& m) { m.LuaGC(); })
        .method("Close", [](LuaManager& m) { m.Close(); });
}

}  // namespace pc::scripting::lua
