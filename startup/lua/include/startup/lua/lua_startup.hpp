#pragma once

namespace pc::bind {
class LuaState;
}

namespace pc::startup::lua {

/// Main thread. `GameManager` in "LuaFramework" (registration step 15): its
/// phase calls, the two registries, the screen capture and the pool front.
void bindGameManager(bind::LuaState& state);
/// Main thread. `PanelManager` in "LuaFramework" (registration step 15).
void bindPanelManager(bind::LuaState& state);

}  // namespace pc::startup::lua
