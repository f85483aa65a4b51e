#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The script host lives above the frame; code below it reaches the scripts
// only through this interface. Values are the binder's, declared here without
// their header so that no plain header pulls in Lua.
namespace pc::bind {
class Value;
}

namespace pc::framework {

/// What code below the scripting layer may ask of the script host: calls of
/// script functions by name and a full collection. The manager registered as
/// "LuaManager" implements it; find it with `IScriptHost::find()`.
class IScriptHost {
  public:
    /// The registry name the host is registered under.
    static constexpr std::string_view kRegistryName = "LuaManager";

    virtual ~IScriptHost() = default;

    /// Main thread. Calls the script function at the global or dotted name
    /// with `args`; its results, or nothing when it returned none, was not
    /// found or there is no script state. Throws bind::LuaError when it raises.
    virtual std::optional<std::vector<bind::Value>> callScriptFunction(
        std::string_view funcName, std::span<const bind::Value> args) = 0;
    /// Main thread. A full garbage collection of the script state (nothing
    /// without a state).
    virtual void collectScriptGarbage() = 0;

    /// Main thread. The live manager registered as "LuaManager" when it is a
    /// script host, else nullptr. Defined inline below the facade.
    static IScriptHost* find();
};

}  // namespace pc::framework

#include "framework/base.hpp"

namespace pc::framework {

inline IScriptHost* IScriptHost::find() {
    // Asked as the plain manager type: the host's class is unknown down here.
    Manager* manager = nullptr;
    try {
        manager = AppFacade::Instance().GetManager<Manager>(kRegistryName);
    } catch (const FrameworkTypeError&) {
        return nullptr;
    }
    return dynamic_cast<IScriptHost*>(manager);
}

}  // namespace pc::framework
