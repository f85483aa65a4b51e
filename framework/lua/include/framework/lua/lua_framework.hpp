#pragma once

#include <array>
#include <string_view>

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::framework::lua {

/// The script names of the classes bindComponentBases registers, bases first.
inline constexpr std::array<std::string_view, 3> kComponentBaseNames = {"Base", "Manager", "View"};

/// Main thread. `Base`, `Manager` and `View` in `module`. The engine's
/// behaviour class must be registered already (they derive from it).
void bindComponentBases(bind::ModuleBuilder& module);
/// Main thread. `AppConst` in `module`: its constants, its read-only build
/// values and per-edition values (read anew on every access) and the three
/// script-writable variables.
void bindAppConst(bind::ModuleBuilder& module);

}  // namespace pc::framework::lua
