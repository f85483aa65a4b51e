#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "runtime/loop/routine.hpp"

namespace pc::bind {
class LuaState;
}

namespace pc::scripting {

/// The registration of host types into a new state, spread over a fixed
/// number of frame steps so that no single frame of the start-up stalls.
/// Registration functions are plugged into their step by the binding files;
/// each step runs its functions in the order they were added. Main thread.
class LuaBinder {
  public:
    static constexpr int kStepCount = 17;
    using Registration = std::function<void(bind::LuaState&)>;

    /// Main thread. Adds `fn` to step `step` (0 .. kStepCount - 1); false for
    /// another step number.
    bool add(int step, std::string name, Registration fn);
    /// Names of the registrations of one step, in order.
    std::vector<std::string> names(int step) const;

    /// Main thread. The stepped routine: step n runs n frames after step 0;
    /// after the last step one information line gives the seconds it took.
    /// Ends early, touching nothing, once the state has closed. A throwing
    /// registration ends the routine (logged by the routine boundary). The
    /// state must stay alive or be closed through its own liveness token.
    loop::Routine Bind(bind::LuaState& state);

  private:
    struct Entry {
        std::string name;
        Registration fn;
    };
    std::array<std::vector<Entry>, kStepCount> m_steps;
};

}  // namespace pc::scripting
