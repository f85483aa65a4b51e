// Base's typed manager accessors. They are declared with the frame and
// defined here, the one place that knows every manager class; an accessor
// joins this file when its manager exists in the build.
#include "framework/base.hpp"
#include "framework/manager_name.hpp"
#include "net/network_manager.hpp"
#include "framework/object_pool_manager.hpp"
#include "framework/thread_manager.hpp"
#include "framework/timer_manager.hpp"
#include "resources/resource_manager.hpp"
#include "scripting/lua_manager.hpp"

namespace pc::framework {

pc::net::NetworkManager* Base::NetManager() {
    return cachedManager<pc::net::NetworkManager>(m_NetMgr, ManagerName::Network);
}

pc::scripting::LuaManager* Base::LuaManager() {
    return cachedManager<pc::scripting::LuaManager>(m_LuaMgr, ManagerName::Lua);
}

pc::resources::ResourceManager* Base::ResManager() {
    return cachedManager<pc::resources::ResourceManager>(m_ResMgr, ManagerName::Resource);
}

pc::framework::TimerManager* Base::TimerManager() {
    return cachedManager<pc::framework::TimerManager>(m_TimerMgr, ManagerName::Timer);
}

pc::framework::ThreadManager* Base::ThreadManager() {
    return cachedManager<pc::framework::ThreadManager>(m_ThreadMgr, ManagerName::Thread);
}

pc::framework::ObjectPoolManager* Base::ObjectPoolManager() {
    return cachedManager<pc::framework::ObjectPoolManager>(m_ObjPoolMgr, ManagerName::ObjectPool);
}

}  // namespace pc::framework
