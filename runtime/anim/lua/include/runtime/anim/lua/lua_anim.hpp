#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::anim::lua {

/// Main thread. Into `module` (the engine module): `Animator` (SetInteger,
/// GetInteger, Play, StringToHash, speed, stateName, normalizedTime) and
/// `ParticleSystem` (Play, Stop, isPlaying, isStopped and its timing fields).
void bindAnimation(bind::ModuleBuilder& module);

}  // namespace pc::anim::lua
