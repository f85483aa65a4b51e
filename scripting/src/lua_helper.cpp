#include "scripting/lua_helper.hpp"

#include "framework/manager_name.hpp"
#include "runtime/app/log.hpp"
#include "scripting/lua_manager.hpp"

namespace pc::scripting {

using framework::ManagerName;

framework::Manager* LuaHelper::byName(std::string_view registryName) {
    try {
        return framework::AppFacade::Instance().GetManager<framework::Manager>(registryName);
    } catch (const framework::FrameworkTypeError& e) {
        app::Log::error("LuaHelper: {}", e.what());
        return nullptr;
    }
}

framework::Manager* LuaHelper::GetPanelManager() {
    return byName(ManagerName::Panel);
}
framework::Manager* LuaHelper::GetResManager() {
    return byName(ManagerName::Resource);
}
framework::Manager* LuaHelper::GetNetManager() {
    return byName(ManagerName::Network);
}
framework::Manager* LuaHelper::GetSoundManager() {
    return byName(ManagerName::Sound);
}
framework::Manager* LuaHelper::GetGameManager() {
    return byName(ManagerName::Game);
}
framework::Manager* LuaHelper::GetSDKManager() {
    return byName(ManagerName::SDK);
}
framework::Manager* LuaHelper::GetGoogleTranslationManager() {
    return byName(ManagerName::GoogleTranslation);
}
framework::Manager* LuaHelper::GetObjectPoolManager() {
    return byName(ManagerName::ObjectPool);
}
framework::Manager* LuaHelper::GetTimerManager() {
    return byName(ManagerName::Timer);
}

LuaManager* LuaHelper::GetLuaManager() {
    try {
        return framework::AppFacade::Instance().GetManager<LuaManager>(ManagerName::Lua);
    } catch (const framework::FrameworkTypeError& e) {
        app::Log::error("LuaHelper: {}", e.what());
        return nullptr;
    }
}

}  // namespace pc::scripting
