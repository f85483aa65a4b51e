#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/loop/routine.hpp"

namespace pc::bind {
class LuaState;
namespace detail {
struct StateCore;
}
}  // namespace pc::bind

namespace pc::registry {

/// The script-visible type registry: enters every host type the scripts may
/// use into a Lua state, spread over 17 steps of one frame each so the
/// start-up keeps drawing frames. Main thread only.
///
/// Three ways to drive it:
///  - `Bind(state)`: a routine to start on a component; step 0 runs inside
///    the start, step n runs n frames later, then the routine ends.
///  - a LuaBinder object whose `step()` the host calls once per frame.
///  - `addStepsTo(table)`: for a host that keeps its own table of per-frame
///    registrations (`table.add(step, name, fn)` with fn taking the state);
///    the host then times the whole and writes the closing line itself.
///
/// Classes whose bindings sit above the registry (the start-up wiring's
/// `GameManager` and `PanelManager`) are handed in as host classes and
/// registered in their place of their step; without them the slot is empty.
class LuaBinder {
  public:
    static constexpr int kStepCount = 17;
    using Registration = std::function<void(bind::LuaState&)>;
    /// Registrations of host classes by their script name.
    using HostClasses = std::map<std::string, Registration, std::less<>>;

    // Module names of the tree, below the globals.
    static constexpr std::string_view kBaseLibraryModule = "Core";
    static constexpr std::string_view kCollectionsModule = "Collections";
    static constexpr std::string_view kBinderModule = "HostBinder";
    static constexpr std::string_view kEngineModule = "Engine";
    static constexpr std::string_view kFrameworkModule = "LuaFramework";
    /// The game-server client's module.
    static constexpr std::string_view kMinaModule = "Mina";
    /// The tween module (step 16).
    static constexpr std::string_view kTweenModule = "Tweening";
    /// The gesture module (step 9, after the input classes).
    static constexpr std::string_view kGestureModule = "Input";

    /// Main thread. A registration of `state` that has not run any step.
    /// The state must outlive every call of step().
    explicit LuaBinder(bind::LuaState& state, HostClasses hostClasses = {});

    /// Main thread. Runs the next step: true when one ran. The last step
    /// writes the line "Register lua type cost time: <seconds since step 0>".
    /// False with a warning when all steps have run, when the state has
    /// closed, or when another registration already ran on this state.
    bool step();
    /// Steps run so far (0 .. kStepCount).
    int stepsRun() const { return m_next; }
    bool finished() const { return m_next >= kStepCount; }
    /// The registration cannot start over: always false, with a warning.
    bool reset();

    /// Main thread. The stepped routine over a new LuaBinder of `state`; it
    /// ends early, touching nothing, once the state has closed.
    static loop::Routine Bind(bind::LuaState& state, HostClasses hostClasses = {});

    /// Main thread. Only the registrations of step `step` (no timing, no log
    /// line); steps must run in order, each once, on one state. Throws
    /// std::out_of_range for a step outside 0 .. kStepCount - 1.
    static void registerStep(bind::LuaState& state, int step, const HostClasses& hostClasses = {});

    /// Main thread. Adds the 17 steps to a host's table (see the class note).
    template <class Table>
    static void addStepsTo(Table& table, HostClasses hostClasses = {}) {
        auto host = std::make_shared<const HostClasses>(std::move(hostClasses));
        for (int s = 0; s < kStepCount; ++s) {
            table.add(s, "registry step " + std::to_string(s),
                      [s, host](bind::LuaState& state) { registerStep(state, s, *host); });
        }
    }

  private:
    bind::LuaState* m_state;
    HostClasses m_hostClasses;
    std::shared_ptr<bind::detail::StateCore> m_core;
    double m_startedAt = 0;
    int m_next = 0;
};

}  // namespace pc::registry
