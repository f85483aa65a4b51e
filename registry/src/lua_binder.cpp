#include "registry/lua_binder.hpp"

#include <chrono>
#include <initializer_list>
#include <stdexcept>

#include "../lua/lua_frame_managers.hpp"
#include "framework/lua/lua_framework.hpp"
#include "net/lua/lua_net.hpp"
#include "platform/lua/lua_platform.hpp"
#include "resources/lua/lua_resources.hpp"
#include "resources/lua/lua_web_request_download.hpp"
#include "resources/lua/lua_zipper.hpp"
#include "runtime/app/log.hpp"
#include "runtime/anim/lua/lua_anim.hpp"
#include "runtime/app/lua/lua_app.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/bind/lua/lua_delegates.hpp"
#include "runtime/content/lua/lua_content.hpp"
#include "runtime/input/lua/lua_input.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/loop/lua/lua_loop.hpp"
#include "runtime/physics/lua/lua_physics.hpp"
#include "runtime/render/lua/lua_render.hpp"
#include "runtime/scene/lua/lua_scene.hpp"
#include "runtime/tween/lua/lua_tween.hpp"
#include "scripting/lua/lua_scripting.hpp"

namespace pc::registry {
namespace {

using HostClasses = LuaBinder::HostClasses;

// A class can only derive from one that is registered already, yet the step
// table shows some bases later than their derived classes (the component
// bases in step 2 under SDKManager in step 0, the engine's object classes in
// step 3 under both). Such bases are registered in step 0 into this hidden
// table and published into their module in their own step, so scripts see
// each name exactly from its step on.
constexpr const char* kStageKey = "pc.registry.stage";

bind::ModuleBuilder stage(bind::LuaState& state) {
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    lua_getfield(L, LUA_REGISTRYINDEX, kStageKey);
    return bind::ModuleBuilder(state, bind::LuaTable(L, -1), "");
}

/// True once a registration has begun on the state (staging or finished).
bool staged(bind::LuaState& state) {
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    lua_getfield(L, LUA_REGISTRYINDEX, kStageKey);
    return !lua_isnil(L, -1);
}

void openStage(bind::LuaState& state) {
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kStageKey);
}

/// Moves the staged classes `names` into `module`.
template <class Names>
void publish(bind::LuaState& state, const Names& names, bind::ModuleBuilder& module) {
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    lua_getfield(L, LUA_REGISTRYINDEX, kStageKey);
    const int from = lua_gettop(L);
    module.table().push(L);
    const int to = lua_gettop(L);
    for (std::string_view name : names) {
        lua_pushlstring(L, name.data(), name.size());
        lua_pushvalue(L, -1);
        lua_rawget(L, from);
        lua_rawset(L, to);
    }
}

void closeStage(bind::LuaState& state) {
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    // Kept as an empty marker: a second registration on this state is refused.
    lua_pushboolean(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kStageKey);
}

bind::ModuleBuilder engine(bind::LuaState& state) {
    return state.globalModule().module(LuaBinder::kEngineModule);
}

bind::ModuleBuilder framework(bind::LuaState& state) {
    return state.globalModule().module(LuaBinder::kFrameworkModule);
}

void step0(bind::LuaState& state) {
    if (staged(state))
        throw std::logic_error("host types are already registered in this Lua state");
    openStage(state);
    bind::ModuleBuilder global = state.globalModule();
    app::lua::bindLogger(global);
    bind::ModuleBuilder early = stage(state);
    scene::lua::bindObjectClasses(early);
    framework::lua::bindComponentBases(early);
    platform::lua::bindSDKManager(global);
    // Joining here with their layers: GoogleTranslationManager, TweenUtils,
    // EmojiParser, ExUIPackage, Ex3DHolder, ExDrawImage, ExList, SweepList.
}

void step1(bind::LuaState& state) {
    bind::ModuleBuilder global = state.globalModule();
    resources::lua::bindWebRequestDownLoad(global);
    // Joining here with their layers: RenderImage, mapItem, BuildingItem,
    // NpcManager, MapMgr, SecMgr, DisasterRescueEffectController,
    // UIPanelClickMgr, TrackMgr.
}

void step2(bind::LuaState& state) {
    // Joining here with their layers: CarMgr, VideoManager.
    bind::ModuleBuilder global = state.globalModule();
    publish(state, std::initializer_list<std::string_view>{"View", "Base", "Manager"}, global);
    bind::ModuleBuilder core = global.module(LuaBinder::kBaseLibraryModule);
    bind::lua::bindBaseDelegatesFirst(core);
}

void step3(bind::LuaState& state) {
    bind::ModuleBuilder global = state.globalModule();
    bind::ModuleBuilder core = global.module(LuaBinder::kBaseLibraryModule);
    bind::lua::bindBaseDelegatesRest(core);
    bind::ModuleBuilder collections = core.module(LuaBinder::kCollectionsModule);
    resources::lua::bindStringDict(collections);
    // The binding runtime's own module; the Lua host adds its support
    // functions to it once the registration has finished.
    global.module(LuaBinder::kBinderModule);
    bind::ModuleBuilder eng = engine(state);
    publish(state, scene::lua::kObjectClassNames, eng);
}

void step4(bind::LuaState& state) {
    bind::ModuleBuilder eng = engine(state);
    loop::lua::bindTime(eng);
    loop::lua::bindApplication(eng);
    app::lua::bindPreferences(eng);
}

void step5(bind::LuaState& state) {
    bind::ModuleBuilder eng = engine(state);
    content::lua::bindAssets(eng);
}

void step6(bind::LuaState& state) {
    bind::ModuleBuilder eng = engine(state);
    content::lua::bindBundles(eng);
    scene::lua::bindButton(eng);
}

void step7(bind::LuaState& state) {
    bind::ModuleBuilder eng = engine(state);
    render::lua::bindRendering(eng);
}

// Step 8's animation classes, apart so other areas of the step join beside them.
void bindAnimationStep(bind::ModuleBuilder& eng) {
    anim::lua::bindAnimation(eng);
}

void step8(bind::LuaState& state) {
    bind::ModuleBuilder eng = engine(state);
    physics::lua::bindPhysics(eng);
    bindAnimationStep(eng);
}

void step9(bind::LuaState& state) {
    bind::ModuleBuilder eng = engine(state);
    render::lua::bindRenderDelegates(eng);
    input::lua::bindInput(eng);
    // The gesture module; the map camera's class joins it with the maps.
    state.globalModule().module(LuaBinder::kGestureModule);
}

void stepEmpty(bind::LuaState&) {
    // Engine types of later runtime areas (audio, web requests) and the UI
    // toolkit join in the steps still empty.
}

/// The host class `name`, when the host handed it in.
void hostClass(bind::LuaState& state, const HostClasses& host, std::string_view name) {
    if (auto it = host.find(name); it != host.end() && it->second)
        it->second(state);
}

void step15(bind::LuaState& state, const HostClasses& host) {
    bind::ModuleBuilder fw = framework(state);
    resources::lua::bindUtil(fw);
    framework::lua::bindAppConst(fw);
    scripting::lua::bindLuaHelper(fw);
    net::lua::bindByteBuffer(fw);
    scripting::lua::bindLuaBehaviour(fw);
    hostClass(state, host, "GameManager");
    scripting::lua::bindLuaManager(fw);
    hostClass(state, host, "PanelManager");
    // SoundManager joins here with its layer.
    lua::bindTimerManager(fw);
}

void step16(bind::LuaState& state) {
    bind::ModuleBuilder fw = framework(state);
    lua::bindThreadManager(fw);
    net::lua::bindNetworkManager(fw);
    resources::lua::bindResourceManager(fw);
    lua::bindObjectPoolManager(fw);
    // GameCenterManager joins here with its layer.
    resources::lua::bindZipper(fw);
    bind::ModuleBuilder tweening = state.globalModule().module(LuaBinder::kTweenModule);
    tween::lua::bindTweening(tweening);
    bind::ModuleBuilder mina = state.globalModule().module(LuaBinder::kMinaModule);
    net::lua::bindMinaClient(mina);
    closeStage(state);
}

using StepFn = void (*)(bind::LuaState&);
/// The one step that also places host classes; its entry below stays empty.
constexpr int kHostClassStep = 15;
constexpr StepFn kSteps[LuaBinder::kStepCount] = {
    step0,     step1,     step2,     step3,     step4,     step5,     step6,   step7,     step8,
    step9,     stepEmpty, stepEmpty, stepEmpty, stepEmpty, stepEmpty, nullptr, step16};

/// Real seconds: the frame loop's when there is one (so a test clock drives
/// it), else the process's steady clock.
double realSeconds() {
    if (loop::FrameLoop* loop = loop::FrameLoop::current())
        return loop->time().realtimeSinceStartup();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

LuaBinder::LuaBinder(bind::LuaState& state, HostClasses hostClasses)
    : m_state(&state), m_hostClasses(std::move(hostClasses)), m_core(state.core()) {}

void LuaBinder::registerStep(bind::LuaState& state, int step, const HostClasses& hostClasses) {
    if (step < 0 || step >= kStepCount)
        throw std::out_of_range("registration step outside 0..16");
    if (step == kHostClassStep) {
        step15(state, hostClasses);
    } else {
        kSteps[step](state);
    }
}

bool LuaBinder::step() {
    if (finished()) {
        app::Log::warning("type registry: all {} steps have run", kStepCount);
        return false;
    }
    if (m_core->closed.load()) {
        app::Log::warning("type registry: the Lua state has closed");
        return false;
    }
    if (m_next == 0) {
        if (staged(*m_state)) {
            app::Log::warning("type registry: host types are already registered in this state");
            return false;
        }
        m_startedAt = realSeconds();
    }
    registerStep(*m_state, m_next, m_hostClasses);
    ++m_next;
    if (finished())
        app::Log::info("Register lua type cost time: {}", realSeconds() - m_startedAt);
    return true;
}

bool LuaBinder::reset() {
    app::Log::warning("type registry: the registration cannot be restarted");
    return false;
}

loop::Routine LuaBinder::Bind(bind::LuaState& state, HostClasses hostClasses) {
    // The core is held by value: the state may close while the routine waits.
    const std::shared_ptr<bind::detail::StateCore> core = state.core();
    LuaBinder binder(state, std::move(hostClasses));
    while (!core->closed.load() && binder.step() && !binder.finished())
        co_await loop::NextFrame{};
}

}  // namespace pc::registry
