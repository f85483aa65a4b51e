/*
 * Gathers the separate binders behind two entry points, the first for the classes and the second
 * for the colour parser and the delegate constructor that joins the Camera module.
 */
#include "runtime/render/lua/lua_render.hpp"

#include "runtime/bind/bind.hpp"

namespace pc::render::lua {

void bindCamera(bind::ModuleBuilder& module);
void bindRenderers(bind::ModuleBuilder& module);
void bindRenderTargets(bind::ModuleBuilder& module);
void bindColorText(bind::ModuleBuilder& module);

void bindRendering(bind::ModuleBuilder& module) {
    bindCamera(module);
    bindRenderers(module);
    bindRenderTargets(module);
}

void bindRenderDelegates(bind::ModuleBuilder& module) {
    bindColorText(module);
    module.module("Camera").delegateConstructor("CameraCallback");
}

}  // namespace pc::render::lua
