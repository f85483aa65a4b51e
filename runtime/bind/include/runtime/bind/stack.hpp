/*
 * Chooses at compile time, through the `Stack<T>` specializations, how a host type travels to and
 * from a Lua stack slot. Script arguments enter through `get`, which checks the Lua type or hands
 * that check to a helper, and host values leave through the free `push` at the end, which picks a
 * route from the decayed type. Optionals and vectors recurse into the conversion of their element.
 * The `kValue` marker separates plain values, which are converted, from registered host classes,
 * which travel as boxed objects. `is` looks at the kind alone, so a match there can still end in a
 * throw from `get`.
 */
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/bind/numbers.hpp"
#include "runtime/bind/value.hpp"

namespace pc::bind {

/// Conversions between host types and the Lua stack. Each specialization has
/// `is(L, idx)` (kind check used to pick overloads), `get(site, idx)` (converts
/// or throws ScriptError naming the argument) and `push(L, ctx, value)`.
/// Specializations for plain values carry `kValue`; pointers, references and
/// shared pointers of other class types are registered host objects.
template <class T, class = void>
struct Stack {};

// The primary `Stack` is empty, so a type without a specialization makes this false instead of a
// compile error. A base class that declares `kValue` counts too.
template <class T>
concept ValueStack = requires {
    Stack<T>::kValue;
};

// A specialization for a class must be declared before this is first evaluated for that class,
// because the answer is fixed at that point. `std::shared_ptr` has a specialization without
// `kValue`, so it counts as an object class here.
template <class T>
inline constexpr bool kIsObjectClass = std::is_class_v<T> && !ValueStack<T>;

namespace detail {

template <class T>
double checkedNumber(const CallSite& site, int idx) {
    // `lua_tonumber` would also accept a numeric string such as "12" and give 0 for other kinds.
    // Testing the type first refuses both.
    if (lua_type(site.L, idx) != LUA_TNUMBER)
        throwTypeError(site, idx, "number");
    return lua_tonumber(site.L, idx);
}

/// Integers from scripts: finite, truncated toward zero, inside T's range.
template <class T>
T checkedInteger(const CallSite& site, int idx) {
    const double d = checkedNumber<T>(site, idx);
    // The fault test must come before the cast, which is undefined for a value outside T. For an
    // 8-bit unsigned T, 255.9 truncates to 255 and passes, -0.5 truncates to zero and passes, and
    // 256 throws "number out of range".
    if (const IntegerFault fault = integerFault<T>(d, false); fault != IntegerFault::None)
        throwArgError(site, idx, describe(fault));
    return toInteger<T>(d);
}

/// Floats from scripts: a finite double beyond the float range is refused
/// rather than cast (undefined); infinities and NaN pass as they are.
template <class T>
T checkedFloat(const CallSite& site, int idx) {
    const double d = checkedNumber<T>(site, idx);
    // Compiled out when T is as wide as double, where nothing can overflow. For float, 1e39 throws
    // while 0.1 passes and is rounded to a nearby float.
    if constexpr (sizeof(T) < sizeof(double)) {
        if (!fitsFloat(d))
            throwArgError(site, idx, describe(IntegerFault::OutOfRange));
    }
    return static_cast<T>(d);
}

}  // namespace detail

template <class T>
struct Stack<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr bool kValue = true;
    // Every integer, enum and floating-point form gives the same answer here, so overloads that
    // differ in numeric type alone cannot be told apart by it.
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TNUMBER; }
    static T get(const detail::CallSite& s, int idx) { return detail::checkedInteger<T>(s, idx); }
    static void push(lua_State* L, detail::Context&, T v) {
        // Lua numbers are doubles, so 64-bit integers are exact up to 2^53; 9007199254740993
        // arrives as 9007199254740992. Character types are integral as well: 'A' is pushed as 65.
        lua_pushnumber(L, static_cast<lua_Number>(v));
    }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_enum_v<T>>> {
    static constexpr bool kValue = true;
    using U = std::underlying_type_t<T>;
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TNUMBER; }
    static T get(const detail::CallSite& s, int idx) {
        // The range checked is that of the underlying type, not the list of enumerators. With an
        // 8-bit unsigned underlying type, 200 converts even if no enumerator has that value.
        return static_cast<T>(detail::checkedInteger<U>(s, idx));
    }
    static void push(lua_State* L, detail::Context&, T v) {
        lua_pushnumber(L, static_cast<lua_Number>(static_cast<U>(v)));
    }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TNUMBER; }
    static T get(const detail::CallSite& s, int idx) { return detail::checkedFloat<T>(s, idx); }
    static void push(lua_State* L, detail::Context&, T v) { lua_pushnumber(L, v); }
};

template <>
struct Stack<bool> {
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TBOOLEAN; }
    static bool get(const detail::CallSite& s, int idx) {
        // `lua_toboolean` treats everything except nil and false as true, so without this test 0
        // or a table would read as true.
        if (!is(s.L, idx))
            detail::throwTypeError(s, idx, "boolean");
        return lua_toboolean(s.L, idx) != 0;
    }
    static void push(lua_State* L, detail::Context&, bool v) { lua_pushboolean(L, v); }
};

template <>
struct Stack<std::string_view> {
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TSTRING; }
    /// Valid while the argument stays on the stack (the bound call).
    static std::string_view get(const detail::CallSite& s, int idx) {
        // `lua_tolstring` rewrites a number in its stack slot into a string. The type test comes
        // first so that numbers are refused and the argument is left as it was.
        if (!is(s.L, idx))
            detail::throwTypeError(s, idx, "string");
        size_t n = 0;
        // The length comes from Lua rather than from a terminator, so zero bytes inside the string
        // are kept.
        const char* p = lua_tolstring(s.L, idx, &n);
        return {p, n};
    }
    static void push(lua_State* L, detail::Context&, std::string_view v) {
        lua_pushlstring(L, v.data(), v.size());
    }
};

template <>
struct Stack<std::string> {
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TSTRING; }
    static std::string get(const detail::CallSite& s, int idx) {
        // Copies the characters, so the result may outlive the bound call, unlike the view it is
        // made from.
        return std::string(Stack<std::string_view>::get(s, idx));
    }
    static void push(lua_State* L, detail::Context&, const std::string& v) {
        lua_pushlstring(L, v.data(), v.size());
    }
};

template <>
struct Stack<const char*> {
    // There is no `get`, so this form serves for pushing and for the kind check; a C string cannot
    // be read from a script as this type.
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TSTRING; }
    static void push(lua_State* L, detail::Context&, const char* v) {
        if (v) {
            lua_pushstring(L, v);
        } else {
            lua_pushnil(L);
        }
    }
};
template <>
struct Stack<char*> : Stack<const char*> {};
template <size_t N>
struct Stack<char[N]> : Stack<const char*> {};

template <>
struct Stack<BytesView> {
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TSTRING; }
    static BytesView get(const detail::CallSite& s, int idx) {
        std::string_view v = Stack<std::string_view>::get(s, idx);
        // Borrows Lua's own memory, with the same lifetime as the string view it comes from.
        // `Stack<Bytes>` copies instead.
        return {v.data(), v.size()};
    }
    static void push(lua_State* L, detail::Context&, BytesView v) {
        lua_pushlstring(L, static_cast<const char*>(v.data), v.size);
    }
};

template <>
struct Stack<Bytes> {
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TSTRING; }
    static Bytes get(const detail::CallSite& s, int idx) {
        std::string_view v = Stack<std::string_view>::get(s, idx);
        return Bytes(v.begin(), v.end());
    }
    static void push(lua_State* L, detail::Context&, const Bytes& v) {
        lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
    }
};

namespace detail {
/// Value types: tables with number fields and the metatable the support
/// scripts registered for the kind.
void pushValueType(lua_State* L, Context& ctx, ValueKind kind, const float* fields);
void getValueType(const CallSite& s, int idx, ValueKind kind, float* fields);

// Treats T as a bare run of floats. No count is passed along, so K must be the kind that matches
// T's members, and T must hold nothing but floats in the order the kind expects. The assert tests
// the size alone: three floats give 12 bytes, a multiple of 4.
template <class T, ValueKind K>
struct ValueTypeStack {
    static constexpr bool kValue = true;
    static_assert(sizeof(T) % sizeof(float) == 0);
    // Any table matches, so value types, `LuaTable` and vectors look alike to the kind check.
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TTABLE; }
    static T get(const CallSite& s, int idx) {
        T v;
        getValueType(s, idx, K, reinterpret_cast<float*>(&v));
        return v;
    }
    static void push(lua_State* L, Context& ctx, const T& v) {
        pushValueType(L, ctx, K, reinterpret_cast<const float*>(&v));
    }
};
}  // namespace detail

// Inheriting `kValue` keeps these classes out of `kIsObjectClass`, so they cross as tables of
// numbers and not as boxed host objects.
template <>
struct Stack<scene::Vector2> : detail::ValueTypeStack<scene::Vector2, ValueKind::Vector2> {};
template <>
struct Stack<scene::Vector3> : detail::ValueTypeStack<scene::Vector3, ValueKind::Vector3> {};
template <>
struct Stack<scene::Vector4> : detail::ValueTypeStack<scene::Vector4, ValueKind::Vector4> {};
template <>
struct Stack<scene::Color> : detail::ValueTypeStack<scene::Color, ValueKind::Color> {};
template <>
struct Stack<scene::Quaternion> : detail::ValueTypeStack<scene::Quaternion, ValueKind::Quaternion> {
};

template <>
struct Stack<LuaRef> {
    static constexpr bool kValue = true;
    // Accepts every kind, nil included; nil then gives an empty reference, which pushes as nil
    // again.
    static bool is(lua_State*, int) { return true; }
    static LuaRef get(const detail::CallSite& s, int idx) { return LuaRef(s.L, idx); }
    static void push(lua_State* L, detail::Context&, const LuaRef& v) { v.push(L); }
};

template <>
struct Stack<LuaTable> {
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TTABLE; }
    static LuaTable get(const detail::CallSite& s, int idx) {
        // The `LuaTable` constructor leaves this check to its caller, so it has to happen here.
        if (!is(s.L, idx))
            detail::throwTypeError(s, idx, "table");
        return LuaTable(s.L, idx);
    }
    static void push(lua_State* L, detail::Context&, const LuaTable& v) { v.push(L); }
};

template <>
struct Stack<LuaFunction> {
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TFUNCTION; }
    static LuaFunction get(const detail::CallSite& s, int idx) {
        // C functions and Lua functions both pass. A table made callable by a `__call` metamethod
        // does not.
        if (!is(s.L, idx))
            detail::throwTypeError(s, idx, "function");
        return LuaFunction(s.L, idx);
    }
    static void push(lua_State* L, detail::Context&, const LuaFunction& v) { v.push(L); }
};

template <>
struct Stack<Value> {
    static constexpr bool kValue = true;
    static bool is(lua_State*, int) { return true; }
    static Value get(const detail::CallSite& s, int idx) {
        return Value::fromStack(s.L, *s.ctx, idx);
    }
    static void push(lua_State* L, detail::Context& ctx, const Value& v) { v.push(L, ctx); }
};

/// nil (and a destroyed object) reads as nothing; anything else as T.
template <class T>
struct Stack<std::optional<T>> {
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return lua_isnil(L, idx) || Stack<T>::is(L, idx); }
    static std::optional<T> get(const detail::CallSite& s, int idx) {
        // True for a nil that occupies the slot, not for an index above the stack top, which has
        // no type. An omitted argument therefore needs a nil in its place to read as nothing.
        if (lua_isnil(s.L, idx))
            return std::nullopt;
        if constexpr (std::is_pointer_v<T>) {
            // This must run before `Stack<T>::get`, because `checkObject` throws for a destroyed
            // object. It applies to raw pointers; an optional shared pointer to a destroyed object
            // still throws.
            detail::ObjectBox* box = detail::toBox(s.L, idx);
            if (box && box->destroyed())
                return std::nullopt;
        }
        return Stack<T>::get(s, idx);
    }
    static void push(lua_State* L, detail::Context& ctx, const std::optional<T>& v) {
        if (v) {
            Stack<T>::push(L, ctx, *v);
        } else {
            lua_pushnil(L);
        }
    }
};

/// Lists as 1-based tables.
template <class T>
struct Stack<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
    // `std::vector<std::uint8_t>` does not match this form, so such a buffer does not become a
    // table with one number per byte.
    static constexpr bool kValue = true;
    static bool is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TTABLE; }
    static std::vector<T> get(const detail::CallSite& s, int idx) {
        if (!is(s.L, idx))
            detail::throwTypeError(s, idx, "table");
        // This is the raw length, which ignores metamethods. In a table with holes, Lua may report
        // any border, and a nil below it goes to the element's `get` like any other value.
        const int n = static_cast<int>(lua_objlen(s.L, idx));
        std::vector<T> out;
        out.reserve(n);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(s.L, idx, i);
            try {
                // The element sits on top, and `lua_gettop` gives its absolute index, which stays
                // right when a nested `get` pushes more. For a list of lists, each level adds one
                // temporary slot.
                out.push_back(Stack<T>::get(s, lua_gettop(s.L)));
            } catch (...) {
                // Removes the element before the error travels on, so the stack is as deep as it
                // was on entry.
                lua_pop(s.L, 1);
                throw;
            }
            lua_pop(s.L, 1);
        }
        return out;
    }
    static void push(lua_State* L, detail::Context& ctx, const std::vector<T>& v) {
        lua_createtable(L, static_cast<int>(v.size()), 0);
        for (size_t i = 0; i < v.size(); ++i) {
            // The element lands above the table, hence index -2 below, and `lua_rawseti` pops it;
            // `v[0]` becomes element 1. An empty optional stores nil and leaves a hole. If this
            // push throws, the table is still on the stack, and `detail::pushArgs` drops it by
            // resetting the top.
            Stack<T>::push(L, ctx, v[i]);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
    }
};

namespace detail {
/// The object at `idx` as class `cls`: throws for nil, a foreign value, a
/// destroyed object or an object of another class.
void* checkObject(const CallSite& s, int idx, const ClassInfo& cls);

/// Back from the pointer `upcast` gives (scene objects travel as Object*).
template <class T>
T* fromVoid(void* p) {
    // A `void*` must be cast back to the type it was made from. If T had another 8-byte base ahead
    // of `scene::Object`, a direct cast would be 8 bytes off; going through `Object*` lets the
    // compiler adjust. Nothing is checked here, so `checkObject` has to come first.
    if constexpr (std::is_base_of_v<scene::Object, T>) {
        return static_cast<T*>(static_cast<scene::Object*>(p));
    } else {
        return static_cast<T*>(p);
    }
}
}  // namespace detail

/// Registered host objects by pointer: required (nil is an error; use
/// std::optional<T*> for an optional one).
template <class T>
struct Stack<T*, std::enable_if_t<kIsObjectClass<T>>> {
    using Bare = std::remove_cv_t<T>;
    // Any boxed object matches, whatever its class and even when destroyed; `get` compares the
    // class.
    static bool is(lua_State* L, int idx) { return detail::toBox(L, idx) != nullptr; }
    static T* get(const detail::CallSite& s, int idx) {
        // Const is stripped, so `const T*` and `T*` use the same class registration.
        return detail::fromVoid<Bare>(detail::checkObject(s, idx, detail::classOf<Bare>(*s.ctx)));
    }
    static void push(lua_State* L, detail::Context& ctx, T* v) {
        if constexpr (std::is_base_of_v<scene::Object, Bare>) {
            ctx.pushObject(L, const_cast<Bare*>(v));
        } else {
            // The condition repeats the test above so that it depends on T and fires when this
            // branch is instantiated. Reading such a class by pointer through `get` still
            // compiles.
            static_assert(std::is_base_of_v<scene::Object, Bare>,
                          "shared host objects are pushed as std::shared_ptr");
        }
    }
};

template <class T>
struct Stack<std::shared_ptr<T>, std::enable_if_t<kIsObjectClass<T>>> {
    static bool is(lua_State* L, int idx) { return detail::toBox(L, idx) != nullptr; }
    static std::shared_ptr<T> get(const detail::CallSite& s, int idx) {
        const detail::ClassInfo& cls = detail::classOf<T>(*s.ctx);
        T* p = detail::fromVoid<T>(detail::checkObject(s, idx, cls));
        detail::ObjectBox* box = detail::toBox(s.L, idx);
        // The aliasing constructor shares ownership with the box but points at `p`, which has
        // already been converted to T. The result can keep the object alive after Lua has
        // collected the box.
        return std::shared_ptr<T>(box->shared, p);
    }
    static void push(lua_State* L, detail::Context& ctx, const std::shared_ptr<T>& v) {
        if (!v) {
            lua_pushnil(L);
            return;
        }
        // The class passed is that of the static type T, even when `v` points at an object of a
        // derived class.
        ctx.pushShared(L, v, v.get(), detail::classOf<T>(ctx));
    }
};

/// Pushes `v` with the conversion of its decayed type.
template <class T>
void push(lua_State* L, detail::Context& ctx, const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_pointer_v<D> && kIsObjectClass<std::remove_pointer_t<D>>) {
        Stack<D>::push(L, ctx, v);
    } else if constexpr (std::is_array_v<T>) {
        // Literals arrive as arrays and are read up to the first zero byte, so "ab\0cd" is pushed
        // as "ab".
        lua_pushstring(L, v);
    } else if constexpr (kIsObjectClass<D> && std::is_base_of_v<scene::Object, D>) {
        // Pushes the object by address, not as a copy, so the script works on the caller's own
        // object. Const is not carried over to the script side.
        ctx.pushObject(L, const_cast<D*>(&v));
    } else {
        // Shared pointers end up here as well, since they do not derive from `scene::Object`. A
        // type without a specialization fails to compile at this call.
        Stack<D>::push(L, ctx, v);
    }
}

}  // namespace pc::bind
