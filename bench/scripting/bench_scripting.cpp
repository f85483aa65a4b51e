// The Lua host's per-packet call, as a ratio against the raw LuaJIT C API
// doing the same work in the same run ("ratio" counter; "limit" is the ratio
// to stay under; "allocs_per_call" counts host heap allocations).

#include <benchmark/benchmark.h>

#include "common/ratio_bench.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include "framework/facade.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "scripting/lua_manager.hpp"

namespace {

using namespace pc;
using pc::bench::compare;
using pc::bench::kBatch;

class Driver : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Driver, scene::Behaviour)
};

/// A Lua host whose update phase found no scripts: the state and its modules
/// exist, which is all the call path needs.
struct Host {
    loop::ManualClock clock;
    std::unique_ptr<loop::FrameLoop> loop;
    scripting::LuaManager* manager = nullptr;

    Host() {
        app::Log::setLevel(app::LogLevel::Error);
        app::Log::setStderr(false);
        resources::Util::setContext(
            {"/nonexistent/data", "/nonexistent/pkg", app::Platform::Android, ""});
        scene::Scene& s = scene::Scene::resetCurrent();
        loop = std::make_unique<loop::FrameLoop>(s, clock);
        scene::SceneObject& gm = s.createObject("GameManager");
        auto* driver = gm.addComponent<Driver>();
        manager = gm.addComponent<scripting::LuaManager>();
        manager->setLanguageSource([] { return std::string("en"); });
        loop::startRoutine(*driver, manager->InitPatcher());
        for (int i = 0; i < scripting::LuaBinder::kStepCount + 2; ++i)
            loop->frame();
        manager->DoString(R"(
            Event = {}
            local seen = 0
            function Event.Brocast(name, id, call, body) seen = seen + #body end
        )");
    }
    ~Host() {
        scene::Scene::current().destroyAll();
        loop.reset();
        scene::Scene::resetCurrent();
        resources::Util::clearContext();
    }
};

// CallFunction("Event.Brocast", "OnNetPacket", id, call id, 1 KiB body)
// against getfield, getfield, four pushes and a pcall with a cached handler.
void BM_CallFunctionNetPacket(benchmark::State& st) {
    Host host;
    bind::LuaState* state = host.manager->lua();
    if (!state) {
        st.SkipWithError("no script state");
        return;
    }
    lua_State* L = state->get();
    const std::string body(1024, 'x');
    const bind::Value args[] = {bind::Value("OnNetPacket"), bind::Value(7), bind::Value(42),
                                bind::Value::bytes(bind::Bytes(body.begin(), body.end()))};
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    lua_getfield(L, -1, "traceback");
    const int handlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    compare(
        st, 1.5,
        [&] {
            const int base = lua_gettop(L);
            lua_rawgeti(L, LUA_REGISTRYINDEX, handlerRef);
            lua_getfield(L, LUA_GLOBALSINDEX, "Event");
            lua_getfield(L, -1, "Brocast");
            lua_remove(L, -2);
            lua_pushlstring(L, "OnNetPacket", 11);
            lua_pushnumber(L, 7);
            lua_pushnumber(L, 42);
            lua_pushlstring(L, body.data(), body.size());
            if (lua_pcall(L, 4, LUA_MULTRET, base + 1) != 0)
                std::abort();
            lua_settop(L, base);
        },
        [&] {
            if (host.manager->CallFunction("Event.Brocast", args))
                std::abort();
        });
    luaL_unref(L, LUA_REGISTRYINDEX, handlerRef);
}

BENCHMARK(BM_CallFunctionNetPacket);

}  // namespace

BENCHMARK_MAIN();
