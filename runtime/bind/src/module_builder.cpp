/*
 * Builds tables of native functions, constants, enumerations and delegate constructors for
 * scripts. A builder pairs one Lua table with its dotted path, and module() returns a further
 * builder for a nested table, so calls chain downwards. Each call enters the state, pushes the
 * table and leaves its pushes to the StackGuard. Entries are written raw or handed to the detail
 * registration functions.
 */
#include "runtime/bind/module_builder.hpp"

namespace pc::bind {

ModuleBuilder::ModuleBuilder(LuaState& state, LuaTable table, std::string path)
    : m_state(&state), m_table(std::move(table)), m_path(std::move(path)) {}

ModuleBuilder ModuleBuilder::module(std::string_view name) {
    lua_State* L = m_state->enter();
    StackGuard guard(L);
    m_table.push(L);
    const int t = lua_gettop(L);
    lua_pushlstring(L, name.data(), name.size());
    // Raw access keeps a metatable on the parent from supplying or intercepting the entry.
    lua_rawget(L, t);
    // A table already under the name is extended, so the same module can be opened twice; any
    // other value there is replaced.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushlstring(L, name.data(), name.size());
        // lua_rawset pops the key and this copy, which leaves the new table on top for the return
        // below.
        lua_pushvalue(L, -2);
        lua_rawset(L, t);
    }
    // Path "Sample" with name "Inner" gives "Sample.Inner"; at the root the name stands alone,
    // without a leading dot.
    std::string path = m_path.empty() ? std::string(name) : m_path + "." + std::string(name);
    return ModuleBuilder(*m_state, LuaTable(L, -1), std::move(path));
}

ModuleBuilder& ModuleBuilder::rawFunction(std::string_view name, lua_CFunction fn) {
    lua_State* L = m_state->enter();
    StackGuard guard(L);
    m_table.push(L);
    lua_pushlstring(L, name.data(), name.size());
    lua_pushcfunction(L, fn);
    lua_rawset(L, -3);
    return *this;
}

ModuleBuilder& ModuleBuilder::constant(std::string_view name, double value) {
    lua_State* L = m_state->enter();
    StackGuard guard(L);
    m_table.push(L);
    lua_pushlstring(L, name.data(), name.size());
    lua_pushnumber(L, value);
    lua_rawset(L, -3);
    return *this;
}

ModuleBuilder& ModuleBuilder::enumeration(
    std::string_view name, std::span<const std::pair<std::string_view, double>> values) {
    lua_State* L = m_state->enter();
    StackGuard guard(L);
    m_table.push(L);
    detail::ClassInfo& info =
        detail::registerClass(L, m_state->context(), lua_gettop(L), name, nullptr,
                              detail::ObjectKind::Shared, nullptr, nullptr);
    info.isLibrary = true;
    for (const auto& [key, value] : values)
        detail::addConstant(L, info, key, value);
    return *this;
}

ModuleBuilder& ModuleBuilder::delegateConstructor(std::string_view name) {
    // Both forms share one name and differ in argument count: a function alone, or a function and
    // the table passed to it as self.
    addForm(name, detail::makeFreeOverload([](LuaFunction f) { return Callback(std::move(f)); }));
    addForm(name, detail::makeFreeOverload([](LuaFunction f, LuaTable self) {
                return Callback(std::move(f), std::move(self));
            }));
    return *this;
}

void ModuleBuilder::addForm(std::string_view name, detail::Overload o) {
    lua_State* L = m_state->enter();
    StackGuard guard(L);
    m_table.push(L);
    // The qualified name is passed beside the bare one, which is the entry's own name within this
    // table.
    const std::string qualified =
        m_path.empty() ? std::string(name) : m_path + "." + std::string(name);
    detail::addFunction(L, m_state->context(), lua_gettop(L), qualified, name, std::move(o));
}

}  // namespace pc::bind
