#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::loop::lua {

/// Main thread. `Time` in `module`: the current frame loop's time values
/// (zeros without a loop) and the writable `timeScale`.
void bindTime(bind::ModuleBuilder& module);
/// Main thread. `Application` in `module`: the running program's folders,
/// platform and language, its frame rate and screen sleep setting (through
/// the current frame loop) and `Quit`; `Platform` names the platform numbers.
void bindApplication(bind::ModuleBuilder& module);

}  // namespace pc::loop::lua
