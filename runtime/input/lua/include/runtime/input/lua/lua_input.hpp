#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::input::lua {

/// Main thread. Into `module`: `Input` (the current input's touches, pointer,
/// buttons and keys; nothing down without one), `Touch` (a touch as it was
/// read), and the number tables `TouchPhase` and `KeyCode`.
void bindInput(bind::ModuleBuilder& module);

}  // namespace pc::input::lua
