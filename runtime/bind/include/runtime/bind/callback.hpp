#pragma once

#include <memory>
#include <optional>

#include "runtime/bind/lua_state.hpp"

namespace pc::bind {

/// What a delegate holds: the script function and, optionally, the table
/// passed as its first argument.
struct DelegateData {
    LuaFunction function;
    LuaTable self;
};

/// A host callback over a script function (optionally with its table).
/// Copies share one reference, released with the last copy (from any thread).
/// Calls are owner-thread only; after the state has closed a call does
/// nothing and logs one warning.
class Callback {
  public:
    Callback() = default;
    explicit Callback(LuaFunction function, LuaTable self = {})
        : m_data(
              std::make_shared<DelegateData>(DelegateData{std::move(function), std::move(self)})) {}
    explicit Callback(std::shared_ptr<const DelegateData> data) : m_data(std::move(data)) {}

    /// Any thread. No function was given (nil).
    bool empty() const { return !m_data || m_data->function.empty(); }
    explicit operator bool() const { return !empty(); }
    /// Any thread. Drops this copy's share of the reference.
    void reset() { m_data.reset(); }
    const std::shared_ptr<const DelegateData>& data() const { return m_data; }
    /// Owner thread. What the callback stands for, so that a list can find
    /// the entry a script added with the same value again: the script
    /// function itself (the same function always gives the same identity),
    /// or the delegate when it carries a table. nullptr when empty.
    const void* identity() const;

    /// Owner thread. Calls the function (the table first when there is one);
    /// nothing when empty. Throws LuaError when the function raises.
    template <class... A>
    std::optional<ValueList> operator()(const A&... args) const {
        if (empty())
            return std::nullopt;
        return m_data->function.callWithSelf(m_data->self, args...);
    }

  private:
    std::shared_ptr<const DelegateData> m_data;
};

/// A callback released right after its first call (the reference goes before
/// the call returns to the host, even when the script raises).
class OnceCallback {
  public:
    OnceCallback() = default;
    explicit OnceCallback(Callback callback) : m_callback(std::move(callback)) {}
    bool empty() const { return m_callback.empty(); }
    explicit operator bool() const { return !empty(); }

    /// Owner thread. Calls and releases; later calls do nothing.
    template <class... A>
    std::optional<ValueList> operator()(const A&... args) {
        Callback once = std::move(m_callback);
        m_callback = Callback();
        return once(args...);
    }

  private:
    Callback m_callback;
};

namespace detail {
/// True for a delegate userdata.
bool isDelegate(lua_State* L, int idx);
/// Reads a script function, a delegate or nil as a callback.
Callback getCallback(const CallSite& s, int idx);
/// Pushes a delegate userdata (nil for an empty callback).
void pushCallback(lua_State* L, Context& ctx, const Callback& cb);
}  // namespace detail

/// Host callback parameters accept a script function, a delegate or nil.
template <>
struct Stack<Callback> {
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) {
        return lua_isnil(L, idx) || lua_type(L, idx) == LUA_TFUNCTION || detail::isDelegate(L, idx);
    }
    static Callback get(const detail::CallSite& s, int idx) { return detail::getCallback(s, idx); }
    static void push(lua_State* L, detail::Context& ctx, const Callback& v) {
        detail::pushCallback(L, ctx, v);
    }
};

template <>
struct Stack<OnceCallback> {
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return Stack<Callback>::is(L, idx); }
    static OnceCallback get(const detail::CallSite& s, int idx) {
        return OnceCallback(detail::getCallback(s, idx));
    }
};

}  // namespace pc::bind
