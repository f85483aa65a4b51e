#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::tween::lua {

/// Main thread. Into `module` (the tween module): the number table `Ease`,
/// `Tween` (the target-tween handle: SetEase, SetDelay, SetUnscaled,
/// Complete, Kill, IsActive; statics Move and Scale with an optional
/// completion on the current tween list) and the delegate constructor
/// `TweenAction`. A script completion is released when its tween ends.
void bindTweening(bind::ModuleBuilder& module);

}  // namespace pc::tween::lua
