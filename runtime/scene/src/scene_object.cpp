/*
 * Keeps the object tree, the active state and the poses consistent. The tree lives in the
 * transforms: an attached object is listed either in its parent's children or in the scene's
 * m_roots. Changes of activity or parent go through refreshActive(), which updates all flags first
 * and lists the objects that flipped, and the scene then runs hooks from that list. Detached
 * objects follow the same paths without hooks, and this lets a loaded tree be built quietly. World
 * poses are computed from local values up the parent chain on request.
 */
#include "runtime/scene/scene_object.hpp"

#include <algorithm>

#include "runtime/app/log.hpp"
#include "runtime/scene/component_registry.hpp"
#include "runtime/scene/layers.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::scene {

using app::Log;

// ---------------------------------------------------------------- SceneObject

SceneObject::SceneObject(Scene& scene, std::string name)
    : Object(std::move(name)), m_scene(&scene) {
    auto t = std::make_unique<Transform>();
    // The Transform bypasses addComponentOwned() and is marked created by hand, since the scene
    // runs no activation hooks for it. m_transform is a plain pointer to the entry that
    // m_components owns.
    t->m_owner = this;
    t->m_created = true;
    m_transform = t.get();
    m_components.push_back(std::move(t));
}

SceneObject::~SceneObject() = default;

bool SceneObject::setLayer(int layer) {
    if (layer < 0 || layer >= Layers::kCount)
        return false;
    m_layer = layer;
    return true;
}

bool SceneObject::setLayer(std::string_view layerName) {
    auto index = Layers::index(layerName);
    // Tests whether the name was found, not the value, so layer 0 is accepted. On failure the old
    // layer stays.
    if (!index)
        return false;
    m_layer = *index;
    return true;
}

void SceneObject::setActive(bool active) {
    m_scene->assertMainThread();
    if (m_activeSelf == active)
        return;
    m_activeSelf = active;
    Transform* p = m_transform->parent();
    bool parentActive = p ? p->sceneObject().activeInHierarchy() : true;
    std::vector<SceneObject*> changed;
    // The flags of the whole subtree change before the first hook runs. Under an inactive parent
    // nothing flips, and the list stays empty.
    refreshActive(parentActive, changed);
    if (m_attached)
        m_scene->activationChanged(changed);
}

void SceneObject::refreshActive(bool parentActive, std::vector<SceneObject*>& changed) {
    bool now = parentActive && m_activeSelf;
    // If this object's effective state is unchanged, nothing below it can change either. When A is
    // turned off and its child B was already off, B's children are not visited.
    if (now == m_activeInHierarchy)
        return;
    m_activeInHierarchy = now;
    changed.push_back(this);
    for (Transform* c : m_transform->m_children)
        c->sceneObject().refreshActive(now, changed);
}

Component* SceneObject::addComponent(std::string_view typeName) {
    std::unique_ptr<Component> c = ComponentRegistry::create(typeName);
    if (!c) {
        Log::error("{}: unknown component type \"{}\"", path(), typeName);
        return nullptr;
    }
    Component* raw = c.get();
    // onCreate and onEnable may already have run when this returns, so the component can come back
    // disabled or marked for destruction.
    addComponentOwned(std::move(c));
    return raw;
}

void SceneObject::addComponentOwned(std::unique_ptr<Component> component) {
    m_scene->assertMainThread();
    Component& c = *component;
    c.m_owner = this;
    m_components.push_back(std::move(component));
    // Components of a detached object are registered later, by Scene::adopt().
    if (!m_attached)
        return;
    m_scene->attachComponent(c);
    // On an inactive object the component is kept without hooks until the object is activated.
    if (m_activeInHierarchy && !pendingDestroy())
        m_scene->componentActivated(c);
}

std::vector<Component*> SceneObject::components() const {
    std::vector<Component*> out;
    out.reserve(m_components.size());
    for (const auto& c : m_components)
        out.push_back(c.get());
    return out;
}

std::string SceneObject::path() const {
    std::string p = "/" + name();
    for (Transform* t = m_transform->parent(); t; t = t->parent()) {
        p = "/" + t->sceneObject().name() + p;
    }
    return p;
}

// ------------------------------------------------------------------ Transform

bool Transform::setParent(Transform* parent, bool keepWorldPose) {
    SceneObject& self = sceneObject();
    self.scene().assertMainThread();
    // Keeps the position among the siblings; a real move puts the object last.
    if (parent == m_parent)
        return true;
    if (parent) {
        // Moving an object under itself or a descendant would close a loop, and the walks up the
        // parents would not end.
        if (parent == this || parent->isChildOf(*this))
            return false;
        if (&parent->scene() != &self.scene())
            return false;
        if (parent->sceneObject().attached() != self.attached())
            return false;
    }
    // The world pose must be read before detach(), because it is computed through the old parent.
    Vector3 pos = position();
    Quaternion rot = rotation();
    Vector3 scale = lossyScale();
    detach();
    attachTo(parent);
    if (keepWorldPose) {
        setPosition(pos);
        setRotation(rot);
        if (parent) {
            Vector3 ps = parent->lossyScale();
            // A world scale of 6 under a parent scale of 2 gives a local scale of 3. On an axis
            // where the parent's scale is 0, the world value is kept as it is.
            auto div = [](float a, float b) { return b != 0 ? a / b : a; };
            m_localScale = {div(scale.x, ps.x), div(scale.y, ps.y), div(scale.z, ps.z)};
        } else {
            m_localScale = scale;
        }
    }
    bool parentActive = parent ? parent->sceneObject().activeInHierarchy() : true;
    std::vector<SceneObject*> changed;
    self.refreshActive(parentActive, changed);
    if (self.attached())
        self.scene().activationChanged(changed);
    return true;
}

// Leaves the object in no list, so attachTo() has to follow.
void Transform::detach() {
    SceneObject& self = sceneObject();
    if (m_parent) {
        std::erase(m_parent->m_children, this);
    } else {
        std::erase(self.scene().m_roots, &self);
    }
    m_parent = nullptr;
}

// Only adds: an object that is already listed somewhere must go through detach() first, or it
// would be listed twice.
void Transform::attachTo(Transform* parent) {
    SceneObject& self = sceneObject();
    m_parent = parent;
    if (parent) {
        parent->m_children.push_back(this);
    } else if (self.attached()) {
        self.scene().m_roots.push_back(&self);
    }
}

size_t Transform::siblingIndex() const {
    if (m_parent) {
        auto it = std::find(m_parent->m_children.begin(), m_parent->m_children.end(), this);
        return static_cast<size_t>(it - m_parent->m_children.begin());
    }
    const auto& roots = sceneObject().scene().m_roots;
    auto it = std::find(roots.begin(), roots.end(), &sceneObject());
    // A detached object without a parent is not in the list, and the result is then the number of
    // roots.
    return static_cast<size_t>(it - roots.begin());
}

void Transform::setSiblingIndex(size_t index) {
    auto move = [index](auto& list, auto item) {
        auto it = std::find(list.begin(), list.end(), item);
        if (it == list.end())
            return;
        list.erase(it);
        // The index counts positions after the removal and is clamped to the end. In [A, B, C],
        // moving A to 1 gives [B, A, C], and moving it to 9 gives [B, C, A].
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())), item);
    };
    if (m_parent) {
        move(m_parent->m_children, this);
    } else {
        move(sceneObject().scene().m_roots, &sceneObject());
    }
}

// Takes the first living child that matches each segment and does not go back to try a namesake.
// Inactive children count. "a/b/" finds b, while "a//b" and an empty path give null.
Transform* Transform::find(std::string_view path) const {
    const Transform* at = this;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (segment.empty())
            return nullptr;
        const Transform* next = nullptr;
        for (Transform* c : at->m_children) {
            const SceneObject& o = c->sceneObject();
            if (!o.pendingDestroy() && !o.destroyed() && o.name() == segment) {
                next = c;
                break;
            }
        }
        if (!next)
            return nullptr;
        at = next;
    }
    return at == this ? nullptr : const_cast<Transform*>(at);
}

// True at any depth, and also for the transform itself.
bool Transform::isChildOf(const Transform& ancestor) const {
    for (const Transform* t = this; t; t = t->m_parent) {
        if (t == &ancestor)
            return true;
    }
    return false;
}

Vector3 Transform::position() const {
    return m_parent ? m_parent->transformPoint(m_localPosition) : m_localPosition;
}

Quaternion Transform::rotation() const {
    return m_parent ? m_parent->rotation() * m_localRotation : m_localRotation;
}

// Multiplies axis by axis, so skew from rotated, unevenly scaled parents is not represented.
Vector3 Transform::lossyScale() const {
    return m_parent ? Vector3::scale(m_parent->lossyScale(), m_localScale) : m_localScale;
}

void Transform::setPosition(Vector3 world) {
    m_localPosition = m_parent ? m_parent->inverseTransformPoint(world) : world;
}

void Transform::setRotation(Quaternion world) {
    // Normalised so that rounding errors do not build up over repeated calls.
    m_localRotation = (m_parent ? m_parent->rotation().inverse() * world : world).normalized();
}

Vector3 Transform::transformPoint(Vector3 local) const {
    // Scales, then rotates, then moves. With scale 2, no rotation and position (5, 0, 0), the
    // local point (1, 0, 0) becomes (7, 0, 0).
    return position() + rotation() * Vector3::scale(lossyScale(), local);
}

Vector3 Transform::inverseTransformPoint(Vector3 world) const {
    // Undoes transformPoint() in reverse order: (7, 0, 0) minus (5, 0, 0) is (2, 0, 0), and
    // dividing by scale 2 gives (1, 0, 0). An axis with scale 0 is left undivided.
    Vector3 v = rotation().inverse() * (world - position());
    Vector3 s = lossyScale();
    auto div = [](float a, float b) { return b != 0 ? a / b : a; };
    return {div(v.x, s.x), div(v.y, s.y), div(v.z, s.z)};
}

}  // namespace pc::scene
