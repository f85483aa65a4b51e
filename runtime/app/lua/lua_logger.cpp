#include "runtime/app/log.hpp"
#include "runtime/app/lua/lua_app.hpp"
#include "runtime/bind/bind.hpp"

namespace pc::app::lua {

void bindLogger(bind::ModuleBuilder& module) {
    // A static library: the scripts' own lines go to the program log.
    module.module("Logger")
        .function("Log", [](std::string_view text) { Log::info("{}", text); })
        .function("LogWarning", [](std::string_view text) { Log::warning("{}", text); })
        .function("LogError", [](std::string_view text) { Log::error("{}", text); });
}

}  // namespace pc::app::lua
