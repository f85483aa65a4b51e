// The panel component's click handlers as the scripts see them; its hooks
// stay host-side.

#include <optional>

#include "runtime/bind/bind.hpp"
#include "runtime/bind/callback.hpp"
#include "runtime/scene/scene_object.hpp"
#include "script_function.hpp"
#include "scripting/lua/lua_scripting.hpp"
#include "scripting/lua_behaviour.hpp"

namespace pc::scripting::lua {

void bindLuaBehaviour(bind::ModuleBuilder& module) {
    bind::LuaState* state = &module.state();
    module.beginClass<LuaBehaviour, framework::View>("LuaBehaviour")
        .method("AddClick",
                [state](LuaBehaviour& self, std::optional<scene::SceneObject*> go,
                        bind::Callback luafunc) {
                    // A refused add is logged by the component; the script
                    // goes on, as the handler simply is not attached.
                    self.AddClick(go.value_or(nullptr), scriptFunctionOf(*state, luafunc));
                })
        .method("RemoveClick",
                [](LuaBehaviour& self, std::optional<scene::SceneObject*> go) {
                    self.RemoveClick(go.value_or(nullptr));
                })
        .method("ClearClick", [](LuaBehaviour& self) { self.ClearClick(); });
}

}  // namespace pc::scripting::lua
