#pragma once

#include <fmt/format.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/interfaces.hpp"
#include "runtime/scene/component.hpp"
#include "runtime/scene/object.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::framework {

/// A failure of the frame that reaches the caller (no "GameManager" object).
class FrameworkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A registry name holds an object of another type than the one asked for.
class FrameworkTypeError : public FrameworkError {
  public:
    using FrameworkError::FrameworkError;
};

/// The frame's process-wide entry: the command registry (through the
/// controller) and the manager registry (registry name -> manager component
/// on the scene object "GameManager").
///
/// Commands may be registered and messages sent from any thread. The manager
/// registry and AppGameManager belong to the main thread, like the scene.
class Facade {
  public:
    virtual ~Facade() = default;
    Facade(const Facade&) = delete;
    Facade& operator=(const Facade&) = delete;

    /// Sets the controller to Controller::Instance() when not set yet.
    virtual void InitFramework();
    /// Any thread. Forwards to the controller.
    virtual void RegisterCommand(std::string_view commandName, CommandType commandType);
    /// Any thread. The same for a command class T.
    template <class T>
    void RegisterCommand(std::string_view commandName) {
        RegisterCommand(commandName, CommandType::of<T>());
    }
    /// Any thread. Forwards to the controller.
    virtual void RemoveCommand(std::string_view commandName);
    /// Any thread. Forwards to the controller.
    virtual bool HasCommand(std::string_view commandName);
    /// Any thread. RegisterCommand for each name, in order.
    void RegisterMultiCommand(CommandType commandType,
                              const std::vector<std::string>& commandNames);
    /// Any thread. RemoveCommand for each name, in order.
    void RemoveMultiCommand(const std::vector<std::string>& commandNames);
    /// The sender's thread. Runs Message(message, body) through the controller
    /// and returns when its command or views have finished; their exceptions
    /// reach the caller.
    void SendMessageCommand(std::string_view message, MessageBody body = {});

    /// Main thread. The manager registered under `typeName`; when there is
    /// none (or it was destroyed), adds a new T to AppGameManager() - its
    /// onCreate runs inside this call - and registers it. Throws
    /// FrameworkTypeError when the name holds something that is not a T, and
    /// FrameworkError (adding nothing) when there is no active "GameManager".
    template <class T>
    T* AddManager(std::string_view typeName) {
        static_assert(std::is_base_of_v<scene::Component, T>);
        if (const ManagerEntry* e = findManager(typeName); e && e->object) {
            return checkedManager<T>(*e, typeName);
        }
        scene::SceneObject* host = AppGameManager();
        if (!host)
            throw FrameworkError(noGameManagerMessage(typeName));
        T* added = host->addComponent<T>();
        registerManager(typeName, *added);
        return added;
    }
    /// Main thread. The manager registered under `typeName` as a T; nullptr
    /// when the name is free or its manager was destroyed (destroyed counts as
    /// missing). Throws FrameworkTypeError when it is not a T. Never registers.
    template <class T>
    T* GetManager(std::string_view typeName) {
        const ManagerEntry* e = findManager(typeName);
        return e ? checkedManager<T>(*e, typeName) : nullptr;
    }
    /// Main thread. Registers `obj` under `typeName` unless the name is taken.
    void AddManager(std::string_view typeName, scene::Object& obj);
    /// Main thread. Destroys the registered object when it is a component
    /// (deferred, as every destruction) and frees the name.
    void RemoveManager(std::string_view typeName);
    /// Main thread. Whether the name is registered (destroyed managers too).
    bool HasManager(std::string_view typeName) const;

    /// Main thread. The active scene object "GameManager", found by name and
    /// cached; found again once the cached one is destroyed or pending
    /// destruction. nullptr when the scene has none.
    static scene::SceneObject* AppGameManager();

    /// Tests only: empties the manager registry and the "GameManager" cache.
    static void resetManagersForTests();

  protected:
    Facade() = default;
    IController* m_controller = nullptr;

  private:
    struct ManagerEntry {
        scene::Handle<scene::Object> object;
        const scene::TypeInfo* type = nullptr;
    };
    using ManagerMap = std::map<std::string, ManagerEntry, std::less<>>;
    static ManagerMap& managers();
    static scene::Handle<scene::SceneObject>& gameManagerCache();
    static const ManagerEntry* findManager(std::string_view typeName);
    static void registerManager(std::string_view typeName, scene::Object& obj);
    static std::string noGameManagerMessage(std::string_view typeName);
    static std::string typeErrorMessage(std::string_view typeName, const scene::TypeInfo& held,
                                        const scene::TypeInfo& wanted);
    template <class T>
    static T* checkedManager(const ManagerEntry& e, std::string_view typeName) {
        if (!e.type->isA(T::staticType())) {
            throw FrameworkTypeError(typeErrorMessage(typeName, *e.type, T::staticType()));
        }
        return static_cast<T*>(e.object.get());
    }
};

/// The one application facade. At its creation it registers the start-up
/// command class under "StartUp".
///
/// The start-up command lives above the frame (it knows every manager), so
/// the start-up wiring hands its class in with setStartUpCommand() before
/// (or after) the facade is first used.
class AppFacade : public Facade {
  public:
    /// Any thread (creation is thread-safe); the program's first use is on the
    /// main thread at start-up. Never destroyed.
    static AppFacade& Instance();
    /// Main thread, at start-up. The class StartUp() runs. When the facade
    /// exists and has not started yet, the class is registered at once.
    static void setStartUpCommand(CommandType commandType);

    void InitFramework() override;
    /// Main thread. Sends "StartUp" (no body), then removes the "StartUp"
    /// command, also when the command threw: it runs once per process. A
    /// second call sends a message that nothing handles.
    void StartUp();
    /// Main thread. Whether StartUp() has been called.
    bool started() const { return m_started; }

    /// Tests only, main thread, while no other thread sends: the facade as a
    /// new process finds it. No managers, no commands or views in the one
    /// controller, not started, and no start-up command class handed in.
    static void resetForTests();

  private:
    AppFacade();
    bool m_started = false;
};

}  // namespace pc::framework
