/*
 * Owns the Lua state and its script loader and takes them through two phases: InitPatcher builds a
 * new host and runs the update script, and InitStart later runs the main script in the same state.
 * Each phase loads a script that defines a global Main and then calls it. A generation counter,
 * raised on every close and restart, lets a suspended start-up routine see that its host has been
 * replaced. The state must not be destroyed while a script call is running in it, so Close and
 * InitPatcher wait for the call to return. All teardown goes through closeNow, which can be
 * repeated without effect on an empty host.
 */
#include "scripting/lua_manager.hpp"

#include <fmt/format.h>
#include <lua.hpp>

#include "framework/app_const.hpp"
#include "framework/manager_name.hpp"
#include "lua_bindings.hpp"
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/lua_state.hpp"
#include "runtime/bind/module_builder.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "scripting/lua_log.hpp"
#include "scripting/script_frame_events.hpp"
#include "scripting/support_bundles.hpp"

extern "C" {
// Openers of the Debian module libraries, which ship no declarations.
int luaopen_lpeg(lua_State* L);
int luaopen_cjson(lua_State* L);
int luaopen_cjson_safe(lua_State* L);
}

namespace pc::scripting {

namespace {

// Set by createState and cleared by closeNow; components reach the state through it without
// knowing the manager.
bind::LuaState* g_mainState = nullptr;

constexpr std::string_view kSplashTag = "Splash";
constexpr std::string_view kSupportModule = "HostBinder";

}  // namespace

LuaManager::LuaManager() = default;

LuaManager::~LuaManager() {
    closeNow();
}

bind::LuaState* LuaManager::mainState() {
    return g_mainState;
}

void LuaManager::onCreate() {
    scene::SceneObject* splash = scene().findWithTag(kSplashTag);
    // May be null when the scene has no such object; InitPatcher then skips the splash step.
    m_splash = splash;
}

void LuaManager::onDestroy() {
    closeNow();
}

ScriptFrameEvents* LuaManager::loop() const {
    return static_cast<ScriptFrameEvents*>(m_loop.get());
}

bool LuaManager::scriptRunning() const {
    if (!m_lua)
        return false;
    // Asked first because the stack check below sees only one thread, and a resumed coroutine runs
    // on a stack of its own.
    if (m_waits && m_waits->resumeDepth > 0)
        return true;
    // A function active on the main thread means a call into the state has
    // not returned yet.
    lua_Debug ar;
    return lua_getstack(m_lua->get(), 0, &ar) != 0;
}

void LuaManager::setLanguageSource(std::function<std::string()> source) {
    m_language = std::move(source);
}

// --- the update phase --------------------------------------------------------

loop::Routine LuaManager::InitPatcher() {
    // The component may be destroyed during any wait below, so this handle is tested before a
    // member is touched after each one.
    const scene::Handle<scene::Object> self(this);
    if (scriptRunning()) {
        app::Log::info(
            "LuaManager: the update phase restarts once the running script call returns");
        // A named awaitable: g++ 12 mishandles lambda temporaries inside co_await.
        loop::WaitUntil idle{[self, this] { return !self.get() || !scriptRunning(); }};
        co_await std::move(idle);
        if (!self.get())
            co_return;
    }
    // A restart replaces the whole host; nothing of the previous one survives.
    closeNow();
    // Taken after closeNow, which raises the counter too: from 4, the close makes it 5 and this
    // run is 6. A close during a wait makes it 7, so the checks below see that 6 is stale and
    // stop.
    const uint64_t gen = ++m_generation;
    loop::RoutineRef init = loop::startRoutine(*this, Init(gen));
    co_await init;
    // The handle has to be tested first, since the other conditions read members of this object.
    if (!self.get() || gen != m_generation || !m_lua || init.failed())
        co_return;
    // The search path and the update-phase bundles come before beginState, whose require already
    // reads through the loader.
    InitLuaPath();
    if (m_loader->bundleMode()) {
        for (std::string_view name : kUpdatePhaseBundles)
            m_loader->AddBundle(name, false);
    }
    beginState();
    StartPatcher();
    // The splash stays until the update script's Main has returned, and is hidden at once because
    // its removal is given a frame to take effect.
    if (scene::SceneObject* splash = m_splash.get(); splash && splash->alive()) {
        splash->setActive(false);
        scene().destroy(*splash);
        co_await loop::NextFrame{};
        if (!self.get() || gen != m_generation || !m_lua)
            co_return;
    }
    // Comes after beginState, because the frame events look up functions that the support scripts
    // define.
    StartLooper();
}

loop::Routine LuaManager::Init(uint64_t generation) {
    createState();
    // Gives up a frame between the heavy steps; the host may be closed or replaced meanwhile,
    // hence the check after each wait.
    co_await loop::NextFrame{};
    if (generation != m_generation || !m_lua)
        co_return;
    OpenLibs();
    // Drops whatever the openers left, so binding starts on an empty stack.
    lua_settop(m_lua->enter(), 0);
    co_await m_binder.Bind(*m_lua);
    if (generation != m_generation || !m_lua)
        co_return;
    // Delegate constructors need no set-up of their own: the binder makes
    // their functions when the registry enters them.
    m_waits = std::make_shared<HostWaitContext>();
    // A handle rather than a pointer, as scripts' waits share this context and may hold it longer
    // than the component lives.
    m_waits->owner = scene::Handle<scene::Component>(this);
    openHostWaits(*m_lua, m_waits);
    LuaLog::OpenLibs(*m_lua);
    bind::ModuleBuilder support = m_lua->globalModule().module(kSupportModule);
    m_lua->addSupportFunctions(support);
}

void LuaManager::createState() {
    // The loader first: the state's module searcher reads through it.
    m_loader = std::make_unique<LuaLoader>(framework::AppConst::LuaBundleMode);
    const resources::UtilContext where = resources::Util::context();
    // Disk scripts under the data folder are refused exactly when a content public key is set.
    // That covers the folder InitLuaPath adds, so with a key its scripts have to come from
    // bundles.
    m_loader->setUncheckedFolder(where.dataPath, !where.contentPublicKey.empty());
    m_lua = std::make_unique<bind::LuaState>();
    m_lua->openStandardLibraries();
    installScriptLoader(*m_lua, *m_loader);
    g_mainState = m_lua.get();
}

void LuaManager::OpenLibs() {
    lua_State* L = m_lua->enter();
    const lua_CFunction openers[] = {&luaopen_pb, &luaopen_sproto_core, &luaopen_protobuf_c,
                                     &luaopen_lpeg, &luaopen_bit};
    for (lua_CFunction open : openers) {
        lua_pushcfunction(L, open);
        // No results are kept, so what remains of each library is what its opener registers
        // itself.
        lua_call(L, 0, 0);
    }
    OpenLuaSocket();
    OpenCJson();
}

// Only registers the openers in package.preload; each one runs when a script first requires its
// module.
void LuaManager::OpenLuaSocket() {
    lua_State* L = m_lua->enter();
    bind::StackGuard guard(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, &LuaOpen_Socket_Core);
    lua_setfield(L, -2, "socket.core");
    lua_pushcfunction(L, &LuaOpen_Mime_Core);
    lua_setfield(L, -2, "mime.core");
}

void LuaManager::OpenCJson() {
    lua_State* L = m_lua->enter();
    bind::StackGuard guard(L);
    // This registry table is the one scripts see as package.loaded. Storing the opened modules
    // here makes require("cjson") return them without searching the loader.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    const int loaded = lua_gettop(L);
    lua_pushcfunction(L, &luaopen_cjson);
    lua_call(L, 0, 1);
    lua_setfield(L, loaded, "cjson");
    lua_pushcfunction(L, &luaopen_cjson_safe);
    lua_call(L, 0, 1);
    lua_setfield(L, loaded, "cjson.safe");
}

void LuaManager::InitLuaPath() {
    m_loader->AddSearchPath(resources::Util::context().dataPath / "lua");
}

void LuaManager::beginState() {
    app::Log::info("LuaManager: script host started ({})", LUAJIT_VERSION);
    m_lua->call("require", kSupportMainModule);
}

void LuaManager::StartPatcher() {
    // Running the file defines the global Main that callMain looks up next, so the two calls must
    // stay in this order.
    DoFile(kPatcherScript);
    const bind::Value language(m_language ? m_language()
                                          : framework::AppConst::GetDefaultLanguage());
    callMain(kPatcherScript, &language);
}

void LuaManager::StartLooper() {
    auto* events = sceneObject().addComponent<ScriptFrameEvents>();
    m_loop = scene::Handle<scene::Component>(events);
    events->setState(*m_lua);
}

// Both phases use the same global name, so this calls the Main of whichever script ran last. A
// null `argument` calls it with no arguments, which differs from passing nil. A missing Main is an
// error, because the phase could not go on.
void LuaManager::callMain(std::string_view script, const bind::Value* argument) {
    bind::Value main = m_lua->globals().get("Main");
    const bind::LuaFunction* fn = main.asFunction();
    if (!fn) {
        app::Log::info("Lua function not found: Main");
        throw bind::LuaError(fmt::format("{} defines no global function 'Main'", script),
                             std::string());
    }
    if (argument) {
        fn->call(*argument);
    } else {
        fn->call();
    }
}

// --- the main phase ----------------------------------------------------------

loop::Routine LuaManager::InitStart() {
    if (!m_lua) {
        app::Log::error(
            "LuaManager.InitStart: there is no script state (the update phase has "
            "not run or the host was closed)");
        co_return;
    }
    InitLuaBundle();
    StartMain();
    co_return;
}

void LuaManager::InitLuaBundle() {
    // Outside bundle mode scripts come from the search path and no bundle is needed.
    if (m_loader->bundleMode())
        m_loader->AddBundle();
}

void LuaManager::StartMain() {
    DoFile(kMainScript);
    callMain(kMainScript, nullptr);
}

// --- operations --------------------------------------------------------------

void LuaManager::UnloadAllAssetBundles() {
    content::Bundle::unloadAll(false);
    if (m_loader)
        m_loader->clearBundles();
    // The asset service's records now name bundles that are gone; without
    // forgetting them it would serve the dead records instead of reopening.
    resources::ResourceManager* service = nullptr;
    try {
        service = facade().GetManager<resources::ResourceManager>(framework::ManagerName::Resource);
    } catch (const framework::FrameworkTypeError& e) {
        app::Log::error("LuaManager.UnloadAllAssetBundles: {}", e.what());
    }
    if (service)
        service->forgetLoadedBundles();
}

void LuaManager::ReLoadBundle(std::string_view bundleName, bool fromPkg) {
    if (!m_loader)
        return;
    // Removed first because adding over an entry leaves the old bundle loaded. If the new file
    // does not exist, the name ends up with no bundle.
    m_loader->RemoveBundle(bundleName);
    m_loader->AddBundle(bundleName, fromPkg);
}

std::optional<bind::ValueList> LuaManager::runChunk(const ScriptSource& source,
                                                    std::string_view name) {
    lua_State* L = m_lua->enter();
    // The handler goes to base + 1 and the loaded chunk to base + 2, the layout finishCall is
    // given `base` to find.
    const int base = lua_gettop(L);
    m_lua->pushHandler();
    if (loadScript(L, source, name) != 0) {
        // Copied before the stack is cut, since Lua owns the text; an error value that is not a
        // string gives a null pointer and gets the fixed message.
        std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "cannot load script";
        lua_settop(L, base);
        throw bind::LuaError(std::move(msg), std::string());
    }
    return m_lua->finishCall(base, 0);
}

// An empty result without an exception means the host is closed; a script that cannot be found or
// read throws.
std::optional<bind::ValueList> LuaManager::DoFile(std::string_view fileName) {
    if (!m_lua || !m_loader)
        return std::nullopt;
    std::optional<ScriptSource> source = m_loader->readScript(fileName);
    if (!source)
        throw bind::LuaError(fmt::format("cannot open {}", fileName), std::string());
    return runChunk(*source, fileName);
}

std::optional<bind::ValueList> LuaManager::DoString(std::string_view chunk) {
    if (!m_lua)
        return std::nullopt;
    return m_lua->runString(chunk, kDoStringChunk);
}

// Reads the whole script to find out, so it costs as much as loading the bytes, and a refused disk
// script logs its error here too.
bool LuaManager::DoExists(std::string_view fileName) {
    return m_loader && m_loader->readScript(fileName).has_value();
}

std::optional<bind::LuaTable> LuaManager::GetLuaTable(std::string_view fullPath) {
    if (!m_lua)
        return std::nullopt;
    m_lua->enter();
    bind::Value current(m_lua->globals());
    // For "UI.Login" the first dot is at 2, so "UI" is read from the globals; `start` becomes 3,
    // no dot follows, and "Login" is read from that table and returned. A step that yields no
    // table ends the walk.
    size_t start = 0;
    while (true) {
        const bind::LuaTable* table = current.asTable();
        if (!table)
            break;
        const size_t dot = fullPath.find('.', start);
        const std::string_view part = fullPath.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        bind::Value next = table->get(part);
        // `table` points into `current`, so it must not be used after this assignment.
        current = std::move(next);
        if (dot == std::string_view::npos) {
            if (const bind::LuaTable* found = current.asTable())
                return found->clone();
            break;
        }
        start = dot + 1;
    }
    app::Log::warning("LuaManager.GetLuaTable: no table at '{}'", fullPath);
    return std::nullopt;
}

void LuaManager::LuaGC() {
    if (m_lua)
        lua_gc(m_lua->enter(), LUA_GCCOLLECT, 0);
}

std::optional<bind::ValueList> LuaManager::CallFunction(std::string_view funcName,
                                                        std::span<const bind::Value> args) {
    if (!m_lua)
        return std::nullopt;
    // More than five arguments is a caller's mistake the scripts were written
    // around: the function still runs, with none.
    if (args.size() > kMaxCallArguments)
        args = {};
    return m_lua->callList(funcName, args);
}

void LuaManager::Close() {
    if (!m_lua && !m_loader)
        return;
    if (!scriptRunning()) {
        closeNow();
        return;
    }
    // A second request while one is waiting adds nothing.
    if (m_closePending)
        return;
    m_closePending = true;
    const scene::Handle<scene::Object> self(this);
    // The handle and pointer are parameters, not captures: a coroutine keeps copies of its
    // parameters, while a lambda's captures would die with `later` when Close returns. `host` is
    // used only once the handle shows it is alive.
    auto later = [](scene::Handle<scene::Object> me, LuaManager* host) -> loop::Routine {
        loop::WaitUntil idle{[me, host] { return !me.get() || !host->scriptRunning(); }};
        co_await std::move(idle);
        // closeNow clears the flag, so if InitPatcher has restarted the host in the meantime, this
        // old request does not close the new one.
        if (me.get() && host->m_closePending)
            host->closeNow();
    };
    // Finished already but still pending means the routine never waited; the flag stays set and
    // the destructor does the closing.
    if (loop::startRoutine(*this, later(self, this)).done() && m_closePending) {
        app::Log::warning(
            "LuaManager.Close: cannot wait for the running script; closing at "
            "destruction");
    }
}

void LuaManager::closeNow() {
    m_closePending = false;
    // Makes any start-up routine still suspended give up when it wakes.
    ++m_generation;
    if (ScriptFrameEvents* events = loop()) {
        // Releases the event functions while the state they belong to still exists.
        events->shutdown();
        if (events->alive())
            scene().destroy(*events);
    }
    m_loop.reset();
    if (m_loader)
        m_loader->unloadBundles();
    if (m_lua) {
        if (g_mainState == m_lua.get())
            g_mainState = nullptr;
        // The state goes before the loader, because its module searcher reads through the loader;
        // createState builds them in the opposite order.
        m_lua.reset();
    }
    m_waits.reset();
    m_loader.reset();
}

}  // namespace pc::scripting
