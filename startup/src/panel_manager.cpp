/*
 * Makes panels in two stages around an asynchronous template load. CreatePanel checks that the
 * panel can be made, asks the resource manager for the template and returns; the load's callback
 * then hands the template to makePanel, which checks again, copies it and attaches the script
 * component. The scene, the parent and this manager may all have changed between the stages, so
 * nothing found in the first is relied on in the second.
 */
#include "startup/panel_manager.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "framework/app_const.hpp"
#include "resources/resource_manager.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/content/bundle_name.hpp"
#include "runtime/content/template_assets.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "scripting/lua_behaviour.hpp"

namespace pc::startup {

using app::Log;

namespace {

constexpr std::string_view kGuiCameraTag = "GuiCamera";
constexpr std::string_view kPanelSuffix = "Panel";

}  // namespace

scene::Transform* PanelManager::Parent() {
    // The handle can still resolve while its object is no longer alive, so both are tested before
    // the cached parent is reused.
    if (scene::Transform* held = m_parent.get(); held && held->sceneObject().alive())
        return held;
    scene::SceneObject* camera = scene().findWithTag(kGuiCameraTag);
    if (!camera) {
        Log::error("PanelManager: no active object tagged \"{}\" to hold the panels",
                   kGuiCameraTag);
        return nullptr;
    }
    m_parent = &camera->transform();
    return m_parent.get();
}

void PanelManager::CreatePanel(const std::string& name, PanelCallback func) {
    const std::string assetName = name + std::string(kPanelSuffix);
    // For the name "Login" the asset is "LoginPanel" and the bundle is "login" plus the common
    // extension; only the bundle name is lowered.
    const std::string abName =
        content::toLowerAscii(name) + std::string(framework::AppConst::ExtName);
    scene::Transform* parent = Parent();
    if (!parent)
        return;
    if (parent->find(assetName))
        return;
    pc::resources::ResourceManager* service = ResManager();
    if (!service) {
        Log::error("PanelManager: no ResourceManager to load panel {}", assetName);
        return;
    }
    // The callback owns `func` from here: it runs at most once and is
    // released when the load's callback is.
    auto held = std::make_shared<PanelCallback>(std::move(func));
    // The callback keeps a handle instead of `this`, so a manager destroyed during the load shows
    // up as null.
    scene::Handle<scene::Object> self(this);
    service->LoadTemplate(
        abName, assetName,
        [self, name, assetName, held](content::Bundle*, const pc::resources::AssetList& objects,
                                      const std::string&) {
            // Moved into a local first, so that `func` is released when this call returns,
            // whichever exit it takes.
            PanelCallback callback = std::move(*held);
            auto* me = static_cast<PanelManager*>(self.get());
            if (!me || objects.empty())
                return;
            auto* tpl = scene::objectCast<content::Template>(objects.front());
            if (!tpl)
                return;
            me->makePanel(name, assetName, tpl->node(),
                          tpl->name() + " (" + std::string(tpl->type().name) + ")", callback,
                          tpl->bundle());
        });
}

void PanelManager::makePanel(const std::string& name, const std::string& assetName,
                             const nlohmann::json& node, const std::string& templateText,
                             PanelCallback& func, content::Bundle* home) {
    scene::Transform* parent = Parent();
    // A second request for the same panel, pending while the first loaded,
    // finds the first one's panel here and makes none.
    if (!parent || parent->find(assetName))
        return;
    content::TemplateAssets assets(home);
    // The copy is made without a parent and attached to it below, once its name and layer are set.
    scene::LoadResult made = scene().instantiate(node, nullptr, assetName, &assets);
    if (!made || made.roots.empty()) {
        Log::error("PanelManager: cannot copy template {}: {}", assetName, made.error);
        return;
    }
    scene::SceneObject* go = made.roots.front();
    go->setName(assetName);
    go->setLayer(std::string_view("Default"));
    go->transform().setParent(parent, false);
    // Scale and position are reset whatever the template says; its rotation is not touched here.
    go->transform().setLocalScale({1, 1, 1});
    go->transform().setLocalPosition({0, 0, 0});
    // Added after the name, layer and parent are set, so the component joins an object that is
    // already in its final place.
    go->addComponent<pc::scripting::LuaBehaviour>();
    // `func` is skipped when the panel is already gone by now, so it never receives a dead object.
    if (func && go->alive())
        func(go);
    Log::warning("CreatePanel::>> {} {}", name, templateText);
}

void PanelManager::ClosePanel(std::string_view name) {
    scene::Transform* parent = Parent();
    if (!parent)
        return;
    // The suffix is added here as in CreatePanel, so both take the same short name: "Login" closes
    // "LoginPanel".
    if (scene::Transform* panel = parent->find(std::string(name) + std::string(kPanelSuffix)))
        scene().destroy(panel->sceneObject());
}

}  // namespace pc::startup
