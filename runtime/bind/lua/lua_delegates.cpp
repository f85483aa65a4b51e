#include "runtime/bind/lua/lua_delegates.hpp"

#include "runtime/bind/module_builder.hpp"

namespace pc::bind::lua {

template <size_t N>
void bindDelegates(ModuleBuilder& module, const std::array<std::string_view, N>& names) {
    // Every shape makes the same host callback: the host side decides the
    // arguments when it calls it.
    for (std::string_view name : names)
        module.delegateConstructor(name);
}

template void bindDelegates(ModuleBuilder&, const std::array<std::string_view, 10>&);
template void bindDelegates(ModuleBuilder&, const std::array<std::string_view, 6>&);

void bindBaseDelegatesFirst(ModuleBuilder& module) {
    bindDelegates(module, kBaseDelegatesFirst);
}

void bindBaseDelegatesRest(ModuleBuilder& module) {
    bindDelegates(module, kBaseDelegatesRest);
}

}  // namespace pc::bind::lua
