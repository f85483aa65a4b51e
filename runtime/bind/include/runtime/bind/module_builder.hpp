#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "runtime/bind/class_builder.hpp"

namespace pc::bind {

/// Registers functions, constants, classes, enumerations and delegate
/// constructors into one module table. Owner thread; must not outlive its state.
class ModuleBuilder {
  public:
    /// `table` becomes the module; `path` is its dotted name for messages.
    ModuleBuilder(LuaState& state, LuaTable table, std::string path);

    /// The nested module `name` (an existing table field is reused).
    ModuleBuilder module(std::string_view name);
    /// Function `name`; several forms make overloads.
    template <class... F>
    ModuleBuilder& function(std::string_view name, F... forms) {
        (addForm(name, detail::makeFreeOverload(std::move(forms))), ...);
        return *this;
    }
    /// A plain C function (for binding code that works on the stack itself;
    /// it must not keep C++ objects with destructors alive across Lua errors).
    ModuleBuilder& rawFunction(std::string_view name, lua_CFunction fn);
    /// Numeric field `name`.
    ModuleBuilder& constant(std::string_view name, double value);
    /// Read-only table of named numbers.
    ModuleBuilder& enumeration(std::string_view name,
                               std::initializer_list<std::pair<std::string_view, double>> values) {
        return enumeration(name, std::span(values.begin(), values.size()));
    }
    /// The same from a list made at run time.
    ModuleBuilder& enumeration(std::string_view name,
                               std::span<const std::pair<std::string_view, double>> values);
    /// Class T (optionally derived from the registered class Base) in this module.
    template <class T, class Base = void>
    ClassBuilder<T> beginClass(std::string_view name) {
        lua_State* L = m_state->get();
        StackGuard guard(L);
        m_table.push(L);
        return ClassBuilder<T>(*m_state,
                               detail::registerClassOf<T, Base>(*m_state, lua_gettop(L), name));
    }
    /// Delegate constructor `name`: takes a script function, or a function and
    /// a table passed first on every call; returns a delegate.
    ModuleBuilder& delegateConstructor(std::string_view name);

    const LuaTable& table() const { return m_table; }
    LuaState& state() const { return *m_state; }
    const std::string& path() const { return m_path; }

  private:
    void addForm(std::string_view name, detail::Overload o);

    LuaState* m_state;
    LuaTable m_table;
    std::string m_path;
};

}  // namespace pc::bind
