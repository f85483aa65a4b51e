#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/facade.hpp"
#include "framework/interfaces.hpp"
#include "runtime/scene/component.hpp"
#include "runtime/scene/object.hpp"

// The managers Base offers typed access to. They live in the layers above the
// frame; only their names are known here.
namespace pc::scripting {
class LuaManager;
}
namespace pc::resources {
class ResourceManager;
}
namespace pc::net {
class NetworkManager;
}
namespace pc::platform {
class SoundManager;
}
namespace pc::framework {
class TimerManager;
class ThreadManager;
class ObjectPoolManager;
}  // namespace pc::framework

namespace pc::framework {

/// Common component base of managers, views and script-driven components:
/// caches the application facade and, on demand, the managers its subclasses
/// use most. Main thread only.
///
/// The typed manager accessors are declared here and defined in the start-up
/// wiring, the one place that knows every manager class; each one is
/// `return cachedManager<T>(m_Field, ManagerName::X);`. Inside a subclass, the
/// accessor names hide the class names: spell the classes with their
/// namespace (`pc::framework::TimerManager`).
class Base : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Base, scene::Behaviour)

    /// Main thread. AppFacade::Instance(), cached on first use.
    AppFacade& facade();

    /// Main thread. The manager registered as "LuaManager"; nullptr until added.
    pc::scripting::LuaManager* LuaManager();
    /// Main thread. The manager registered as "ResourceManager".
    pc::resources::ResourceManager* ResManager();
    /// Main thread. The manager registered as "NetworkManager".
    pc::net::NetworkManager* NetManager();
    /// Main thread. The manager registered as "SoundManager".
    pc::platform::SoundManager* SoundManager();
    /// Main thread. The manager registered as "TimeManager".
    pc::framework::TimerManager* TimerManager();
    /// Main thread. The manager registered as "ThreadManager".
    pc::framework::ThreadManager* ThreadManager();
    /// Main thread. The manager registered as "ObjectPoolManager".
    pc::framework::ObjectPoolManager* ObjectPoolManager();

    /// Main thread. Registers `view` for the messages; an empty list changes nothing.
    void RegisterMessage(IView& view, const std::vector<std::string>& messages);
    /// Main thread. Removes `view`'s names; an empty list changes nothing.
    void RemoveMessage(IView& view, const std::vector<std::string>& messages);

  protected:
    /// Main thread. The manager in `field`, fetched again from the registry
    /// while the field is missing or its manager destroyed; once it holds a
    /// live manager the registry is not asked again.
    template <class T>
    T* cachedManager(scene::Handle<scene::Object>& field, std::string_view registryName) {
        if (scene::Object* held = field.get())
            return static_cast<T*>(held);
        T* found = facade().GetManager<T>(registryName);
        field = found;
        return found;
    }

    AppFacade* m_Facade = nullptr;
    scene::Handle<scene::Object> m_LuaMgr;
    scene::Handle<scene::Object> m_ResMgr;
    scene::Handle<scene::Object> m_NetMgr;
    scene::Handle<scene::Object> m_SoundMgr;
    scene::Handle<scene::Object> m_TimerMgr;
    scene::Handle<scene::Object> m_ThreadMgr;
    scene::Handle<scene::Object> m_ObjPoolMgr;
};

/// Base of the long-lived services added to "GameManager" at start-up.
class Manager : public Base, public IManager {
  public:
    PC_OBJECT_TYPE(Manager, Base)
};

/// Base of components that receive messages. A view that dies leaves the
/// controller with it.
class View : public Base, public IView {
  public:
    PC_OBJECT_TYPE(View, Base)
    ~View() override;

    /// The sender's thread (the main thread for a component). Does nothing
    /// unless overridden.
    void OnMessage(IMessage& /*message*/) override {}
};

}  // namespace pc::framework
