/*
 * Drives the game from start-up to shutdown and holds the mask and resource registries. Creation
 * starts the update phase, which awaits the Lua patcher. OnResourceInited then loads the content
 * manifest and starts the main phase, which runs the scripts, announces the end of start-up and
 * opens the pool front. Focus, pause and quit events reach the scripts only after that point. The
 * registries and the start-up flag are statics, so they are shared by all instances and outlive
 * each of them. Work that finishes later holds a handle to the manager and does nothing once it is
 * gone.
 */
#include "startup/game_manager.hpp"

#include "framework/app_const.hpp"
#include "framework/facade.hpp"
#include "framework/manager_name.hpp"
#include "framework/object_pool_manager.hpp"
#include "framework/thread_manager.hpp"
#include "net/event_queue.hpp"
#include "net/network_manager.hpp"
#include "resources/resource_manager.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/value.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "scripting/lua_manager.hpp"

namespace pc::startup {

using app::Log;
using framework::GamePools;

namespace {

// Turns true near the end of mainRoutine, and only resetStaticsForTests turns it back. It gates
// every call in forwardToScripts.
bool g_initialize = false;

// The map is built on first use, which avoids depending on the order in which statics of different
// source files are initialized.
MaskMap& maskMap() {
    static MaskMap map;
    return map;
}

ResMap& resMap() {
    static ResMap map;
    return map;
}

/// The manager registered under `name`, or nullptr when there is none or the
/// name holds something else (logged: a wiring fault, not a script's).
template <class T>
T* managerOf(std::string_view name) {
    try {
        // Only the type mismatch is caught here; an exception of another kind passes through to
        // the caller.
        return framework::AppFacade::Instance().GetManager<T>(name);
    } catch (const framework::FrameworkTypeError& e) {
        Log::error("GameManager: {}", e.what());
        return nullptr;
    }
}

}  // namespace

bool GameManager::initialize() {
    return g_initialize;
}

// Besides the registries, the pool front is cleared too, so one test's ObjectPoolManager is not
// left behind for the next.
void GameManager::resetStaticsForTests() {
    g_initialize = false;
    maskMap().clear();
    resMap().clear();
    GamePools::setObjectPoolManager(nullptr);
}

void GameManager::onCreate() {
    Init();
}

void GameManager::Init() {
    scene().markPersistent(sceneObject());
    // Begun here, inside the add, so the loader and the state exist before
    // the managers after this one are added.
    loop::startRoutine(*this, updateRoutine());
    // Without a running frame loop the sleep and frame rate settings are skipped, and the rest of
    // Init still holds.
    if (loop::FrameLoop* frames = loop::FrameLoop::current()) {
        frames->setSleepTimeout(loop::FrameLoop::kNeverSleep);
        // -1 asks for the platform's default rate; on this platform that is
        // the rate the runner was started with, so only another value changes it.
        if (framework::AppConst::GameFrameRate != loop::FrameLoop::kPlatformDefaultFrameRate)
            frames->setTargetFrameRate(framework::AppConst::GameFrameRate);
    }
}

// Ends after the patcher. The main phase is not chained from here but starts through
// OnResourceInited.
loop::Routine GameManager::updateRoutine() {
    pc::scripting::LuaManager* lua = LuaManager();
    if (!lua) {
        Log::error("GameManager: there is no LuaManager; the update phase cannot start");
        co_return;
    }
    Log::info("GameManager: update phase starting");
    co_await lua->InitPatcher();
}

void GameManager::CheckExtractResource() {
    Log::info("GameManager: CheckExtractResource restarts the update phase");
    loop::startRoutine(*this, updateRoutine());
}

// Bundles are unloaded before the manifest is requested. Both paths below lead to the main phase,
// so a missing ResourceManager or a failed manifest is logged but does not stop start-up.
void GameManager::OnResourceInited() {
    pc::scripting::LuaManager* lua = LuaManager();
    if (lua)
        lua->UnloadAllAssetBundles();
    pc::resources::ResourceManager* service = ResManager();
    if (!service) {
        Log::info("Initialize OK!!!");
        Log::error(
            "GameManager: the content manifest \"{}\" cannot load: there is no "
            "ResourceManager",
            kManifestBundle);
        loop::startRoutine(*this, mainRoutine());
        return;
    }
    Log::info("GameManager: loading the content manifest \"{}\"", kManifestBundle);
    // The load may end after this object is destroyed. The handle then yields null and the
    // callback returns before touching any member.
    scene::Handle<scene::Object> self(this);
    service->Initialize(kManifestBundle, [self, service] {
        auto* me = static_cast<GameManager*>(self.get());
        if (!me)
            return;
        Log::info("Initialize OK!!!");
        // A reload that fails keeps the manifest loaded before (its object
        // outlives the unload), so only a start without any manifest is an error.
        if (!service->assetBundleManifest()) {
            Log::error(
                "GameManager: the content manifest \"{}\" did not load: the bundle is "
                "missing or unreadable, or holds no \"AssetBundleManifest\" (see the "
                "error above); the main phase runs without it",
                kManifestBundle);
        }
        loop::startRoutine(*me, me->mainRoutine());
    });
}

// The order matters: scripts run first, then the announcement, then the flag, then the pool front.
// Each early exit leaves the flag as it was, so on a first start no events are forwarded.
loop::Routine GameManager::mainRoutine() {
    pc::scripting::LuaManager* lua = LuaManager();
    if (!lua) {
        Log::error("GameManager: there is no LuaManager; the main phase cannot start");
        co_return;
    }
    Log::info("GameManager: main phase starting");
    // A failing "Main.lua" ends this routine here (logged once by the
    // routine boundary): no announcement, and focus and quit stay unforwarded.
    co_await lua->InitStart();
    // InitStart can return normally without a script state, so its completion alone does not prove
    // that the scripts ran.
    if (!lua->lua()) {
        Log::error("GameManager: the main phase did not run (no script state)");
        co_return;
    }
    Log::info("GameManager: main phase done, announcing \"{}\"", kInitFinishEvent);
    net::Event::fireIn(kInitFinishEvent);
    // Processing right after firing deals with the announcement now, before the flag is set.
    // Handlers run by this call on a first start therefore still see initialize() as false.
    net::Event::processInEvents();
    g_initialize = true;
    // When no matching manager is registered, managerOf gives nullptr and the pool front is set to
    // that.
    GamePools::setObjectPoolManager(
        managerOf<framework::ObjectPoolManager>(framework::ManagerName::ObjectPool));
    Log::info("GameManager: start-up finished, the scripts drive the game");
}

// Does nothing unless a LuaManager exists, its state is alive and start-up has finished. A null
// `arg` means the function is called without arguments.
void GameManager::forwardToScripts(std::string_view function, const bind::Value* arg) {
    pc::scripting::LuaManager* lua = LuaManager();
    if (!lua || !lua->alive() || !g_initialize)
        return;
    // The scripts expect their globals as "Main.lua" sets them, so it runs
    // again first; Main() itself is not called.
    lua->DoFile(pc::scripting::LuaManager::kMainScript);
    // The span views the caller's single value without copying it, so that value must live until
    // the call returns.
    if (arg)
        lua->CallFunction(function, std::span<const bind::Value>(arg, 1));
    else
        lua->CallFunction(function);
}

void GameManager::onFocus(bool focused) {
    // The flag travels as the number 1 or 0. Lua treats 0 as true, so a script has to compare the
    // number instead of testing it directly.
    const bind::Value flag(focused ? 1.0 : 0.0);
    forwardToScripts("OnApplicationFocus", &flag);
}

void GameManager::onPause(bool paused) {
    const bind::Value flag(paused ? 1.0 : 0.0);
    forwardToScripts("OnApplicationPause", &flag);
}

void GameManager::onQuit() {
    forwardToScripts("OnApplicationQuit", nullptr);
}

void GameManager::onDestroy() {
    // The scripts say goodbye to the network before their host closes.
    if (pc::net::NetworkManager* network = NetManager())
        network->Unload();
    if (pc::scripting::LuaManager* lua = LuaManager())
        lua->Close();
    Log::info("~GameManager was destroyed");
}

// Returns false and keeps the existing entry when the id is taken. The MaskInfo is built before
// the lookup, so the strings are moved from in either case.
bool GameManager::AddMask(uint16_t id, std::string cn_name, std::string name, std::string path) {
    return maskMap()
        .try_emplace(
            id, std::make_shared<MaskInfo>(std::move(cn_name), std::move(name), std::move(path)))
        .second;
}

// Follows AddMask: the first entry under an id wins, and false reports a duplicate.
bool GameManager::AddRes(int32_t id, std::string name, std::string path) {
    return resMap()
        .try_emplace(id, std::make_shared<ObjRes>(std::move(name), std::move(path)))
        .second;
}

// Hands out the live map, not a copy, so the Lua binding can replace the whole registry by
// assigning to it.
ResMap& GameManager::GetResDic() {
    return resMap();
}

MaskMap& GameManager::MaskConfigs() {
    return maskMap();
}

void GameManager::CaptureScreen() {
    Log::info("截屏");
}

void GameManager::CreateObjPool(const std::string& poolName, const std::string& resPath,
                                int initSize, int maxSize, GamePools::PoolCallback func,
                                GamePools::PoolCallback active) {
    GamePools::CreateObjPool(poolName, resPath, initSize, maxSize, std::move(func),
                             std::move(active));
}

scene::SceneObject* GameManager::GetPoolObject(std::string_view poolName) {
    return GamePools::GetPoolObject(poolName);
}

bool GameManager::HasPool(std::string_view poolName) {
    return GamePools::HasPool(poolName);
}

void GameManager::ReturnObjectToPool(std::string_view poolName, scene::SceneObject* obj) {
    GamePools::ReturnObjectToPool(poolName, obj);
}

// True means the download was handed to the ThreadManager, not that it succeeded; false means
// there is no ThreadManager. Completion is recorded by OnThreadCompleted and can be polled with
// IsDownOK.
bool GameManager::BeginDownload(const std::string& url, const std::string& file) {
    pc::framework::ThreadManager* worker = ThreadManager();
    if (!worker)
        return false;
    framework::ThreadEvent ev;
    ev.Key = framework::NotiConst::UPDATE_DOWNLOAD;
    // The order is fixed by position: the URL first, then the target file.
    ev.evParams = {url, file};
    scene::Handle<scene::Object> self(this);
    worker->AddEvent(ev, [self](const framework::NotiData& data) {
        if (auto* me = static_cast<GameManager*>(self.get()))
            me->OnThreadCompleted(data);
    });
    return true;
}

// Events with another name are ignored. The text stored here is what IsDownOK later compares with.
void GameManager::OnThreadCompleted(const framework::NotiData& data) {
    if (data.evName == framework::NotiConst::UPDATE_DOWNLOAD)
        m_downloadFiles.push_back(data.evParam.toString());
}

// A linear search for exactly equal text, so another spelling of the same path does not match. A
// file finished twice is listed twice, which does not change the answer.
bool GameManager::IsDownOK(std::string_view file) const {
    for (const std::string& done : m_downloadFiles)
        if (done == file)
            return true;
    return false;
}

void GameManager::OnUpdateFailed(const std::string& file) {
    facade().SendMessageCommand(framework::NotiConst::UPDATE_MESSAGE,
                                framework::MessageBody(std::string("更新失败!>") + file));
}

}  // namespace pc::startup
