/*
 * Publishes GameManager to the scripts as a class of the LuaFramework module. The two registries
 * cross the border as copies: a getter builds a fresh Lua table from the C++ map, and a setter
 * reads a whole table into a new map before swapping it in. A script that edits a table it was
 * given must therefore assign it back for the change to count. Pool callbacks travel the other
 * way, as C++ functions that hold a Lua function.
 */
#include <lua.hpp>

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/bind/numbers.hpp"
#include "startup/game_manager.hpp"
#include "startup/lua/lua_startup.hpp"

namespace pc::startup::lua {
namespace {

constexpr std::string_view kFrameworkModule = "LuaFramework";

/// A pool callback that calls the script function once per call; a raising
/// function is logged, since the asset service that ends the load is not a
/// script and cannot take the error.
framework::GamePools::PoolCallback poolCallback(std::optional<bind::LuaFunction> fn,
                                                const char* what) {
    // A missing or empty function becomes an empty callback, not a wrapper that would fail when
    // called.
    if (!fn || fn->empty())
        return {};
    // std::function needs a target that can be copied; through the shared pointer all copies use
    // one held Lua function, which is let go with the last of them.
    auto held = std::make_shared<bind::LuaFunction>(std::move(*fn));
    return [held, what](const std::string& poolName) {
        try {
            held->call(poolName);
        } catch (const std::exception& e) {
            app::Log::error("GameManager.CreateObjPool: the {} callback of pool {} failed: {}",
                            what, poolName, e.what());
        }
    };
}

// Expects the target table on top of the stack. Pushing the value moves the table to -2, and
// lua_setfield pops the value again, so the table is back on top for the next field.
void setField(lua_State* L, const char* key, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

// Reads one field of the entry at `idx` and leaves the stack as it found it. The type test is
// strict: a number is refused, although Lua would convert it to text. On a throw the pushed value
// stays behind for the caller's StackGuard.
std::string textField(lua_State* L, int idx, const char* key, const char* registry) {
    lua_getfield(L, idx, key);
    if (lua_type(L, -1) != LUA_TSTRING)
        throw bind::ScriptError(
            fmt::format("GameManager.{}: every entry needs a text field '{}'", registry, key));
    // The text is copied before the pop, because Lua guarantees the pointer only while the value
    // is on the stack.
    std::string out(lua_tostring(L, -1));
    lua_pop(L, 1);
    return out;
}

// Turns a table key into a registry id. A text key such as "5" is refused even though it looks
// like a number, and so is a number that does not fit the id type: 70000 is too large for the
// uint16_t ids of the masks, but fine for the int32_t ids of the resources.
template <class Id>
Id checkedId(lua_State* L, int idx, const char* registry) {
    if (lua_type(L, idx) != LUA_TNUMBER)
        throw bind::ScriptError(fmt::format("GameManager.{}: keys must be numbers", registry));
    const double v = lua_tonumber(L, idx);
    if (const bind::IntegerFault fault = bind::integerFault<Id>(v, true);
        fault != bind::IntegerFault::None) {
        throw bind::ScriptError(
            fmt::format("GameManager.{}: key {} is out of range for its id type ({})", registry, v,
                        bind::describe(fault)));
    }
    return bind::toInteger<Id>(v);
}

// The registries reach the scripts as tables of plain entry tables; a table
// assigned back replaces the whole registry, and a malformed one changes nothing.
bind::LuaTable maskTable(bind::LuaState& state) {
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    lua_newtable(L);
    for (const auto& [id, mask] : GameManager::MaskConfigs()) {
        lua_pushnumber(L, id);
        lua_createtable(L, 0, 3);
        setField(L, "cn_name", mask->cn_name);
        setField(L, "name", mask->name);
        setField(L, "path", mask->path);
        // The stack holds the outer table, the id and the entry, in that order; lua_rawset stores
        // the entry under the id and pops both, leaving the outer table on top for the next round.
        lua_rawset(L, -3);
    }
    // The returned handle is built before the guard is destroyed, so the new table is still on the
    // stack when it is taken.
    return bind::LuaTable(L, -1);
}

// Collects the entries in `next` and touches the live registry only after the loop, which is why a
// throw from checkedId or textField halfway leaves the old masks in place. An empty table empties
// the registry.
void replaceMasks(bind::LuaState& state, const bind::LuaTable& table) {
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    table.push(L);
    // The absolute index stays valid while lua_next pushes keys and values above the table.
    const int t = lua_gettop(L);
    MaskMap next;
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
        const auto id = checkedId<uint16_t>(L, -2, "MaskConfigs");
        const int v = lua_gettop(L);
        // C++ leaves the order of these three reads open. Any order works, because each read
        // restores the stack and `v` is an absolute index.
        next[id] = std::make_shared<MaskInfo>(textField(L, v, "cn_name", "MaskConfigs"),
                                              textField(L, v, "name", "MaskConfigs"),
                                              textField(L, v, "path", "MaskConfigs"));
        // Only the value is popped. The key has to stay on top, since lua_next uses it to find the
        // following entry.
        lua_pop(L, 1);
    }
    GameManager::MaskConfigs() = std::move(next);
}

// Serves both the GetResDic method and the resDic property. The entry fields are capitalised here,
// Name and Path, unlike the lower-case ones of a mask.
bind::LuaTable resTable(bind::LuaState& state) {
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    lua_newtable(L);
    for (const auto& [id, res] : GameManager::GetResDic()) {
        lua_pushnumber(L, id);
        lua_createtable(L, 0, 2);
        setField(L, "Name", res->Name);
        setField(L, "Path", res->Path);
        lua_rawset(L, -3);
    }
    return bind::LuaTable(L, -1);
}

// Works like replaceMasks, with the new map swapped in only at the end, but the ids are signed, so
// negative keys are accepted.
void replaceRes(bind::LuaState& state, const bind::LuaTable& table) {
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    table.push(L);
    const int t = lua_gettop(L);
    ResMap next;
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
        const auto id = checkedId<int32_t>(L, -2, "resDic");
        const int v = lua_gettop(L);
        next[id] = std::make_shared<ObjRes>(textField(L, v, "Name", "resDic"),
                                            textField(L, v, "Path", "resDic"));
        lua_pop(L, 1);
    }
    GameManager::GetResDic() = std::move(next);
}

}  // namespace

void bindGameManager(bind::LuaState& state) {
    // The accessors below run long after this function has returned, so they capture the state's
    // address by value.
    bind::LuaState* s = &state;
    bind::ModuleBuilder fw = state.globalModule().module(kFrameworkModule);
    fw.beginClass<GameManager, framework::Manager>("GameManager")
        .method("GetResDic", [s](GameManager&) { return resTable(*s); })
        .method("CheckExtractResource", &GameManager::CheckExtractResource)
        .method("OnResourceInited", &GameManager::OnResourceInited)
        .method("CaptureScreen", &GameManager::CaptureScreen)
        .staticFunction(
            "AddMask",
            [](uint16_t id, std::string cn, std::string name, std::string path) {
                // A taken id is raised as a script error instead of being returned as false: a
                // second AddMask with id 7 stops the calling script and leaves the first entry as
                // it was.
                if (!GameManager::AddMask(id, std::move(cn), std::move(name), std::move(path)))
                    throw bind::ScriptError(
                        fmt::format("GameManager.AddMask: id {} is already present", id));
            })
        .staticFunction("AddRes",
                        [](int32_t id, std::string name, std::string path) {
                            if (!GameManager::AddRes(id, std::move(name), std::move(path)))
                                throw bind::ScriptError(fmt::format(
                                    "GameManager.AddRes: id {} is already present", id));
                        })
        .staticProperty(
            "MaskConfigs", [s]() { return maskTable(*s); },
            [s](bind::LuaTable t) { replaceMasks(*s, t); })
        .staticProperty(
            "resDic", [s]() { return resTable(*s); }, [s](bind::LuaTable t) { replaceRes(*s, t); })
        .staticFunction(
            "CreateObjPool",
            [](std::string pool, std::string resPath, int initSize, int maxSize) {
                // The three forms differ in their number of arguments; this one leaves both
                // callbacks at their empty defaults.
                GameManager::CreateObjPool(pool, resPath, initSize, maxSize);
            },
            [](std::string pool, std::string resPath, int initSize, int maxSize,
               std::optional<bind::LuaFunction> func) {
                GameManager::CreateObjPool(pool, resPath, initSize, maxSize,
                                           poolCallback(std::move(func), "func"));
            },
            [](std::string pool, std::string resPath, int initSize, int maxSize,
               std::optional<bind::LuaFunction> func, std::optional<bind::LuaFunction> active) {
                // A script that wants only `active` can leave `func` without a value here, which
                // poolCallback turns into an empty callback.
                GameManager::CreateObjPool(pool, resPath, initSize, maxSize,
                                           poolCallback(std::move(func), "func"),
                                           poolCallback(std::move(active), "active"));
            })
        .staticFunction("GetPoolObject",
                        [](std::string_view pool) { return GameManager::GetPoolObject(pool); })
        .staticFunction("HasPool", [](std::string_view pool) { return GameManager::HasPool(pool); })
        .staticFunction("ReturnObjectToPool",
                        [](std::string_view pool, std::optional<scene::SceneObject*> obj) {
                            // An absent object is passed on as nullptr, so what happens then is
                            // decided by the pool and not by this binding.
                            GameManager::ReturnObjectToPool(pool, obj.value_or(nullptr));
                        });
}

}  // namespace pc::startup::lua
