/*
 * Keeps Lua values reachable from C++ by holding a registry slot together with a shared pointer to
 * the state's core. Table operations check that the handle is usable, enter the state through its
 * owner, push the table and convert the result. The core can outlive the Lua state, so a table
 * handle used after closing gives empty values, a zero length or an ignored write.
 */
#include "runtime/bind/lua_ref.hpp"

#include "runtime/app/log.hpp"
#include "runtime/bind/lua_state.hpp"

namespace pc::bind {

LuaRef::LuaRef(lua_State* L, int idx) {
    if (lua_isnoneornil(L, idx))
        return;
    m_core = detail::Context::from(L).core;
    // luaL_ref pops what it stores, so a copy is pushed and the caller's stack stays unchanged.
    lua_pushvalue(L, idx);
    m_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

LuaRef::LuaRef(LuaRef&& other) noexcept
    : m_core(std::move(other.m_core)), m_ref(other.m_ref), m_warned(other.m_warned) {
    // The source gives up its slot, so two handles never release the same one.
    other.m_ref = LUA_NOREF;
}

LuaRef& LuaRef::operator=(LuaRef&& other) noexcept {
    if (this != &other) {
        // Must come before the members are overwritten, or the old slot would stay occupied.
        reset();
        m_core = std::move(other.m_core);
        m_ref = other.m_ref;
        m_warned = other.m_warned;
        other.m_ref = LUA_NOREF;
    }
    return *this;
}

void LuaRef::reset() {
    if (m_core && m_ref != LUA_NOREF)
        m_core->release(m_ref);
    m_ref = LUA_NOREF;
    m_core.reset();
}

// Takes a second slot for the same Lua value; a table is shared, not copied.
LuaRef LuaRef::clone() const {
    if (!valid())
        return LuaRef();
    lua_State* L = m_core->owner->enter();
    push(L);
    LuaRef copy(L, -1);
    lua_pop(L, 1);
    return copy;
}

void LuaRef::push(lua_State* L) const {
    if (valid()) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
    } else {
        lua_pushnil(L);
    }
}

int LuaRef::type() const {
    if (!valid())
        return LUA_TNIL;
    // Reads the state directly instead of calling enter(), so asking for the type does not drain
    // pending work.
    lua_State* L = m_core->L;
    push(L);
    const int t = lua_type(L, -1);
    lua_pop(L, 1);
    return t;
}

bool LuaRef::usableOrWarn(std::string_view what) const {
    if (m_ref == LUA_NOREF || !m_core)
        return false;
    if (m_core->closed.load()) {
        if (!m_warned) {
            m_warned = true;
            app::Log::warning("Lua {} used after its state was closed; ignored", what);
        }
        return false;
    }
    return true;
}

LuaTable LuaTable::clone() const {
    LuaTable t;
    static_cast<LuaRef&>(t) = LuaRef::clone();
    return t;
}

Value LuaTable::get(std::string_view key) const {
    if (!usableOrWarn("table"))
        return Value();
    LuaState& s = *core()->owner;
    lua_State* L = s.enter();
    StackGuard guard(L);
    push(L);
    lua_pushlstring(L, key.data(), key.size());
    // Raw access bypasses __index, so no metamethod can raise an error outside a protected call.
    lua_rawget(L, -2);
    return Value::fromStack(L, s.context(), -1);
}

Value LuaTable::get(int index) const {
    if (!usableOrWarn("table"))
        return Value();
    LuaState& s = *core()->owner;
    lua_State* L = s.enter();
    StackGuard guard(L);
    push(L);
    lua_rawgeti(L, -1, index);
    return Value::fromStack(L, s.context(), -1);
}

void LuaTable::set(std::string_view key, const Value& value) const {
    if (!usableOrWarn("table"))
        return;
    LuaState& s = *core()->owner;
    lua_State* L = s.enter();
    StackGuard guard(L);
    push(L);
    lua_pushlstring(L, key.data(), key.size());
    value.push(L, s.context());
    lua_rawset(L, -3);
}

size_t LuaTable::length() const {
    if (!usableOrWarn("table"))
        return 0;
    lua_State* L = core()->owner->enter();
    StackGuard guard(L);
    push(L);
    return lua_objlen(L, -1);
}

LuaFunction LuaFunction::clone() const {
    LuaFunction f;
    static_cast<LuaRef&>(f) = LuaRef::clone();
    return f;
}

}  // namespace pc::bind
