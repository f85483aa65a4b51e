#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/bind/stack.hpp"

namespace pc::bind {

/// A Lua error that reached host code through a protected call: the Lua
/// message and the traceback of the error handler. `what()` holds both.
class LuaError : public std::runtime_error {
  public:
    LuaError(std::string message, std::string traceback);
    const std::string& message() const { return m_message; }
    const std::string& traceback() const { return m_traceback; }

  private:
    std::string m_message;
    std::string m_traceback;
};

class ModuleBuilder;

/// Restores the stack top of `L` when it leaves scope.
class StackGuard {
  public:
    explicit StackGuard(lua_State* L) : m_L(L), m_top(lua_gettop(L)) {}
    ~StackGuard() { lua_settop(m_L, m_top); }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;
    int top() const { return m_top; }

  private:
    lua_State* m_L;
    int m_top;
};

/// Owns one Lua state and its binder context. Every use is on the thread that
/// created it (asserted in debug builds); only reference release may come from
/// other threads. Every entry from host code into Lua is a protected call with
/// the traceback handler kept in the registry; Lua errors reach the host
/// caller as LuaError.
class LuaState {
  public:
    /// Creates the state on the calling thread (its owner). No library is open.
    LuaState();
    /// Owner thread. Marks the state closed (references and callbacks turn
    /// into no-ops) and then closes it.
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    /// Owner thread. The raw state, for binding code.
    lua_State* get() const { return m_L; }
    /// Owner thread. The binder context.
    detail::Context& context() const { return *m_ctx; }
    /// Any thread. The liveness token shared with every reference.
    const std::shared_ptr<detail::StateCore>& core() const { return m_core; }

    /// Owner thread. Opens LuaJIT's standard libraries (the caller's choice).
    void openStandardLibraries();
    /// Owner thread. Removes the file and C searchers from package.loaders,
    /// keeping the preload searcher, so modules are found only through the
    /// program's own loader. Needs the package library open; no-op otherwise.
    void removeDefaultSearchers();
    /// Owner thread. Releases references that other threads gave up.
    void collectPending();

    /// Owner thread. Loads `code` as text (never bytecode) under `chunkName`
    /// and runs it; its results, nothing when none. Throws LuaError.
    std::optional<ValueList> runString(std::string_view code, std::string_view chunkName);

    /// Owner thread. Looks `name` up (a global, or a dotted path whose tables
    /// are walked from the globals and whose last part is read raw) and calls
    /// it with `args`. Nothing when it is not a function (an information line
    /// names it) or when it returns no values. Throws LuaError when it raises.
    /// Allocates no host memory when it returns nothing.
    template <class... A>
    std::optional<ValueList> call(std::string_view name, const A&... args);
    /// As above with a list of host values, all of them passed.
    std::optional<ValueList> callList(std::string_view name, std::span<const Value> args);

    /// Owner thread. The globals table.
    LuaTable globals() const;
    /// Owner thread. A builder over the globals table.
    ModuleBuilder globalModule();
    /// Owner thread. The metatable that value-type tables of `kind` get when
    /// pushed (a plain table until set). `kind` must be a value-type kind.
    void setValueTypeMetatable(ValueKind kind, const LuaTable& metatable);
    /// Owner thread. Adds the binder's script-side helpers to `module`:
    /// `setValueTypeMetatable(kindName, table)` and `isMissing(value)` (true
    /// for nil and for destroyed objects).
    void addSupportFunctions(ModuleBuilder& module);

    // Call plumbing shared by the templates; owner thread.
    /// Asserts the owner thread and drains pending releases.
    lua_State* enter();
    /// Pushes the cached error handler.
    void pushHandler() const { lua_rawgeti(m_L, LUA_REGISTRYINDEX, m_ctx->tracebackRef); }
    /// Pushes the function `name` names; false (stack unchanged, info line
    /// logged) when there is none.
    bool pushNamed(std::string_view name);
    /// Runs the protected call of the function at base + 2 with `nargs`
    /// arguments above it (handler at base + 1) and restores the top to `base`.
    std::optional<ValueList> finishCall(int base, int nargs);

  private:
    lua_State* m_L = nullptr;
    std::shared_ptr<detail::StateCore> m_core;
    std::unique_ptr<detail::Context> m_ctx;
};

namespace detail {
template <class... A>
void pushArgs(lua_State* L, Context& ctx, int base, const A&... args) {
    try {
        (::pc::bind::push(L, ctx, args), ...);
    } catch (...) {
        lua_settop(L, base);
        throw;
    }
}
}  // namespace detail

template <class... A>
std::optional<ValueList> LuaState::call(std::string_view name, const A&... args) {
    lua_State* L = enter();
    const int base = lua_gettop(L);
    pushHandler();
    if (!pushNamed(name)) {
        lua_settop(L, base);
        return std::nullopt;
    }
    detail::pushArgs(L, *m_ctx, base, args...);
    return finishCall(base, static_cast<int>(sizeof...(A)));
}

template <class... A>
std::optional<ValueList> LuaFunction::call(const A&... args) const {
    if (!usableOrWarn("function"))
        return std::nullopt;
    LuaState& s = *core()->owner;
    lua_State* L = s.enter();
    const int base = lua_gettop(L);
    s.pushHandler();
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref());
    detail::pushArgs(L, s.context(), base, args...);
    return s.finishCall(base, static_cast<int>(sizeof...(A)));
}

template <class... A>
std::optional<ValueList> LuaFunction::callWithSelf(const LuaTable& self, const A&... args) const {
    if (self.empty())
        return call(args...);
    if (!usableOrWarn("function"))
        return std::nullopt;
    LuaState& s = *core()->owner;
    lua_State* L = s.enter();
    const int base = lua_gettop(L);
    s.pushHandler();
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref());
    self.push(L);
    detail::pushArgs(L, s.context(), base, args...);
    return s.finishCall(base, static_cast<int>(sizeof...(A)) + 1);
}

}  // namespace pc::bind
