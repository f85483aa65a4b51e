#include "platform/lua/lua_platform.hpp"
#include "platform/sdk_manager.hpp"
#include "runtime/bind/bind.hpp"

namespace pc::platform::lua {

void bindSDKManager(bind::ModuleBuilder& module) {
    // The edition number comes from the host bridge, so scripts only read it.
    module.beginClass<SDKManager, framework::Manager>("SDKManager")
        .readOnly("currentChannel", [](const SDKManager& m) { return m.currentChannel(); });
}

}  // namespace pc::platform::lua
