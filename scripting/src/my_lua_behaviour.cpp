/*
 * Connects a scene component to an instance of a Lua class. On creation it requires the script
 * named by ScriptName, calls the module's New and keeps the returned table, into which it puts the
 * component's own objects. Scene events are then forwarded as method calls on that table. A method
 * the script does not define is skipped, so scripts implement only the hooks they want. Without a
 * state or an instance the forwarding does nothing.
 */
#include "scripting/my_lua_behaviour.hpp"

#include <fmt/format.h>
#include <lua.hpp>

#include "runtime/app/log.hpp"
#include "runtime/bind/lua_state.hpp"
#include "runtime/scene/scene_object.hpp"
#include "scripting/lua_manager.hpp"

namespace pc::scripting {

namespace {

// t[k] as Lua indexing does it (metamethods included), run under a protected
// call because an __index function may raise.
int indexField(lua_State* L) {
    // Takes the table at index 1 and the key on top; the value replaces the key and is returned.
    lua_gettable(L, 1);
    return 1;
}

// Pushes instance[name] (the instance at `selfIdx`); a raising lookup
// leaves the stack at `base` and throws.
void pushIndexed(bind::LuaState& state, int base, int selfIdx, std::string_view name) {
    lua_State* L = state.get();
    // `selfIdx` has to be an absolute index, because the pushes below would shift a relative one.
    // On success the handler is removed again, so the net effect is one pushed value.
    const int handler = lua_gettop(L) + 1;
    state.pushHandler();
    lua_pushcfunction(L, &indexField);
    lua_pushvalue(L, selfIdx);
    lua_pushlstring(L, name.data(), name.size());
    if (lua_pcall(L, 2, 1, handler) != 0) {
        std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error in __index";
        lua_settop(L, base);
        throw bind::LuaError(std::move(msg), std::string());
    }
    lua_remove(L, handler);
}

}  // namespace

bind::LuaState* MyLuaBehaviour::GetMainLuaState() {
    return LuaManager::mainState();
}

std::optional<bind::Value> MyLuaBehaviour::require(std::string_view fileName) {
    if (!luaState_)
        return std::nullopt;
    std::optional<bind::ValueList> results = luaState_->call("require", fileName);
    // No result and a nil result are treated alike; a module that returns some other value, even
    // false, is left for the caller to judge.
    if (!results || results->empty() || results->front().isNil())
        return std::nullopt;
    return std::move(results->front());
}

bool MyLuaBehaviour::loadScript(std::string_view scriptName) {
    if (scriptName.empty()) {
        app::Log::error("The ScriptName must be set.");
        return false;
    }
    ScriptName = std::string(scriptName);
    // A local copy, so the messages below name the requested script even if the field changes
    // while Lua code runs.
    const std::string name = ScriptName;
    std::optional<bind::Value> module = require(name);
    // Points into `module`, which must therefore stay alive until New has been called.
    const bind::LuaTable* moduleTable = module ? module->asTable() : nullptr;
    if (!moduleTable) {
        app::Log::error("Invalid script file '{}', metatable needed as a result.", name);
        return false;
    }
    lua_State* L = luaState_->enter();
    const int base = lua_gettop(L);
    moduleTable->push(L);
    // The module sits at base + 1. The lookup honours metatables, so a class may inherit New.
    pushIndexed(*luaState_, base, base + 1, "New");
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, base);
        app::Log::error("Invalid metatable of script '{}', function 'New' needed.", name);
        return false;
    }
    // Takes its own reference to the function before the stack is cut back to `base`.
    const bind::LuaFunction newFn(L, -1);
    lua_settop(L, base);
    // The module is passed as the first argument, as module:New() would do in Lua.
    std::optional<bind::ValueList> made = newFn.call(*module);
    const bind::LuaTable* instance = made && !made->empty() ? made->front().asTable() : nullptr;
    if (!instance) {
        // Something other than a table cannot carry the component's fields
        // or methods either, so it counts as no instance at all.
        app::Log::error("Invalid 'New' method of script '{}', a return value needed.", name);
        return false;
    }
    bindScript(instance->clone());
    return true;
}

// The fields are set after New has returned, so they are missing inside New but present from Awake
// on. They overwrite fields of the same name that New made.
void MyLuaBehaviour::bindScript(bind::LuaTable script) {
    self_ = std::move(script);
    self_.set("transform", bind::Value(static_cast<scene::Object*>(&transform())));
    self_.set("sceneObject", bind::Value(static_cast<scene::Object*>(&sceneObject())));
    self_.set("behaviour", bind::Value(static_cast<scene::Object*>(this)));
}

// Returns an empty optional when there is no instance or no such method. A field that exists but
// is not a function throws, and so does an __index that raises.
std::optional<bind::ValueList> MyLuaBehaviour::CallLuaMethod(std::string_view func,
                                                             std::span<const bind::Value> args) {
    if (!luaState_ || !self_.valid())
        return std::nullopt;
    lua_State* L = luaState_->enter();
    const int base = lua_gettop(L);
    luaState_->pushHandler();
    // The handler is at base + 1 and the instance at base + 2; pushIndexed then adds the function
    // at base + 3.
    self_.push(L);
    pushIndexed(*luaState_, base, base + 2, func);
    if (lua_isnil(L, -1)) {
        lua_settop(L, base);
        return std::nullopt;
    }
    if (!lua_isfunction(L, -1)) {
        const char* kind = luaL_typename(L, -1);
        lua_settop(L, base);
        throw bind::LuaError(
            fmt::format("script '{}': field '{}' is a {}, not a function", ScriptName, func, kind),
            std::string());
    }
    // handler, function, instance, arguments: the order finishCall expects.
    lua_insert(L, base + 2);
    // Pushing a value may throw, and the half-built call must not stay on the stack.
    try {
        for (const bind::Value& v : args)
            v.push(L, luaState_->context());
    } catch (...) {
        lua_settop(L, base);
        throw;
    }
    // The extra one counts the instance: two arguments make a call with three.
    return luaState_->finishCall(base, static_cast<int>(args.size()) + 1);
}

void MyLuaBehaviour::onCreate() {
    // Looked up once, at creation; a component made before the host has a state keeps null and its
    // hooks do nothing.
    luaState_ = GetMainLuaState();
    if (!luaState_ || ScriptName.empty())
        return;
    // Awake runs only on a fully bound instance; after a failed load the later hooks find no
    // instance to call.
    if (loadScript(ScriptName))
        CallLuaMethod("Awake");
}

void MyLuaBehaviour::onFirstFrame() {
    CallLuaMethod("Start");
}

void MyLuaBehaviour::onEnable() {
    CallLuaMethod("OnEnable");
}

void MyLuaBehaviour::onDisable() {
    CallLuaMethod("OnDisable");
}

void MyLuaBehaviour::forwardContact(std::string_view method, const scene::Contact& contact) {
    // The object's own flag decides, whatever its parents'.
    if (!sceneObject().activeSelf() || !luaState_ || !self_.valid())
        return;
    lua_State* L = luaState_->enter();
    lua_createtable(L, 0, 5);
    // The record holds its own reference, so the table can leave the stack before its fields are
    // set.
    bind::LuaTable record(L, -1);
    lua_pop(L, 1);
    record.set("other", bind::Value(static_cast<scene::Object*>(contact.other.get())));
    record.set("point", bind::Value(contact.point));
    record.set("normal", bind::Value(contact.normal));
    record.set("relativeVelocity", bind::Value(contact.relativeVelocity));
    record.set("pointCount", bind::Value(contact.pointCount));
    const bind::Value arg(std::move(record));
    CallLuaMethod(method, std::span<const bind::Value>(&arg, 1));
}

void MyLuaBehaviour::onContactEnter(const scene::Contact& contact) {
    forwardContact("OnCollisionEnter", contact);
}

void MyLuaBehaviour::onContactStay(const scene::Contact& contact) {
    forwardContact("OnCollisionStay", contact);
}

void MyLuaBehaviour::onDestroy() {
    if (self_.empty())
        return;
    // Released even when the script's OnDestroy raises.
    struct Release {
        bind::LuaTable& table;
        // Runs after the call below on both paths, a return or an exception, and lets Lua collect
        // the instance.
        ~Release() { table.reset(); }
    } release{self_};
    CallLuaMethod("OnDestroy");
}

}  // namespace pc::scripting
