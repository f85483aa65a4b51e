#include "startup/startup.hpp"

#include "framework/facade.hpp"
#include "framework/manager_name.hpp"
#include "framework/noti_const.hpp"
#include "framework/object_pool_manager.hpp"
#include "framework/thread_manager.hpp"
#include "framework/timer_manager.hpp"
#include "net/client_mina_app.hpp"
#include "net/network_manager.hpp"
#include "net/socket_command.hpp"
#include "platform/sdk_manager.hpp"
#include "registry/lua_binder.hpp"
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "resources/web_request_download.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"
#include "runtime/anim/animator.hpp"
#include "runtime/input/gesture_log.hpp"
#include "runtime/physics/physics_components.hpp"
#include "runtime/render/render_components.hpp"
#include "runtime/scene/button.hpp"
#include "runtime/scene/component_registry.hpp"
#include "scripting/lua_behaviour.hpp"
#include "scripting/lua_manager.hpp"
#include "startup/game_manager.hpp"
#include "startup/http_fetcher_web.hpp"
#include "startup/lua/lua_startup.hpp"
#include "startup/panel_manager.hpp"

namespace pc::startup {
namespace {

using app::Log;
using framework::AppFacade;
using framework::ManagerName;

template <class T>
T* addManager(AppFacade& facade, std::string_view registryName) {
    Log::info("StartUpCommand: adding manager {}", registryName);
    return facade.AddManager<T>(registryName);
}

}  // namespace

void Main::onFirstFrame() {
    AppFacade::Instance().StartUp();
}

void StartUpCommand::Execute(framework::IMessage& /*message*/) {
    if (!resources::Util::CheckEnvironment())
        return;
    AppFacade& facade = AppFacade::Instance();
    facade.RegisterCommand<net::SocketCommand>(framework::NotiConst::DISPATCH_MESSAGE);

    // The order is fixed: each manager's creation runs inside its add, and
    // later managers rely on the earlier ones being there. Managers of
    // subsystems not in this build yet keep their place in this list.
    addManager<platform::SDKManager>(facade, ManagerName::SDK);
    // The Lua host's registration steps name every script-visible class, so
    // the registry that knows them all is handed in here, with the classes
    // of this folder joining their step.
    auto* host = addManager<scripting::LuaManager>(facade, ManagerName::Lua);
    registry::LuaBinder::addStepsTo(host->binder(), {{"GameManager", &lua::bindGameManager},
                                                     {"PanelManager", &lua::bindPanelManager}});
    addManager<PanelManager>(facade, ManagerName::Panel);
    // SoundManager joins here.
    addManager<framework::TimerManager>(facade, ManagerName::Timer);
    addManager<net::NetworkManager>(facade, ManagerName::Network);
    auto* resourcesManager = addManager<resources::ResourceManager>(facade, ManagerName::Resource);
    auto* threads = addManager<framework::ThreadManager>(facade, ManagerName::Thread);
    // Every transfer of the program runs on one web worker: the asset
    // service's, the scripts' resumable downloads and the worker manager's.
    if (const app::Application* application = app::Application::current()) {
        auto web =
            std::make_shared<web::WebClient>(web::WebLimits::fromSettings(application->settings()));
        resources::WebRequestDownLoad::setWebClient(web);
        if (resourcesManager)
            resourcesManager->setWebClient(web);
        if (threads)
            threads->setHttpFetcher(std::make_shared<WebHttpFetcher>(web));
    }
    // The update phase begins inside this add.
    addManager<GameManager>(facade, ManagerName::Game);
    addManager<framework::ObjectPoolManager>(facade, ManagerName::ObjectPool);
    // GoogleTranslation joins here.
    Log::info("StartUpCommand: managers added");
}

void registerProgramComponents() {
    static bool done = false;
    if (!done) {
        done = true;
        scene::ComponentRegistry::add<Main>("Main");
        scene::registerSceneComponents();
        render::registerRenderComponents();
        physics::registerPhysicsComponents();
        input::registerInputComponents();
        anim::registerAnimationComponents();
        net::clientMinaApp::registerComponent();
        scene::ComponentRegistry::add<resources::WebRequestDownLoad>("WebRequestDownLoad");
        scripting::registerScriptingComponents();
    }
    // On every call: a facade reset for a test forgets the class handed in.
    AppFacade::setStartUpCommand(framework::CommandType::of<StartUpCommand>());
}

}  // namespace pc::startup
