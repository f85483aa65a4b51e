#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/base.hpp"
#include "runtime/bind/lua_ref.hpp"
#include "runtime/scene/button.hpp"

namespace pc::scene {
class SceneObject;
}

namespace pc::scripting {

/// The panel component: calls the script functions of the global module
/// named after its scene object (Awake with the object at creation, Start at
/// the first frame), keeps the click handlers the scripts register per object
/// name, and when destroyed releases them, unloads the panel's bundle and
/// frees memory. Main thread only.
class LuaBehaviour : public framework::View {
  public:
    PC_OBJECT_TYPE(LuaBehaviour, framework::View)

    /// Main thread. Calls <name>.OnClick() (no host code calls it).
    void OnClick();
    /// Main thread. Calls <name>.OnClick(go) (no host code calls it).
    void OnClickEvent(scene::SceneObject* go);

    /// Main thread. With both present: keeps `luafunc` under `go`'s name and
    /// adds a listener to `go`'s Button that calls luafunc(go) on each click.
    /// False after a logged error when the name is already held (nothing
    /// changes) or when `go` has no Button (the function stays held, no
    /// listener is added); false without a log line when one is missing.
    bool AddClick(scene::SceneObject* go, bind::LuaFunction luafunc);
    /// Main thread. Releases the function held under `go`'s name, forgets it
    /// and takes its listener off the button; nothing for a name not held.
    void RemoveClick(scene::SceneObject* go);
    /// Main thread. RemoveClick for every name held.
    void ClearClick();
    /// Names with a held click function.
    size_t clickCount() const { return m_buttons.size(); }

    /// Any thread. The bundle a panel object named `objectName` came from:
    /// the name lower-cased with every "panel" removed.
    static std::string panelBundleName(std::string_view objectName);

    void onCreate() override;
    void onFirstFrame() override;
    void onDestroy() override;

  private:
    struct Click {
        // Shared with the listener only weakly: once released here, a later
        // click of the button calls nothing.
        std::shared_ptr<bind::LuaFunction> func;
        scene::Handle<scene::Button> button;
        scene::Button::ListenerId listener = 0;
    };
    std::map<std::string, Click, std::less<>> m_buttons;
};

/// Main thread. Registers MyLuaBehaviour (with its field "ScriptName") and
/// LuaBehaviour for scene and template files. Idempotent.
void registerScriptingComponents();

}  // namespace pc::scripting
