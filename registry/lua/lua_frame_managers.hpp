#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::registry::lua {

/// Main thread. `TimerManager` in `module` (step 15).
void bindTimerManager(bind::ModuleBuilder& module);
/// Main thread. `ThreadManager` and `ObjectPoolManager` in `module` (step 16).
void bindThreadManager(bind::ModuleBuilder& module);
void bindObjectPoolManager(bind::ModuleBuilder& module);

}  // namespace pc::registry::lua
