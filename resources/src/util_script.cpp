// The utilities that reach the script host. The host sits above this layer,
// so it is found through the facade by its registry name and used through
// the frame's small script-host interface.

#include <string>

#include "framework/script_host.hpp"
#include "resources/util.hpp"
#include "runtime/bind/value.hpp"
#include "runtime/content/asset_store.hpp"

namespace pc::resources {

void Util::ClearMemory() {
    content::AssetStore::unloadUnused();
    if (framework::IScriptHost* host = framework::IScriptHost::find())
        host->collectScriptGarbage();
}

std::optional<std::vector<bind::Value>> Util::CallMethod(std::string_view module,
                                                         std::string_view func,
                                                         std::span<const bind::Value> args) {
    framework::IScriptHost* host = framework::IScriptHost::find();
    if (!host)
        return std::nullopt;
    std::string name;
    name.reserve(module.size() + 1 + func.size());
    name.append(module).append(".").append(func);
    return host->callScriptFunction(name, args);
}

}  // namespace pc::resources
