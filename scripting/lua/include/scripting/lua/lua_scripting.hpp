#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::scripting::lua {

/// Main thread. The static library `LuaHelper` (a plain table of functions)
/// in `module`. Needs the component, asset and engine object classes.
void bindLuaHelper(bind::ModuleBuilder& module);
/// Main thread. `LuaBehaviour` (base `View`) with `AddClick`, `RemoveClick`
/// and `ClearClick` in `module`. Needs the component bases.
void bindLuaBehaviour(bind::ModuleBuilder& module);
/// Main thread. `LuaManager` (base `Manager`) with its script-visible
/// members in `module`. Needs the component bases.
void bindLuaManager(bind::ModuleBuilder& module);

}  // namespace pc::scripting::lua
