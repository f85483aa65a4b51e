/*
 * Exposes the animation components to Lua as two classes on the module it is given, both with
 * scene::Behaviour as their base. The entries only forward, so the rules on unknown names, hashes
 * and timing stay in Animator and ParticleSystem. StringToHash calls the same stateHash that
 * Animator::play compares against.
 */
#include "runtime/anim/lua/lua_anim.hpp"

#include <string>
#include <string_view>

#include "runtime/anim/animator.hpp"
#include "runtime/bind/bind.hpp"

namespace pc::anim::lua {

void bindAnimation(bind::ModuleBuilder& module) {
    module.beginClass<Animator, scene::Behaviour>("Animator")
        .method("SetInteger",
                [](Animator& a, std::string_view name, int value) { a.setInteger(name, value); })
        .method("GetInteger",
                [](const Animator& a, std::string_view name) { return a.getInteger(name); })
        .method("Play", [](Animator& a, int32_t hash) { return a.play(hash); })
        .staticFunction("StringToHash", [](std::string_view name) { return stateHash(name); })
        .property(
            "speed", [](const Animator& a) { return a.speed(); },
            [](Animator& a, double speed) {
                // setSpeed keeps the old speed and returns false for NaN or infinity, such as 0/0
                // in Lua; the throw makes that an error in the script.
                if (!a.setSpeed(speed))
                    throw bind::ScriptError("speed must be finite");
            })
        .readOnly("stateName", [](const Animator& a) { return a.stateName(); })
        .readOnly("normalizedTime", [](const Animator& a) { return a.normalizedTime(); });

    // The script name loop and the component data's looping reach the same member.
    module.beginClass<ParticleSystem, scene::Behaviour>("ParticleSystem")
        .method("Play", [](ParticleSystem& p) { p.play(); })
        .method("Stop", [](ParticleSystem& p) { p.stop(); })
        .readOnly("isPlaying", [](const ParticleSystem& p) { return p.isPlaying(); })
        .readOnly("isStopped", [](const ParticleSystem& p) { return p.isStopped(); })
        .readOnly("time", [](const ParticleSystem& p) { return p.time(); })
        .property("duration", &ParticleSystem::duration)
        .property("loop", &ParticleSystem::looping)
        .property("lifetime", &ParticleSystem::lifetime)
        .property("simulationSpeed", &ParticleSystem::simulationSpeed);
}

}  // namespace pc::anim::lua
