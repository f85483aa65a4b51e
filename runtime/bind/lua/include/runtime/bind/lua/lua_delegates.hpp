#pragma once

#include <array>
#include <string_view>

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::bind::lua {

// Names follow the delegate's shape: the delegate kind, then "_" and each
// argument's script-side type name with "." turned into "_" (an array adds
// "s"). Engine types are named by their module, "Engine".

/// The base library's first ten delegate constructors.
inline constexpr std::array<std::string_view, 10> kBaseDelegatesFirst = {
    "Action",          "Predicate_int",
    "Action_int",      "Comparison_int",
    "Func_int_int",    "Action_Engine_AsyncOperation",
    "Action_string",   "Action_Engine_AudioClip",
    "Action_NotiData", "Action_string_int",
};
/// The base library's other six.
inline constexpr std::array<std::string_view, 6> kBaseDelegatesRest = {
    "Action_Engine_Object",      "Action_Engine_Bundle_Engine_Objects_string",
    "Action_Engine_Material",    "Action_Engine_Object_string",
    "Action_Engine_SceneObject", "Action_float",
};

/// Main thread. Each name of `names` as a delegate constructor of `module`:
/// it takes a script function, or a function and a table passed first on
/// every call; anything else is a script error.
template <size_t N>
void bindDelegates(ModuleBuilder& module, const std::array<std::string_view, N>& names);

/// Main thread. The first ten base-library delegate constructors in `module`.
void bindBaseDelegatesFirst(ModuleBuilder& module);
/// Main thread. The other six.
void bindBaseDelegatesRest(ModuleBuilder& module);

}  // namespace pc::bind::lua
