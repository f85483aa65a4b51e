#pragma once

#include <string_view>

#include "framework/base.hpp"

namespace pc::scripting {

class LuaManager;

/// Managers by their registry names, for host code and scripts. Each returns
/// nullptr when nothing (alive) is registered under the name. Managers of the
/// layers above the scripting host come back as their Manager base; scripts
/// see them by their dynamic type. Main thread only.
class LuaHelper {
  public:
    LuaHelper() = delete;
    /// Main thread. "PanelManager".
    static framework::Manager* GetPanelManager();
    /// Main thread. "ResourceManager".
    static framework::Manager* GetResManager();
    /// Main thread. "NetworkManager".
    static framework::Manager* GetNetManager();
    /// Main thread. "SoundManager".
    static framework::Manager* GetSoundManager();
    /// Main thread. "GameManager".
    static framework::Manager* GetGameManager();
    /// Main thread. "SDKManager".
    static framework::Manager* GetSDKManager();
    /// Main thread. "GoogleTranslation".
    static framework::Manager* GetGoogleTranslationManager();
    /// Main thread. "LuaManager".
    static LuaManager* GetLuaManager();
    /// Main thread. "ObjectPoolManager".
    static framework::Manager* GetObjectPoolManager();
    /// Main thread. "TimeManager".
    static framework::Manager* GetTimerManager();

  private:
    static framework::Manager* byName(std::string_view registryName);
};

}  // namespace pc::scripting
