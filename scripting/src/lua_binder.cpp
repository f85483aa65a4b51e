/*
 * Keeps registrations in numbered steps and runs one step per frame, so the binding work is spread
 * out. A step's entries are read when its turn comes, in the order they were added, so add must
 * come before that.
 */
#include "scripting/lua_binder.hpp"

#include <chrono>

#include "runtime/app/log.hpp"
#include "runtime/bind/lua_state.hpp"

namespace pc::scripting {

bool LuaBinder::add(int step, std::string name, Registration fn) {
    if (step < 0 || step >= kStepCount || !fn)
        return false;
    m_steps[static_cast<size_t>(step)].push_back({std::move(name), std::move(fn)});
    return true;
}

std::vector<std::string> LuaBinder::names(int step) const {
    std::vector<std::string> out;
    if (step < 0 || step >= kStepCount)
        return out;
    for (const Entry& e : m_steps[static_cast<size_t>(step)])
        out.push_back(e.name);
    return out;
}

loop::Routine LuaBinder::Bind(bind::LuaState& state) {
    // Held by value: the routine may outlive the state it was given.
    const std::shared_ptr<bind::detail::StateCore> core = state.core();
    const auto started = std::chrono::steady_clock::now();
    for (int step = 0; step < kStepCount; ++step) {
        // Tested before each step because the state can be closed during the frame wait; the
        // remaining steps and the timing line are then skipped.
        if (core->closed.load())
            co_return;
        for (const Entry& e : m_steps[static_cast<size_t>(step)])
            e.fn(state);
        if (step + 1 < kStepCount)
            co_await loop::NextFrame{};
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    app::Log::info("Register lua type cost time: {}", took.count());
}

}  // namespace pc::scripting
