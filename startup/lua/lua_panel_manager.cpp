/*
 * Lets Lua scripts open and close panels through LuaFramework.PanelManager, wrapping an optional
 * script function as the C++ callback that receives the new panel.
 */
#include <memory>
#include <optional>
#include <string>

#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/scene/scene_object.hpp"
#include "startup/lua/lua_startup.hpp"
#include "startup/panel_manager.hpp"

namespace pc::startup::lua {

void bindPanelManager(bind::LuaState& state) {
    bind::ModuleBuilder fw = state.globalModule().module("LuaFramework");
    fw.beginClass<PanelManager, framework::Manager>("PanelManager")
        .method(
            "CreatePanel", [](PanelManager& m, std::string name) { m.CreatePanel(name); },
            [](PanelManager& m, std::string name, std::optional<bind::LuaFunction> func) {
                // Stays empty when the script gives nil or no usable function, and makePanel then
                // skips the call.
                PanelManager::PanelCallback callback;
                if (func && !func->empty()) {
                    // Shared ownership lets the std::function be copied while one script reference
                    // is held and released with the last copy.
                    auto held = std::make_shared<bind::LuaFunction>(std::move(*func));
                    callback = [held, name](scene::SceneObject* go) {
                        // The asset service ends the load, not a script, so
                        // a raising callback is logged here.
                        try {
                            // The panel is handed over as its base type Object, the form in which
                            // the value is built for the script.
                            held->call(bind::Value(static_cast<scene::Object*>(go)));
                        } catch (const std::exception& e) {
                            app::Log::error(
                                "PanelManager.CreatePanel: the callback of {} failed: {}", name,
                                e.what());
                        }
                    };
                }
                m.CreatePanel(name, std::move(callback));
            })
        .method("ClosePanel", [](PanelManager& m, std::string_view name) { m.ClosePanel(name); });
}

}  // namespace pc::startup::lua
