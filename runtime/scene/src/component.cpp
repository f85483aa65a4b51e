/*
 * Reaches a component's transform, scene and name through its owner, and passes changes of the
 * enabled flag on to the scene.
 */
#include "runtime/scene/component.hpp"

#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::scene {

Component::~Component() = default;

Transform& Component::transform() const {
    return m_owner->transform();
}

Scene& Component::scene() const {
    return m_owner->scene();
}

const std::string& Component::objectName() const {
    return m_owner->name();
}

bool Component::isActiveAndEnabled() const {
    return m_owner && m_owner->activeInHierarchy() && enabled() && alive() &&
           !m_owner->pendingDestroy();
}

void Behaviour::setEnabled(bool enabled) {
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    SceneObject* o = m_owner;
    // The new flag is already stored here, so a component that is not yet created or not active
    // keeps the setting without the scene being called.
    if (!o || !o->attached() || !o->activeInHierarchy() || !m_created || !alive())
        return;
    o->scene().assertMainThread();
    if (enabled) {
        o->scene().enableComponent(*this);
    } else {
        o->scene().disableComponent(*this);
    }
}

}  // namespace pc::scene
