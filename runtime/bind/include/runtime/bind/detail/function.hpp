/*
 * Turns host callables of any signature into uniform `Overload` records that can be stored side by
 * side and called from Lua. The make functions take the signature apart at compile time into a
 * return type and a `TypeList`, then fill the record with plain function pointers instantiated for
 * those types, next to the callable held as `shared_ptr<void>`. `matches` only tests the Lua
 * stack, while `invoke` converts the arguments, runs the callable and pushes its result. Both read
 * each parameter through `ArgOf`, so the test and the conversion use the same stack type.
 */
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/bind/callback.hpp"

namespace pc::bind::detail {

template <class... A>
struct TypeList {
    static constexpr int size = static_cast<int>(sizeof...(A));
};

// Left undefined for anything but a function type, so an unsupported callable fails to compile.
template <class S>
struct Sig;
template <class R, class... A>
struct Sig<R(A...)> {
    using Ret = R;
    using Args = TypeList<A...>;
};

/// Signature of a free callable: function pointer, lambda or functor.
template <class F>
struct CallableSig : CallableSig<decltype(&F::operator())> {};
template <class R, class... A>
struct CallableSig<R (*)(A...)> : Sig<R(A...)> {};
template <class R, class... A>
struct CallableSig<R (*)(A...) noexcept> : Sig<R(A...)> {};
// Reached through `&F::operator()` of a lambda or functor. The class C is dropped, since the
// closure is not a script argument.
template <class C, class R, class... A>
struct CallableSig<R (C::*)(A...)> : Sig<R(A...)> {};
template <class C, class R, class... A>
struct CallableSig<R (C::*)(A...) const> : Sig<R(A...)> {};
template <class C, class R, class... A>
struct CallableSig<R (C::*)(A...) noexcept> : Sig<R(A...)> {};
template <class C, class R, class... A>
struct CallableSig<R (C::*)(A...) const noexcept> : Sig<R(A...)> {};

/// Signature of a member function pointer.
template <class M>
struct MemberSig;
template <class C, class R, class... A>
struct MemberSig<R (C::*)(A...)> : Sig<R(A...)> {};
template <class C, class R, class... A>
struct MemberSig<R (C::*)(A...) const> : Sig<R(A...)> {};
template <class C, class R, class... A>
struct MemberSig<R (C::*)(A...) noexcept> : Sig<R(A...)> {};
template <class C, class R, class... A>
struct MemberSig<R (C::*)(A...) const noexcept> : Sig<R(A...)> {};

/// How a parameter of type A is read, kept during the call and passed on.
/// References to host objects travel as pointers.
template <class A>
struct ArgOf {
    using Bare = std::remove_cvref_t<A>;
    // True only for references: `T&` and `const T&` of an object class are stored as `T*`, so the
    // host object itself is used, not a copy. A `T*` parameter is already a pointer and takes the
    // ordinary path.
    static constexpr bool kObjectRef = std::is_reference_v<A> && kIsObjectClass<Bare>;
    using Stored = std::conditional_t<kObjectRef, Bare*, Bare>;
    static bool is(lua_State* L, int idx) {
        if constexpr (kObjectRef) {
            return Stack<Bare*>::is(L, idx);
        } else {
            return Stack<Bare>::is(L, idx);
        }
    }
    static Stored get(const CallSite& s, int idx) {
        if constexpr (kObjectRef) {
            return Stack<Bare*>::get(s, idx);
        } else {
            return Stack<Bare>::get(s, idx);
        }
    }
    static decltype(auto) pass(Stored& v) {
        if constexpr (kObjectRef) {
            return static_cast<A>(*v);
        } else if constexpr (std::is_lvalue_reference_v<A>) {
            // Binds to the copy in the caller's argument tuple, so a write through a non-const
            // reference doesn't reach the script's value.
            return static_cast<A>(v);
        } else {
            // Moves the stored value out, so each argument can be passed only once per call.
            return static_cast<Bare&&>(v);
        }
    }
};

/// Kind word of a parameter for overload error messages.
template <class A>
const char* kindWord() {
    using B = std::remove_cvref_t<A>;
    // Must come before the arithmetic test, because `std::is_arithmetic_v<bool>` is true and would
    // yield "number".
    if constexpr (std::is_same_v<B, bool>) {
        return "boolean";
    } else if constexpr (std::is_arithmetic_v<B> || std::is_enum_v<B>) {
        return "number";
    } else if constexpr (std::is_same_v<B, std::string> || std::is_same_v<B, std::string_view> ||
                         std::is_same_v<B, Bytes> || std::is_same_v<B, BytesView>) {
        return "string";
    } else if constexpr (std::is_same_v<B, LuaTable>) {
        return "table";
    } else if constexpr (std::is_same_v<B, LuaFunction>) {
        return "function";
    } else if constexpr (std::is_same_v<B, Callback> || std::is_same_v<B, OnceCallback>) {
        return "function";
    } else if constexpr (std::is_same_v<B, scene::Vector2>) {
        return "Vector2";
    } else if constexpr (std::is_same_v<B, scene::Vector3>) {
        return "Vector3";
    } else if constexpr (std::is_same_v<B, scene::Vector4>) {
        return "Vector4";
    } else if constexpr (std::is_same_v<B, scene::Color>) {
        return "Color";
    } else if constexpr (std::is_same_v<B, scene::Quaternion>) {
        return "Quaternion";
    } else if constexpr (std::is_same_v<B, Value> || std::is_same_v<B, LuaRef>) {
        return "any";
    } else {
        return "object";
    }
}

// Builds the text from types alone: a member function taking `(float, const std::string&)` gives
// "(self, number, string)", and no parameters without self gives "()".
template <class... A>
std::string signatureOf(bool self, TypeList<A...>) {
    std::string s = "(";
    bool first = true;
    auto add = [&](const char* w) {
        if (!first)
            s += ", ";
        s += w;
        first = false;
    };
    if (self)
        add("self");
    (add(kindWord<A>()), ...);
    s += ")";
    return s;
}

template <bool Self, class... A, size_t... I>
bool matchesImpl(lua_State* L, TypeList<A...>, std::index_sequence<I...>) {
    // Lua arguments start at 1, and self takes that slot for member functions, so parameter 0 is
    // then read from index 2.
    constexpr int off = Self ? 2 : 1;
    if constexpr (Self) {
        // Accepts an object of any class; the class itself is checked later by `checkObject` in
        // `invokeMemberImpl`.
        if (!toBox(L, 1))
            return false;
    }
    return (ArgOf<A>::is(L, static_cast<int>(I) + off) && ...);
}

template <bool Self, class List>
bool matchesFn(lua_State* L);
template <bool Self, class... A>
bool matchesFnImpl(lua_State* L, TypeList<A...> l) {
    return matchesImpl<Self>(L, l, std::index_sequence_for<A...>{});
}
template <bool Self, class List>
bool matchesFn(lua_State* L) {
    return matchesFnImpl<Self>(L, List{});
}

template <class R, class Call>
int callAndPush(lua_State* L, Context& ctx, Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return 0;
    } else {
        // `decltype(auto)` keeps a returned reference as a reference, so nothing is copied before
        // the push. The caller's argument tuple is still alive here, so a reference into an
        // argument stays valid.
        decltype(auto) r = call();
        ::pc::bind::push(L, ctx, r);
        return 1;
    }
}

template <class F, class R, class... A, size_t... I>
int invokeFreeImpl(lua_State* L, FunctionRecord& rec, const Overload& o, TypeList<A...>,
                   std::index_sequence<I...>) {
    // The cast is valid only because `makeFreeOverload` stores a `D` and instantiates `invokeFree`
    // with that same `D`. The callable is shared by all calls, so state in a mutable lambda
    // persists.
    F& f = *static_cast<F*>(o.callable.get());
    [[maybe_unused]] CallSite site{L, rec.ctx, rec.name.c_str()};
    // Braces guarantee left-to-right conversion, so the first bad argument is the one reported.
    // All conversions finish before the callable runs, so a failing one leaves it uncalled.
    std::tuple<typename ArgOf<A>::Stored...> args{ArgOf<A>::get(site, static_cast<int>(I) + 1)...};
    return callAndPush<R>(
        L, *rec.ctx, [&]() -> decltype(auto) { return f(ArgOf<A>::pass(std::get<I>(args))...); });
}

template <class F, class R, class List>
int invokeFree(lua_State* L, FunctionRecord& rec, const Overload& o) {
    return [&]<class... A>(TypeList<A...> l) {
        return invokeFreeImpl<F, R>(L, rec, o, l, std::index_sequence_for<A...>{});
    }(List{});
}

template <class T, class M, class R, class... A, size_t... I>
int invokeMemberImpl(lua_State* L, FunctionRecord& rec, const Overload& o, TypeList<A...>,
                     std::index_sequence<I...>) {
    const M& m = *static_cast<const M*>(o.callable.get());
    CallSite site{L, rec.ctx, rec.name.c_str()};
    // Self is checked before the other arguments are converted. `rec.self` must be set, as it is
    // dereferenced here.
    T* self = fromVoid<T>(checkObject(site, 1, *rec.self));
    std::tuple<typename ArgOf<A>::Stored...> args{ArgOf<A>::get(site, static_cast<int>(I) + 2)...};
    return callAndPush<R>(L, *rec.ctx, [&]() -> decltype(auto) {
        return (self->*m)(ArgOf<A>::pass(std::get<I>(args))...);
    });
}

template <class T, class M, class R, class List>
int invokeMember(lua_State* L, FunctionRecord& rec, const Overload& o) {
    return [&]<class... A>(TypeList<A...> l) {
        return invokeMemberImpl<T, M, R>(L, rec, o, l, std::index_sequence_for<A...>{});
    }(List{});
}

/// One form of a free function (no self; a callable taking the object first
/// is a method whose self is an ordinary object argument).
template <class F>
Overload makeFreeOverload(F f) {
    using D = std::decay_t<F>;
    using S = CallableSig<D>;
    using Args = typename S::Args;
    Overload o;
    o.argc = Args::size;
    o.matches = &matchesFn<false, Args>;
    o.invoke = &invokeFree<D, typename S::Ret, Args>;
    o.callable = std::make_shared<D>(std::move(f));
    o.signature = signatureOf(false, Args{});
    return o;
}

/// One form of a method of T: a member function pointer (self checked against
/// the record's class) or a callable taking the object first.
template <class T, class F>
Overload makeMethodOverload(F f) {
    if constexpr (std::is_member_function_pointer_v<F>) {
        using S = MemberSig<F>;
        using Args = typename S::Args;
        Overload o;
        // Counts self: a member function with two parameters has argc 3, the same as a lambda
        // taking `(T&, a, b)`, so both forms compare equally by argument count.
        o.argc = Args::size + 1;
        o.matches = &matchesFn<true, Args>;
        o.invoke = &invokeMember<T, F, typename S::Ret, Args>;
        o.callable = std::make_shared<F>(f);
        o.signature = signatureOf(true, Args{});
        return o;
    } else {
        // The object is the callable's first parameter, so it is already in `Args`, is converted
        // by `ArgOf` at index 1, and appears as "object" in the signature instead of "self".
        return makeFreeOverload(std::move(f));
    }
}

}  // namespace pc::bind::detail
