#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/base.hpp"

namespace pc::content {
class Bundle;
}  // namespace pc::content

namespace pc::scene {
class SceneObject;
class Transform;
}  // namespace pc::scene

namespace pc::startup {

/// Registered as "PanelManager". Creates and closes script-driven panels:
/// copies of a template from a bundle, placed under the object tagged
/// "GuiCamera" and driven by a LuaBehaviour. Main thread only.
class PanelManager : public framework::Manager {
  public:
    PC_OBJECT_TYPE(PanelManager, framework::Manager)

    /// Called once with a panel just made.
    using PanelCallback = std::function<void(scene::SceneObject*)>;

    /// Main thread. The transform of the active object tagged "GuiCamera",
    /// found again while the cached one is missing; nullptr (with an error
    /// line) when the scene has none.
    scene::Transform* Parent();

    /// Main thread. Loads template <name>Panel from bundle <lower name> and
    /// returns at once. When the load ends and no child <name>Panel exists
    /// under Parent() (checked at the call and again then), the copy is made
    /// there with a LuaBehaviour and `func` is called with it. `func` is
    /// called at most once, only when a panel is made, and released on
    /// every path.
    void CreatePanel(const std::string& name, PanelCallback func = {});
    /// Main thread. Destroys the child <name>Panel of Parent(); nothing when
    /// there is none.
    void ClosePanel(std::string_view name);

  private:
    // `home`: the template's bundle, where its asset fields look.
    void makePanel(const std::string& name, const std::string& assetName,
                   const nlohmann::json& node, const std::string& templateText,
                   PanelCallback& func, content::Bundle* home);

    scene::Handle<scene::Transform> m_parent;
};

}  // namespace pc::startup
