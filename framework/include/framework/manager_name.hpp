/*
 * Holds the compile-time string keys under which managers are registered in and fetched from the
 * facade's map, which matches exact, case-sensitive text, so registering and fetching code must
 * use the same key.
 */
#pragma once

#include <string_view>

namespace pc::framework {

/// The manager registry's names. Two differ from their class names on
/// purpose: the timer manager is "TimeManager" and the translation manager
/// "GoogleTranslation".
struct ManagerName {
    static constexpr std::string_view Lua = "LuaManager";
    // The same text is also the name of the scene object that hosts the managers; that object is
    // found by scene lookup, not through this registry key.
    static constexpr std::string_view Game = "GameManager";
    // Adding under "TimerManager" instead would create a second entry, and Base::TimerManager()
    // would not find it.
    static constexpr std::string_view Timer = "TimeManager";
    static constexpr std::string_view Sound = "SoundManager";
    static constexpr std::string_view Panel = "PanelManager";
    static constexpr std::string_view Network = "NetworkManager";
    static constexpr std::string_view Resource = "ResourceManager";
    static constexpr std::string_view Thread = "ThreadManager";
    static constexpr std::string_view ObjectPool = "ObjectPoolManager";
    static constexpr std::string_view Map = "MapManager";
    static constexpr std::string_view Debug = "DebugManager";
    static constexpr std::string_view MiniMap = "MiniMapManager";
    static constexpr std::string_view Level = "LevelManager";
    static constexpr std::string_view SDK = "SDKManager";
    static constexpr std::string_view Config = "ConfigManage";
    static constexpr std::string_view Battle = "BattleManage";
    static constexpr std::string_view SynPlayer = "SynPlayerManager";
    static constexpr std::string_view GoogleTranslation = "GoogleTranslation";
};

}  // namespace pc::framework
