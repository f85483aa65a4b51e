#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::app::lua {

/// Main thread. The scripts' logger `Logger` (Log, LogWarning, LogError) in `module`.
void bindLogger(bind::ModuleBuilder& module);
/// Main thread. The preference store `Preferences` in `module`; its calls act
/// on the current application's preferences and do nothing without one.
void bindPreferences(bind::ModuleBuilder& module);

}  // namespace pc::app::lua
