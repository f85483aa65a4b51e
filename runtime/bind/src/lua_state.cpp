/*
 * Owns a Lua state, runs text chunks and named functions in it, and turns Lua failures into C++
 * exceptions. Both ways of running code note the stack height, push the error handler just above
 * it, then the function and its arguments, and end in one shared step that depends on this layout.
 * The state belongs to the thread that created it, and entering it first drains work queued on the
 * core. Handles share that core, so shutdown marks it closed and clears its pointers.
 */
#include "runtime/bind/lua_state.hpp"

#include <fmt/format.h>

#include <cassert>

#include "runtime/app/log.hpp"
#include "runtime/bind/module_builder.hpp"

namespace pc::bind {

namespace {

constexpr std::string_view kTracebackMark = "\nstack traceback:";

// The error handler of every protected call: the message with a traceback.
int traceback(lua_State* L) {
    const char* msg = lua_tostring(L, 1);
    if (!msg) {
        // Error objects that are neither strings nor numbers get a chance to describe themselves;
        // otherwise a table, for example, is reported as "(error object is a table value)".
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
            msg = lua_tostring(L, -1);
        } else {
            msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        }
    }
    // Level 1 starts the trace at the function that raised the error, leaving out this handler.
    luaL_traceback(L, L, msg, 1);
    return 1;
}

// Normal indexing for the dotted walk when a table has a metatable; run in
// protected mode so a raising __index cannot unwind through host frames.
int indexTrampoline(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

// Splits the handler's text at the mark: "a.lua:1: boom\nstack traceback:..." gives the message
// "a.lua:1: boom" and a traceback starting at "stack traceback:", since the + 1 skips the newline.
// Text without the mark becomes the message alone.
LuaError makeError(std::string full) {
    const size_t at = full.find(kTracebackMark);
    if (at == std::string::npos)
        return LuaError(std::move(full), std::string());
    return LuaError(full.substr(0, at), full.substr(at + 1));
}

int isMissing(lua_State* L) {
    detail::ObjectBox* box = detail::toBox(L, 1);
    lua_pushboolean(L, lua_isnoneornil(L, 1) || (box && box->destroyed()));
    return 1;
}

}  // namespace

// The base class is initialised first, so what() is built from both strings before they are moved
// into the members.
LuaError::LuaError(std::string message, std::string traceback)
    : std::runtime_error(traceback.empty() ? message : message + "\n" + traceback),
      m_message(std::move(message)),
      m_traceback(std::move(traceback)) {}

LuaState::LuaState() {
    m_L = luaL_newstate();
    if (!m_L)
        throw std::runtime_error("cannot create a Lua state (out of memory)");
    m_core = std::make_shared<detail::StateCore>();
    m_core->L = m_L;
    m_core->owner = this;
    m_core->ownerThread = std::this_thread::get_id();
    m_ctx = std::make_unique<detail::Context>(m_core);

    // The registry reference keeps the handler alive between calls.
    lua_pushcfunction(m_L, &traceback);
    m_ctx->tracebackRef = luaL_ref(m_L, LUA_REGISTRYINDEX);

    // Identity cache of pushed objects; weak values so Lua decides lifetime.
    lua_newtable(m_L);
    lua_createtable(m_L, 0, 1);
    lua_pushliteral(m_L, "v");
    lua_setfield(m_L, -2, "__mode");
    lua_setmetatable(m_L, -2);
    m_ctx->objectCacheRef = luaL_ref(m_L, LUA_REGISTRYINDEX);

    detail::installShared(m_L, *m_ctx);
    m_ctx->delegateClass = &detail::installDelegateClass(m_L, *m_ctx);
}

LuaState::~LuaState() {
    assert(m_core->onOwnerThread());
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        // Set before lua_close, so a handle used by a finalizer during closing already sees the
        // state as closed. Pending work is dropped, not drained, because lua_close frees the
        // registry as a whole.
        m_core->closed.store(true);
        m_core->pending.clear();
    }
    lua_close(m_L);
    m_core->L = nullptr;
    m_core->owner = nullptr;
}

void LuaState::openStandardLibraries() {
    enter();
    luaL_openlibs(m_L);
}

void LuaState::removeDefaultSearchers() {
    lua_State* L = enter();
    StackGuard guard(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    // Without the package library there is nothing to remove, so this has an effect only after the
    // standard libraries are opened.
    if (!lua_istable(L, -1))
        return;
    lua_getfield(L, -1, "loaders");
    if (!lua_istable(L, -1))
        return;
    // Entry 1 is the preload searcher; the rest search files and C libraries.
    for (int i = static_cast<int>(lua_objlen(L, -1)); i >= 2; --i) {
        lua_pushnil(L);
        lua_rawseti(L, -2, i);
    }
}

void LuaState::collectPending() {
    assert(m_core->onOwnerThread());
    m_core->drain();
}

lua_State* LuaState::enter() {
    assert(m_core->onOwnerThread() && "Lua state used off its owner thread");
    // Checking the flag first spares calls with nothing queued the cost of drain().
    if (m_core->hasPending.load(std::memory_order_acquire))
        m_core->drain();
    return m_L;
}

std::optional<ValueList> LuaState::runString(std::string_view code, std::string_view chunkName) {
    lua_State* L = enter();
    const int base = lua_gettop(L);
    pushHandler();
    // A string_view need not end in a zero byte, but the loader expects a C string.
    const std::string name(chunkName);
    // Mode "t": text only, so no bytecode from outside ever runs.
    if (luaL_loadbufferx(L, code.data(), code.size(), name.c_str(), "t") != 0) {
        // The text is copied before lua_settop drops the Lua string it points into.
        std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "load failed";
        lua_settop(L, base);
        throw LuaError(std::move(msg), std::string());
    }
    return finishCall(base, 0);
}

// An empty optional means either that the name did not lead to a function or that the function
// returned no results.
std::optional<ValueList> LuaState::callList(std::string_view name, std::span<const Value> args) {
    lua_State* L = enter();
    const int base = lua_gettop(L);
    pushHandler();
    if (!pushNamed(name)) {
        lua_settop(L, base);
        return std::nullopt;
    }
    try {
        for (const Value& v : args)
            v.push(L, *m_ctx);
    } catch (...) {
        // A failed conversion leaves the handler, the function and earlier arguments behind, so
        // the stack is cut back before the exception goes on.
        lua_settop(L, base);
        throw;
    }
    return finishCall(base, static_cast<int>(args.size()));
}

// Walks a dotted name from the globals table, keeping just the current container above the
// starting height. On success exactly the function is left on the stack; on failure the stack is
// back where it began.
bool LuaState::pushNamed(std::string_view name) {
    lua_State* L = m_L;
    const int top = lua_gettop(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    size_t start = 0;
    bool found = !name.empty();
    while (found) {
        const size_t dot = name.find('.', start);
        const bool last = dot == std::string_view::npos;
        // For "ui.open" the first dot is at 2, giving "ui"; start then becomes 3 and the last
        // part, "open", runs to the end of the name.
        const std::string_view part =
            name.substr(start, last ? std::string_view::npos : dot - start);
        if (!lua_istable(L, -1)) {
            found = false;
            break;
        }
        lua_pushlstring(L, part.data(), part.size());
        lua_rawget(L, -2);
        if (!last && lua_isnil(L, -1) && lua_getmetatable(L, -2)) {
            // Drops the metatable and the nil, so the container is on top again and can be passed
            // to the trampoline as its first argument.
            lua_pop(L, 2);
            lua_pushcfunction(L, &indexTrampoline);
            lua_pushvalue(L, -2);
            lua_pushlstring(L, part.data(), part.size());
            if (lua_pcall(L, 2, 1, 0) != 0) {
                app::Log::warning("Lua lookup of '{}' failed: {}", name,
                                  lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
                found = false;
                break;
            }
        }
        // Removes the container from under the value just fetched, which becomes the container for
        // the next part.
        lua_remove(L, -2);
        if (last)
            break;
        start = dot + 1;
    }
    if (!found || !lua_isfunction(L, -1)) {
        lua_settop(L, top);
        app::Log::info("Lua function not found: {}", name);
        return false;
    }
    return true;
}

// Expects the handler at base + 1 with the function and nargs arguments above it, and restores the
// stack to base when the call fails or its results have been converted.
std::optional<ValueList> LuaState::finishCall(int base, int nargs) {
    lua_State* L = m_L;
    if (lua_pcall(L, nargs, LUA_MULTRET, base + 1) != 0) {
        size_t len = 0;
        // Taking the length keeps messages that contain zero bytes whole.
        const char* s = lua_tolstring(L, -1, &len);
        std::string full = s ? std::string(s, len) : std::string("(no error message)");
        lua_settop(L, base);
        throw makeError(std::move(full));
    }
    // The handler is still below the results: with base 3 it sits at 4, so a top of 6 means two
    // results, at 5 and 6.
    const int results = lua_gettop(L) - (base + 1);
    if (results <= 0) {
        lua_settop(L, base);
        return std::nullopt;
    }
    ValueList out;
    out.reserve(static_cast<size_t>(results));
    for (int i = 0; i < results; ++i)
        out.push_back(Value::fromStack(L, *m_ctx, base + 2 + i));
    lua_settop(L, base);
    return out;
}

LuaTable LuaState::globals() const {
    lua_pushvalue(m_L, LUA_GLOBALSINDEX);
    // The handle takes its own registry reference, so the pushed value can be popped straight
    // away.
    LuaTable t(m_L, -1);
    lua_pop(m_L, 1);
    return t;
}

ModuleBuilder LuaState::globalModule() {
    return ModuleBuilder(*this, globals(), std::string());
}

void LuaState::setValueTypeMetatable(ValueKind kind, const LuaTable& metatable) {
    lua_State* L = enter();
    // Depends on the five value kinds being consecutive in the enum, starting with Vector2; kinds
    // outside that range are rejected before the array is touched.
    const int slot = static_cast<int>(kind) - static_cast<int>(ValueKind::Vector2);
    if (slot < 0 || slot >= 5)
        throw std::invalid_argument("not a value-type kind");
    int& ref = m_ctx->valueMeta[slot];
    if (ref != LUA_NOREF)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
    // Cleared after the old reference is freed, so passing something other than a table removes
    // the metatable and a later call does not free the slot twice.
    ref = LUA_NOREF;
    if (metatable.type() == LUA_TTABLE) {
        metatable.push(L);
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

void LuaState::addSupportFunctions(ModuleBuilder& module) {
    // The lambda captures this, so the registered function relies on the LuaState staying alive at
    // the same address.
    module.function("setValueTypeMetatable", [this](std::string_view kind, LuaTable table) {
        static constexpr ValueKind kinds[] = {ValueKind::Vector2, ValueKind::Vector3,
                                              ValueKind::Vector4, ValueKind::Color,
                                              ValueKind::Quaternion};
        for (ValueKind k : kinds) {
            // Scripts name a kind by the text valueKindName gives for it, and an unmatched name
            // raises a ScriptError.
            if (valueKindName(k) == kind) {
                setValueTypeMetatable(k, table);
                return;
            }
        }
        throw ScriptError(fmt::format("unknown value type '{}'", kind));
    });
    module.rawFunction("isMissing", &isMissing);
}

}  // namespace pc::bind
