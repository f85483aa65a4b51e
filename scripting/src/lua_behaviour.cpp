/*
 * Forwards a component's life events and clicks to script functions addressed by the object's
 * name, and holds one click function per clicked object's name. The map entry owns the function
 * while the button's listener has only a weak reference, so erasing the entry releases it.
 * Destruction drops the clicks first, then unloads the bundle whose name is derived from the
 * object's.
 */
#include "scripting/lua_behaviour.hpp"

#include "framework/manager_name.hpp"
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/lua_state.hpp"
#include "runtime/bind/value.hpp"
#include "runtime/content/bundle_name.hpp"
#include "runtime/scene/component_registry.hpp"
#include "runtime/scene/scene_object.hpp"
#include "scripting/my_lua_behaviour.hpp"

namespace pc::scripting {

// Lowers the name and cuts out every "panel" in one pass: "ShopPanel" gives "shop". Text joined by
// a cut is not scanned again, so "papanelnel" gives "panel". Near the end compare sees a shorter
// piece, which cannot match.
std::string LuaBehaviour::panelBundleName(std::string_view objectName) {
    const std::string lowered = content::toLowerAscii(objectName);
    constexpr std::string_view kPanel = "panel";
    std::string out;
    out.reserve(lowered.size());
    for (size_t i = 0; i < lowered.size();) {
        if (lowered.compare(i, kPanel.size(), kPanel) == 0) {
            i += kPanel.size();
        } else {
            out.push_back(lowered[i++]);
        }
    }
    return out;
}

void LuaBehaviour::onCreate() {
    const bind::Value self(static_cast<scene::Object*>(&sceneObject()));
    resources::Util::CallMethod(objectName(), "Awake", std::span<const bind::Value>(&self, 1));
}

void LuaBehaviour::onFirstFrame() {
    resources::Util::CallMethod(objectName(), "Start");
}

void LuaBehaviour::OnClick() {
    resources::Util::CallMethod(objectName(), "OnClick");
}

void LuaBehaviour::OnClickEvent(scene::SceneObject* go) {
    const bind::Value arg(static_cast<scene::Object*>(go));
    resources::Util::CallMethod(objectName(), "OnClick", std::span<const bind::Value>(&arg, 1));
}

bool LuaBehaviour::AddClick(scene::SceneObject* go, bind::LuaFunction luafunc) {
    if (!go || !go->alive() || luafunc.empty())
        return false;
    const std::string& name = go->name();
    // The key is the name, not the object: a second object with the same name is refused while the
    // first is held.
    if (m_buttons.count(name)) {
        app::Log::error("LuaBehaviour '{}': AddClick: a click function is already held for '{}'",
                        objectName(), name);
        return false;
    }
    Click& click = m_buttons[name];
    click.func = std::make_shared<bind::LuaFunction>(std::move(luafunc));
    scene::Button* button = go->getComponent<scene::Button>();
    if (!button) {
        app::Log::error("LuaBehaviour '{}': AddClick: '{}' has no Button", objectName(), name);
        return false;
    }
    click.button = button;
    // The locked pointer keeps the function alive during its own call, even if the script removes
    // this click from inside it.
    std::weak_ptr<bind::LuaFunction> weak = click.func;
    scene::Handle<scene::SceneObject> target(go);
    click.listener = button->addClickListener([weak, target] {
        // Released meanwhile: nothing to call.
        if (const std::shared_ptr<bind::LuaFunction> fn = weak.lock())
            fn->call(bind::Value(static_cast<scene::Object*>(target.get())));
    });
    return true;
}

void LuaBehaviour::RemoveClick(scene::SceneObject* go) {
    if (!go)
        return;
    // The lookup uses the current name, so an object renamed since AddClick is not found under its
    // old entry.
    auto it = m_buttons.find(go->name());
    if (it == m_buttons.end())
        return;
    // The button may be gone before its entry; then there is no listener to detach and only the
    // entry is erased.
    if (scene::Button* button = it->second.button.get())
        button->removeClickListener(it->second.listener);
    m_buttons.erase(it);
}

void LuaBehaviour::ClearClick() {
    for (auto& [name, click] : m_buttons) {
        if (scene::Button* button = click.button.get())
            button->removeClickListener(click.listener);
    }
    m_buttons.clear();
}

void LuaBehaviour::onDestroy() {
    ClearClick();
    const std::string bundle = panelBundleName(objectName());
    if (auto* service =
            cachedManager<resources::ResourceManager>(m_ResMgr, framework::ManagerName::Resource)) {
        service->UnloadAssetBundle(bundle, false);
    }
    resources::Util::ClearMemory();
    app::Log::info("~{} was destroy!", objectName());
}

void registerScriptingComponents() {
    scene::ComponentRegistry::add<MyLuaBehaviour>("MyLuaBehaviour")
        .field("ScriptName", &MyLuaBehaviour::ScriptName);
    scene::ComponentRegistry::add<LuaBehaviour>("LuaBehaviour");
}

}  // namespace pc::scripting
