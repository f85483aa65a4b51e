#pragma once

#include "runtime/bind/lua_ref.hpp"
#include "runtime/scene/component.hpp"

namespace pc::bind {
class LuaState;
}

namespace pc::scripting {

/// The per-frame component: raises the scripts' update, late-update and
/// fixed-update events through the support scripts' raisers (the global
/// table "HostFrame" with "update(dt, unscaledDt)", "lateUpdate()" and
/// "fixedUpdate(fixedDt)"), fetched once by setState. A raiser that raises
/// is logged by the hook boundary and the next frame raises again. Main thread.
class ScriptFrameEvents : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(ScriptFrameEvents, scene::Behaviour)

    /// The global table holding the raisers.
    static constexpr std::string_view kRaisers = "HostFrame";

    /// Main thread. Takes the raisers from `state`; false (with a warning) when
    /// the support scripts did not define them.
    bool setState(bind::LuaState& state);
    /// Main thread. Releases the raisers; nothing is raised afterwards.
    void shutdown();
    /// Whether the raisers are held.
    bool running() const { return !m_update.empty(); }

    void onFrame() override;
    void onLateFrame() override;
    void onFixedStep() override;
    void onDestroy() override { shutdown(); }

  private:
    bind::LuaFunction m_update;
    bind::LuaFunction m_lateUpdate;
    bind::LuaFunction m_fixedUpdate;
};

}  // namespace pc::scripting
