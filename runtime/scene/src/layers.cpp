/*
 * Keeps one table of layer names, looked up by number or by name.
 */
#include "runtime/scene/layers.hpp"

#include <array>

namespace pc::scene {

namespace {
std::array<std::string, Layers::kCount> builtIn() {
    std::array<std::string, Layers::kCount> names{};
    names[0] = "Default";
    names[5] = "UI";
    return names;
}
std::array<std::string, Layers::kCount>& table() {
    static std::array<std::string, Layers::kCount> names = builtIn();
    return names;
}
}  // namespace

std::string Layers::name(int layer) {
    return layer >= 0 && layer < kCount ? table()[layer] : std::string();
}

std::optional<int> Layers::index(std::string_view name) {
    // Unnamed layers hold an empty string, so without this an empty name would match the first of
    // them.
    if (name.empty())
        return std::nullopt;
    for (int i = 0; i < kCount; ++i) {
        if (table()[i] == name)
            return i;
    }
    return std::nullopt;
}

bool Layers::setName(int layer, std::string name) {
    // Layer 0 keeps its built-in name.
    if (layer <= 0 || layer >= kCount)
        return false;
    auto existing = index(name);
    // Two layers cannot share a name, but setting a layer's current name again succeeds.
    if (existing && *existing != layer)
        return false;
    table()[layer] = std::move(name);
    return true;
}

void Layers::reset() {
    table() = builtIn();
}

}  // namespace pc::scene
