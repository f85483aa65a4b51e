#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "runtime/bind/detail/context.hpp"

namespace pc::bind {

class Value;
using ValueList = std::vector<Value>;

/// A registry reference to one Lua value. Move-only. Released on destruction:
/// at once on the state's thread, otherwise queued for that thread (drained on
/// the next call into the state or by `LuaState::collectPending`). After the
/// state has closed it does nothing.
class LuaRef {
  public:
    LuaRef() = default;
    /// Owner thread. References the value at `idx` (nil gives an empty reference).
    LuaRef(lua_State* L, int idx);
    LuaRef(LuaRef&& other) noexcept;
    LuaRef& operator=(LuaRef&& other) noexcept;
    LuaRef(const LuaRef&) = delete;
    LuaRef& operator=(const LuaRef&) = delete;
    /// Any thread. Releases the reference (see the class comment).
    ~LuaRef() { reset(); }

    /// Owner thread. A second reference to the same value.
    LuaRef clone() const;
    /// Any thread. Releases the reference now; the object becomes empty.
    void reset();
    /// Any thread. Holds a value and its state is still open.
    bool valid() const { return m_core && m_ref != LUA_NOREF && !m_core->closed.load(); }
    /// Any thread. Holds a value (whether or not its state is still open).
    bool empty() const { return m_ref == LUA_NOREF; }
    /// Any thread. The state was closed while this reference held a value.
    bool stateClosed() const { return m_core && m_core->closed.load(); }
    /// Owner thread. Pushes the value (nil when empty or closed).
    void push(lua_State* L) const;
    /// Owner thread. The Lua type of the value (LUA_TNIL when empty or closed).
    int type() const;
    /// The state, or nullptr when empty or closed. Owner thread.
    lua_State* state() const { return valid() ? m_core->L : nullptr; }

  protected:
    /// True when the reference can be used; otherwise logs one warning (the
    /// first time) naming `what` and returns false.
    bool usableOrWarn(std::string_view what) const;
    detail::StateCore* core() const { return m_core.get(); }
    int ref() const { return m_ref; }

  private:
    std::shared_ptr<detail::StateCore> m_core;
    int m_ref = LUA_NOREF;
    mutable bool m_warned = false;
};

/// A reference to a Lua table.
class LuaTable : public LuaRef {
  public:
    LuaTable() = default;
    /// Owner thread. `idx` must hold a table (checked by the caller).
    LuaTable(lua_State* L, int idx) : LuaRef(L, idx) {}
    LuaTable clone() const;

    /// Owner thread. The raw field `key` converted to a host value (nil when closed).
    Value get(std::string_view key) const;
    /// Owner thread. The raw element `index` (1-based).
    Value get(int index) const;
    /// Owner thread. Sets the raw field `key`; nothing when closed.
    void set(std::string_view key, const Value& value) const;
    /// Owner thread. The raw length (`#`) of the table; 0 when closed.
    size_t length() const;
};

/// A reference to a Lua function, called in protected mode with the state's
/// error handler.
class LuaFunction : public LuaRef {
  public:
    LuaFunction() = default;
    /// Owner thread. `idx` must hold a function (checked by the caller).
    LuaFunction(lua_State* L, int idx) : LuaRef(L, idx) {}
    LuaFunction clone() const;

    /// Owner thread. Calls the function with every argument; the results as
    /// host values, nothing when it returned none. Throws LuaError when the
    /// function raises. After the state has closed: nothing, one warning.
    template <class... A>
    std::optional<ValueList> call(const A&... args) const;
    /// As `call`, with `self` (a table, or nothing when empty) passed first.
    template <class... A>
    std::optional<ValueList> callWithSelf(const LuaTable& self, const A&... args) const;
};

}  // namespace pc::bind
