/*
 * Passes the engine's frame callbacks on to three Lua functions found in a table of the support
 * scripts. setState must run after those scripts have loaded, and shutdown before their state is
 * destroyed. Until the functions are set, and again after shutdown, the callbacks do nothing.
 */
#include "scripting/script_frame_events.hpp"

#include "runtime/app/log.hpp"
#include "runtime/bind/lua_state.hpp"
#include "runtime/bind/value.hpp"
#include "runtime/loop/frame_loop.hpp"

namespace pc::scripting {

namespace {

bind::LuaFunction raiser(const bind::LuaTable& table, std::string_view name) {
    // A missing field or one that is not a function gives an empty function, which setState tests
    // for.
    bind::Value v = table.get(name);
    const bind::LuaFunction* f = v.asFunction();
    return f ? f->clone() : bind::LuaFunction();
}

}  // namespace

bool ScriptFrameEvents::setState(bind::LuaState& state) {
    shutdown();
    bind::Value v = state.globals().get(kRaisers);
    const bind::LuaTable* table = v.asTable();
    if (table) {
        m_update = raiser(*table, "update");
        m_lateUpdate = raiser(*table, "lateUpdate");
        m_fixedUpdate = raiser(*table, "fixedUpdate");
    }
    // All three or none: one missing function drops the others too, so scripts never get a partial
    // set of events.
    if (m_update.empty() || m_lateUpdate.empty() || m_fixedUpdate.empty()) {
        app::Log::warning(
            "ScriptFrameEvents: the support scripts define no {} raisers; "
            "scripts get no frame events",
            kRaisers);
        shutdown();
        return false;
    }
    return true;
}

void ScriptFrameEvents::shutdown() {
    m_update.reset();
    m_lateUpdate.reset();
    m_fixedUpdate.reset();
}

void ScriptFrameEvents::onFrame() {
    if (m_update.empty())
        return;
    loop::FrameLoop* fl = loop::FrameLoop::current();
    // Without a current loop both times are passed as 0.
    const double dt = fl ? fl->time().deltaTime() : 0;
    const double udt = fl ? fl->time().unscaledDeltaTime() : 0;
    m_update.call(dt, udt);
}

void ScriptFrameEvents::onLateFrame() {
    if (m_lateUpdate.empty())
        return;
    m_lateUpdate.call();
}

void ScriptFrameEvents::onFixedStep() {
    if (m_fixedUpdate.empty())
        return;
    loop::FrameLoop* fl = loop::FrameLoop::current();
    // Without a loop the default step is passed instead of 0, so fixed-step scripts still see time
    // advance.
    m_fixedUpdate.call(fl ? fl->time().fixedDeltaTime() : loop::Time::kFixedDeltaTime);
}

}  // namespace pc::scripting
