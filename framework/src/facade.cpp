/*
 * Keeps a process-wide registry of named manager objects and passes commands and messages on to
 * the controller. The registry and the cached "GameManager" are statics shared by every facade;
 * both hold handles, while the objects belong to the scene. InitFramework must run before a call
 * that goes through m_controller, and the AppFacade constructor sees to that. The start-up class
 * can be handed in before or after the facade exists; StartUp sends its message and then
 * unregisters it.
 */
#include "framework/facade.hpp"

#include "framework/controller.hpp"
#include "framework/message.hpp"
#include "framework/noti_const.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::framework {

Facade::ManagerMap& Facade::managers() {
    static ManagerMap* map = new ManagerMap();  // lives for the process
    return *map;
}

scene::Handle<scene::SceneObject>& Facade::gameManagerCache() {
    static auto* cache = new scene::Handle<scene::SceneObject>();
    return *cache;
}

void Facade::InitFramework() {
    if (!m_controller)
        m_controller = &Controller::Instance();
}

void Facade::RegisterCommand(std::string_view commandName, CommandType commandType) {
    m_controller->RegisterCommand(commandName, commandType);
}

void Facade::RemoveCommand(std::string_view commandName) {
    m_controller->RemoveCommand(commandName);
}

bool Facade::HasCommand(std::string_view commandName) {
    return m_controller->HasCommand(commandName);
}

void Facade::RegisterMultiCommand(CommandType commandType,
                                  const std::vector<std::string>& commandNames) {
    for (const std::string& name : commandNames)
        RegisterCommand(name, commandType);
}

void Facade::RemoveMultiCommand(const std::vector<std::string>& commandNames) {
    for (const std::string& name : commandNames)
        RemoveCommand(name);
}

void Facade::SendMessageCommand(std::string_view message, MessageBody body) {
    Message m{std::string(message), std::move(body)};
    m_controller->ExecuteCommand(m);
}

// An entry says only that the name is taken; its object may already be destroyed. The pointer
// leads into the map, so don't keep it past a removal.
const Facade::ManagerEntry* Facade::findManager(std::string_view typeName) {
    ManagerMap& map = managers();
    auto it = map.find(typeName);
    return it == map.end() ? nullptr : &it->second;
}

void Facade::registerManager(std::string_view typeName, scene::Object& obj) {
    ManagerMap& map = managers();
    // The type is stored next to the handle so that it can still be checked once the object is
    // gone.
    ManagerEntry entry{scene::Handle<scene::Object>(obj), &obj.type()};
    auto it = map.find(typeName);
    if (it != map.end()) {
        it->second = entry;
    } else {
        map.emplace(std::string(typeName), entry);
    }
}

void Facade::AddManager(std::string_view typeName, scene::Object& obj) {
    if (findManager(typeName))
        return;
    registerManager(typeName, obj);
}

void Facade::RemoveManager(std::string_view typeName) {
    ManagerMap& map = managers();
    auto it = map.find(typeName);
    if (it == map.end())
        return;
    scene::Object* o = it->second.object.get();
    // The entry goes before the component is destroyed, so code run by the destruction finds the
    // name free. The object was read first because erasing ends the life of the iterator.
    map.erase(it);
    if (auto* component = scene::objectCast<scene::Component>(o); component && component->alive()) {
        component->scene().destroy(*component);
    }
}

bool Facade::HasManager(std::string_view typeName) const {
    return findManager(typeName) != nullptr;
}

scene::SceneObject* Facade::AppGameManager() {
    scene::Handle<scene::SceneObject>& cache = gameManagerCache();
    scene::SceneObject* held = cache.get();
    if (!held || held->pendingDestroy()) {
        held = scene::Scene::current().find("GameManager");
        // A null result is stored too, so the next call searches the scene again.
        cache = held;
    }
    return held;
}

void Facade::resetManagersForTests() {
    managers().clear();
    gameManagerCache().reset();
}

std::string Facade::noGameManagerMessage(std::string_view typeName) {
    return fmt::format("AddManager(\"{}\"): the scene has no active object \"GameManager\"",
                       typeName);
}

std::string Facade::typeErrorMessage(std::string_view typeName, const scene::TypeInfo& held,
                                     const scene::TypeInfo& wanted) {
    return fmt::format("manager \"{}\" is a {}, not a {}", typeName, held.name, wanted.name);
}

namespace {
CommandType& startUpCommand() {
    static CommandType type;
    return type;
}
}  // namespace

AppFacade::AppFacade() {
    InitFramework();
}

AppFacade& AppFacade::Instance() {
    // A function-local static: its creation is thread-safe, and the facade
    // is never destroyed (threads may still send at exit).
    static AppFacade* instance = new AppFacade();
    return *instance;
}

void AppFacade::InitFramework() {
    Facade::InitFramework();
    if (startUpCommand())
        RegisterCommand(NotiConst::START_UP, startUpCommand());
}

void AppFacade::setStartUpCommand(CommandType commandType) {
    // Stored before Instance() is called, so that a facade created by that call registers the
    // class itself.
    startUpCommand() = commandType;
    AppFacade& facade = Instance();
    if (!facade.m_started && commandType)
        facade.RegisterCommand(NotiConst::START_UP, commandType);
}

void AppFacade::resetForTests() {
    resetManagersForTests();
    Controller::resetInstanceForTests();
    // Cleared before Instance(), which may create the facade here and would otherwise register the
    // old class again.
    startUpCommand() = CommandType();
    Instance().m_started = false;
}

void AppFacade::StartUp() {
    m_started = true;
    // A guard, because the command may throw: its destructor unregisters the name in that case
    // too.
    struct RemoveAfter {
        AppFacade& facade;
        ~RemoveAfter() { facade.RemoveMultiCommand({std::string(NotiConst::START_UP)}); }
    } removeAfter{*this};
    SendMessageCommand(NotiConst::START_UP);
}

}  // namespace pc::framework
