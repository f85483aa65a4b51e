#pragma once

#include <array>
#include <string_view>

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::scene::lua {

/// The script names of the classes bindObjectClasses registers, bases first.
inline constexpr std::array<std::string_view, 5> kObjectClassNames = {
    "Object", "Component", "Behaviour", "SceneObject", "Transform"};

/// Main thread. Object, Component, Behaviour, SceneObject and Transform as
/// classes of `module` (scripts hold them as handles: a destroyed one reads
/// as nil and a call on a held one is the script error "object destroyed").
/// Object carries the static `Destroy`; SceneObject the static `New`, `Find`
/// and `FindWithTag`, acting on the current scene.
void bindObjectClasses(bind::ModuleBuilder& module);
/// Main thread. `Button` (base Behaviour) in `module`, with `interactable`,
/// `Click()` and its click-listener list `onClick` (a
/// `Button.ButtonClickedEvent`: AddListener, RemoveListener,
/// RemoveAllListeners, Invoke). A listener is a script function or a
/// delegate, held until removed or the button goes. Needs bindObjectClasses.
void bindButton(bind::ModuleBuilder& module);

}  // namespace pc::scene::lua
