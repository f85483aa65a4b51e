// The frame's managers as the scripts see them. Their job and timer entries
// are host types the scripts cannot make, so the calls that take one accept
// only what a script can pass and refuse it with a script error.
#include "lua_frame_managers.hpp"

#include <string>

#include "framework/object_pool_manager.hpp"
#include "framework/thread_manager.hpp"
#include "framework/timer_manager.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/content/asset.hpp"

namespace pc::registry::lua {
namespace {

using framework::ObjectPoolManager;
using framework::ThreadManager;
using framework::TimerManager;

[[noreturn]] void refuseEntry(const char* call, const char* kind, const bind::Value& v) {
    if (v.kind() == bind::ValueKind::Nil)
        throw bind::ScriptError(fmt::format("{}: a {} is needed, got nil", call, kind));
    throw bind::ScriptError(fmt::format("{}: expected a {}; scripts cannot make one", call, kind));
}

// Removing, stopping or resuming nothing changes nothing, as for an entry
// that is not listed.
auto nilOrRefusedTimerInfo(const char* call) {
    return [call](TimerManager&, bind::Value v) {
        if (v.kind() != bind::ValueKind::Nil)
            refuseEntry(call, "TimerInfo", v);
    };
}

}  // namespace

void bindTimerManager(bind::ModuleBuilder& module) {
    module.beginClass<TimerManager, framework::Manager>("TimerManager")
        .method("StartTimer",
                [](TimerManager& m, float value) {
                    try {
                        m.StartTimer(value);
                    } catch (const framework::TimerError& e) {
                        throw bind::ScriptError(e.what());
                    }
                })
        .method("StopTimer", &TimerManager::StopTimer)
        .method("AddTimerEvent",
                [](TimerManager&, bind::Value v) {
                    refuseEntry("TimerManager.AddTimerEvent", "TimerInfo", v);
                })
        .method("RemoveTimerEvent", nilOrRefusedTimerInfo("TimerManager.RemoveTimerEvent"))
        .method("StopTimerEvent", nilOrRefusedTimerInfo("TimerManager.StopTimerEvent"))
        .method("ResumeTimerEvent", nilOrRefusedTimerInfo("TimerManager.ResumeTimerEvent"))
        .property(
            "Interval", [](TimerManager& m) { return static_cast<double>(m.Interval()); },
            [](TimerManager& m, float v) { m.setInterval(v); });
}

void bindThreadManager(bind::ModuleBuilder& module) {
    module.beginClass<ThreadManager, framework::Manager>("ThreadManager")
        .method("AddEvent", [](ThreadManager&, bind::Value ev, std::optional<bind::LuaFunction>) {
            refuseEntry("ThreadManager.AddEvent", "ThreadEvent", ev);
        });
}

void bindObjectPoolManager(bind::ModuleBuilder& module) {
    // TemplatePool is not script-visible, so the two calls that answer with a
    // pool answer whether there is one.
    module.beginClass<ObjectPoolManager, framework::Manager>("ObjectPoolManager")
        .method("CreatePool",
                [](ObjectPoolManager& m, std::string poolName, int initSize, int maxSize,
                   content::Template* tpl) {
                    return m.CreatePool(poolName, initSize, maxSize, *tpl) != nullptr;
                })
        .method("GetPool", [](ObjectPoolManager& m,
                              std::string_view poolName) { return m.GetPool(poolName) != nullptr; })
        .method("Get",
                [](ObjectPoolManager& m, std::string_view poolName) { return m.Get(poolName); })
        .method("Release", [](ObjectPoolManager& m, std::string_view poolName,
                              std::optional<scene::SceneObject*> go) {
            m.Release(poolName, go.value_or(nullptr));
        });
}

}  // namespace pc::registry::lua
