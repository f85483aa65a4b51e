#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/bind/detail/function.hpp"

namespace pc::bind {

namespace detail {

enum class MemberKind { Method, Static, Getter, Setter, StaticGetter, StaticSetter };

/// Creates class `name` inside the table at `parentIdx`: its class table, the
/// instance metatable and member tables chained to `base`'s.
ClassInfo& registerClass(lua_State* L, Context& ctx, int parentIdx, std::string_view name,
                         const void* tag, ObjectKind kind, const ClassInfo* base,
                         void* (*toBase)(void*));
/// Adds one form to the member `name` of `kind` (creating its closure).
void addMember(lua_State* L, Context& ctx, ClassInfo& cls, MemberKind kind, std::string_view name,
               Overload overload);
/// Adds one form to the function `name` of the table at `tableIdx`.
void addFunction(lua_State* L, Context& ctx, int tableIdx, std::string_view qualifiedName,
                 std::string_view name, Overload overload);
void addConstant(lua_State* L, ClassInfo& cls, std::string_view name, double value);

}  // namespace detail

/// Registers the members of host class T (a scene object class, or a class of
/// shared objects held by std::shared_ptr). Owner thread; the builder must not
/// outlive its state. Names repeated with more forms become overloads picked
/// by argument count, then by argument kinds.
template <class T>
class ClassBuilder {
  public:
    ClassBuilder(LuaState& state, detail::ClassInfo& info) : m_state(&state), m_info(&info) {}

    /// Instance function: member function pointers or callables taking the
    /// object (T& or T*) first; several forms make overloads.
    template <class... F>
    ClassBuilder& method(std::string_view name, F... forms) {
        (add(detail::MemberKind::Method, name, detail::makeMethodOverload<T>(std::move(forms))),
         ...);
        return *this;
    }
    /// Function on the class table, called without an object.
    template <class... F>
    ClassBuilder& staticFunction(std::string_view name, F... forms) {
        (add(detail::MemberKind::Static, name, detail::makeFreeOverload(std::move(forms))), ...);
        return *this;
    }
    /// Readable and writable field.
    template <class C, class V>
    ClassBuilder& property(std::string_view name, V C::*field) {
        readOnly(name, [field](T& self) -> const V& { return self.*field; });
        return writeOnly(name, [field](T& self, V v) { self.*field = std::move(v); });
    }
    /// Readable and writable through a getter and a setter.
    template <class G, class S>
    ClassBuilder& property(std::string_view name, G getter, S setter) {
        readOnly(name, std::move(getter));
        return writeOnly(name, std::move(setter));
    }
    /// Readable only: assigning it is a script error.
    template <class G>
    ClassBuilder& readOnly(std::string_view name, G getter) {
        add(detail::MemberKind::Getter, name, detail::makeMethodOverload<T>(std::move(getter)));
        return *this;
    }
    /// Writable only: reading it is a script error.
    template <class S>
    ClassBuilder& writeOnly(std::string_view name, S setter) {
        add(detail::MemberKind::Setter, name, detail::makeMethodOverload<T>(std::move(setter)));
        return *this;
    }
    /// Static variable on the class table, through a getter and a setter.
    template <class G, class S>
    ClassBuilder& staticProperty(std::string_view name, G getter, S setter) {
        staticReadOnly(name, std::move(getter));
        add(detail::MemberKind::StaticSetter, name, detail::makeFreeOverload(std::move(setter)));
        return *this;
    }
    template <class G>
    ClassBuilder& staticReadOnly(std::string_view name, G getter) {
        add(detail::MemberKind::StaticGetter, name, detail::makeFreeOverload(std::move(getter)));
        return *this;
    }
    /// Numeric constant on the class table (read-only).
    ClassBuilder& constant(std::string_view name, double value) {
        detail::addConstant(m_state->get(), *m_info, name, value);
        return *this;
    }
    /// `New(A...)` for shared classes: a new T held by std::shared_ptr. Each
    /// call adds a form.
    template <class... A>
    ClassBuilder& constructor() {
        static_assert(!std::is_base_of_v<scene::Object, T>,
                      "scene objects are created by their scene; bind a factory function");
        return staticFunction(
            "New", [](A... args) { return std::make_shared<T>(std::forward<A>(args)...); });
    }
    /// Text of `__tostring` for shared objects.
    ClassBuilder& toString(std::string (*describe)(const T&)) {
        static_assert(!std::is_base_of_v<scene::Object, T>, "scene objects show name and class");
        m_info->describe = &ClassBuilder::describeThunk;
        describeFn() = describe;
        return *this;
    }
    /// A class registered inside this class's table.
    template <class U, class Base = void>
    ClassBuilder<U> nestedClass(std::string_view name);

    const detail::ClassInfo& info() const { return *m_info; }

  private:
    void add(detail::MemberKind kind, std::string_view name, detail::Overload o) {
        detail::addMember(m_state->get(), m_state->context(), *m_info, kind, name, std::move(o));
    }
    static std::string (*&describeFn())(const T&) {
        static std::string (*fn)(const T&) = nullptr;
        return fn;
    }
    static std::string describeThunk(const void* p) {
        return describeFn() ? describeFn()(*static_cast<const T*>(p)) : std::string();
    }

    LuaState* m_state;
    detail::ClassInfo* m_info;
};

namespace detail {
template <class T, class Base>
void* toBaseThunk(void* p) {
    return static_cast<Base*>(static_cast<T*>(p));
}

/// Registers class T (with its base) inside the table at `parentIdx`.
template <class T, class Base>
ClassInfo& registerClassOf(LuaState& state, int parentIdx, std::string_view name) {
    constexpr bool scene = std::is_base_of_v<scene::Object, T>;
    Context& ctx = state.context();
    const ClassInfo* base = nullptr;
    void* (*toBase)(void*) = nullptr;
    if constexpr (!std::is_void_v<Base>) {
        static_assert(std::is_base_of_v<Base, T>, "the base class must be a base of T");
        base = ctx.find(typeTag<Base>());
        if (!base)
            throw std::logic_error("base class registered after its derived class");
        toBase = &toBaseThunk<T, Base>;
    }
    ClassInfo& info = registerClass(state.get(), ctx, parentIdx, name, typeTag<T>(),
                                    scene ? ObjectKind::Scene : ObjectKind::Shared, base, toBase);
    if constexpr (scene)
        ctx.mapSceneType(T::staticType(), info);
    return info;
}
}  // namespace detail

template <class T>
template <class U, class Base>
ClassBuilder<U> ClassBuilder<T>::nestedClass(std::string_view name) {
    lua_State* L = m_state->get();
    StackGuard guard(L);
    detail::Context::pushRef(L, m_info->classTable);
    return ClassBuilder<U>(*m_state,
                           detail::registerClassOf<U, Base>(*m_state, lua_gettop(L), name));
}

}  // namespace pc::bind
