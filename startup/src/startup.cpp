#include "startup/startup.hpp"

#include "framework/facade.hpp"
#include "framework/manager_name.hpp"
#include "framework/noti_const.hpp"
#include "platform/sdk_manager.hpp"
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/scene/component_registry.hpp"

namespace pc::startup {
namespace {

using app::Log;
using framework::AppFacade;
using framework::ManagerName;

template <class T>
void addManager(AppFacade& facade, std::string_view registryName) {
    Log::info("StartUpCommand: adding manager {}", registryName);
    facade.AddManager<T>(registryName);
}

}  // namespace

void Main::onFirstFrame() { AppFacade::Instance().StartUp(); }

void StartUpCommand::Execute(framework::IMessage& /*message*/) {
    if (!resources::Util::CheckEnvironment()) return;
    AppFacade& facade = AppFacade::Instance();
    facade.RegisterCommand<PendingDispatchCommand>(framework::NotiConst::DISPATCH_MESSAGE);

    // The order is fixed: each manager's creation runs inside its add, and
    // later managers rely on the earlier ones being there. Managers of
    // subsystems not in this build yet keep their place in this list.
    addManager<platform::SDKManager>(facade, ManagerName::SDK);
    // LuaManager, PanelManager, SoundManager, TimeManager, NetworkManager
    addManager<resources::ResourceManager>(facade, ManagerName::Resource);
    // ThreadManager, GameManager, ObjectPoolManager, GoogleTranslation
    Log::info("StartUpCommand: managers added");
}

void PendingDispatchCommand::Execute(framework::IMessage& message) {
    Log::warning("DispatchMessage: no socket dispatcher in this build, message dropped: {}",
                 message.ToString());
}

void registerProgramComponents() {
    static bool done = false;
    if (done) return;
    done = true;
    scene::ComponentRegistry::add<Main>("Main");
    AppFacade::setStartUpCommand(framework::CommandType::of<StartUpCommand>());
}

}  // namespace pc::startup
