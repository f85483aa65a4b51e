/*
 * Maps type names to component types, so that components can be created by name. All functions
 * share one table, built on first use, which owns the entries.
 */
#include "runtime/scene/component_registry.hpp"

#include "runtime/app/log.hpp"

namespace pc::scene {

namespace {
std::map<std::string, std::unique_ptr<ComponentType>, std::less<>>& table() {
    static std::map<std::string, std::unique_ptr<ComponentType>, std::less<>> types;
    return types;
}
}  // namespace

ComponentType* ComponentRegistry::addType(const std::string& name, const TypeInfo* info,
                                          std::function<std::unique_ptr<Component>()> factory) {
    auto& types = table();
    auto it = types.find(name);
    if (it != types.end()) {
        // Registering the same type again under its name returns the existing entry and drops the
        // new factory; a different type is refused with nullptr.
        if (it->second->info == info)
            return it->second.get();
        app::Log::error("component type \"{}\" is already registered for {}; {} not registered",
                        name, it->second->info->name, info->name);
        return nullptr;
    }
    auto type = std::make_unique<ComponentType>();
    type->name = name;
    type->info = info;
    type->factory = std::move(factory);
    // Taken before the move; the map holds the entry by pointer, so later inserts do not move it.
    ComponentType* raw = type.get();
    types.emplace(name, std::move(type));
    return raw;
}

const ComponentType* ComponentRegistry::find(std::string_view name) {
    auto& types = table();
    auto it = types.find(name);
    return it == types.end() ? nullptr : it->second.get();
}

std::unique_ptr<Component> ComponentRegistry::create(std::string_view name) {
    const ComponentType* type = find(name);
    return type ? type->factory() : nullptr;
}

std::vector<std::string> ComponentRegistry::names() {
    std::vector<std::string> out;
    // The map is ordered, so the names come out sorted.
    for (const auto& [name, type] : table())
        out.push_back(name);
    return out;
}

// Destroys the entry, so pointers to it from find or addType must not be used afterwards.
void ComponentRegistry::remove(std::string_view name) {
    auto& types = table();
    auto it = types.find(name);
    if (it != types.end())
        types.erase(it);
}

}  // namespace pc::scene
