// Base's typed manager accessors. They are declared with the frame and
// defined here, the one place that knows every manager class; an accessor
// joins this file when its manager exists in the build.
#include "framework/base.hpp"
#include "framework/manager_name.hpp"
#include "resources/resource_manager.hpp"

namespace pc::framework {

pc::resources::ResourceManager* Base::ResManager() {
    return cachedManager<pc::resources::ResourceManager>(m_ResMgr, ManagerName::Resource);
}

}  // namespace pc::framework
