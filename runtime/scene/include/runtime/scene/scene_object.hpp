#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/scene/component.hpp"
#include "runtime/scene/math.hpp"
#include "runtime/scene/object.hpp"

namespace pc::scene {

class Scene;

/// Position, rotation and scale of a scene object, and its place in the
/// hierarchy. Every object has exactly one, created with it; it cannot be
/// destroyed on its own. Main thread only.
class Transform final : public Component {
  public:
    PC_OBJECT_TYPE(Transform, Component)

    /// The parent, or nullptr for a root.
    Transform* parent() const { return m_parent; }
    /// Main thread. Moves under `parent` (nullptr: to the roots), appended
    /// last. With `keepWorldPose` the world position, rotation and scale stay;
    /// otherwise the local values stay. False (and nothing changes) when
    /// `parent` is this transform or one of its descendants, or of another scene.
    bool setParent(Transform* parent, bool keepWorldPose = true);

    size_t childCount() const { return m_children.size(); }
    /// The child at `index` in sibling order; nullptr when out of range.
    Transform* child(size_t index) const {
        return index < m_children.size() ? m_children[index] : nullptr;
    }
    /// Index among its siblings (roots: among the scene's roots).
    size_t siblingIndex() const;
    /// Main thread. Moves to `index` among its siblings (clamped).
    void setSiblingIndex(size_t index);
    /// A descendant by path of child names ("a/b/c"), inactive ones included,
    /// objects pending destruction skipped; nullptr when there is none.
    Transform* find(std::string_view path) const;
    /// True when `ancestor` is this transform or above it.
    bool isChildOf(const Transform& ancestor) const;

    Vector3 localPosition() const { return m_localPosition; }
    Quaternion localRotation() const { return m_localRotation; }
    Vector3 localScale() const { return m_localScale; }
    void setLocalPosition(Vector3 p) { m_localPosition = p; }
    void setLocalRotation(Quaternion q) { m_localRotation = q.normalized(); }
    void setLocalScale(Vector3 s) { m_localScale = s; }
    Vector3 localEulerAngles() const { return m_localRotation.eulerAngles(); }
    void setLocalEulerAngles(Vector3 deg) { m_localRotation = Quaternion::euler(deg); }

    /// World values, composed through the parents (scale per axis, no shear).
    Vector3 position() const;
    Quaternion rotation() const;
    Vector3 lossyScale() const;
    void setPosition(Vector3 world);
    void setRotation(Quaternion world);
    /// World point of a local point, and back.
    Vector3 transformPoint(Vector3 local) const;
    Vector3 inverseTransformPoint(Vector3 world) const;

  private:
    friend class SceneObject;
    friend class Scene;
    void detach();
    void attachTo(Transform* parent);

    Transform* m_parent = nullptr;
    std::vector<Transform*> m_children;
    Vector3 m_localPosition{};
    Quaternion m_localRotation = Quaternion::identity();
    Vector3 m_localScale = Vector3::one();
};

/// An object of the scene: a name, a tag, a layer, an active flag and its
/// components (the Transform first). Created and owned by a Scene; others keep
/// Handle<SceneObject>. Main thread only.
class SceneObject final : public Object {
  public:
    PC_OBJECT_TYPE(SceneObject, Object)

    ~SceneObject() override;

    Scene& scene() const { return *m_scene; }
    Transform& transform() const { return *m_transform; }

    const std::string& tag() const { return m_tag; }
    void setTag(std::string tag) { m_tag = std::move(tag); }
    int layer() const { return m_layer; }
    /// False (unchanged) outside 0..31.
    bool setLayer(int layer);
    /// False (unchanged) for a name no layer has.
    bool setLayer(std::string_view layerName);

    /// The object's own flag.
    bool activeSelf() const { return m_activeSelf; }
    /// Its own flag and every parent's.
    bool activeInHierarchy() const { return m_activeInHierarchy; }
    /// Main thread. Runs onCreate/onEnable or onDisable for every component of
    /// the objects below whose active-in-hierarchy state changes; routines of
    /// objects that become inactive stop.
    void setActive(bool active);
    /// In the scene (false while a template or scene file is being built).
    bool attached() const { return m_attached; }
    bool persistent() const { return m_persistent; }

    /// Main thread. Adds a component; when the object is active in the
    /// hierarchy its onCreate (and onEnable) run before this returns. A hook
    /// that throws is logged and the component is still returned.
    template <class T, class... Args>
    T* addComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T> && !std::is_same_v<T, Transform>);
        auto owned = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = owned.get();
        addComponentOwned(std::move(owned));
        return raw;
    }
    /// Main thread. Adds a component of a registered type by name; nullptr
    /// (with a logged error) for an unknown name.
    Component* addComponent(std::string_view typeName);

    /// First component of type T (or derived), skipping ones pending destruction.
    template <class T>
    T* getComponent() const {
        for (const auto& c : m_components) {
            if (c->alive() && c->is<T>())
                return static_cast<T*>(c.get());
        }
        return nullptr;
    }
    template <class T>
    std::vector<T*> getComponents() const {
        std::vector<T*> out;
        for (const auto& c : m_components) {
            if (c->alive() && c->is<T>())
                out.push_back(static_cast<T*>(c.get()));
        }
        return out;
    }
    /// Every component in add order (Transform first), pending ones included.
    std::vector<Component*> components() const;
    /// The object's path from its root: "/root/child/name".
    std::string path() const;

  private:
    friend class Scene;
    friend class Transform;
    SceneObject(Scene& scene, std::string name);
    void addComponentOwned(std::unique_ptr<Component> component);
    void refreshActive(bool parentActive, std::vector<SceneObject*>& changed);

    Scene* m_scene;
    Transform* m_transform = nullptr;
    std::vector<std::unique_ptr<Component>> m_components;
    std::string m_tag;
    int m_layer = 0;
    bool m_activeSelf = true;
    bool m_activeInHierarchy = true;
    bool m_attached = false;
    bool m_persistent = false;
};

}  // namespace pc::scene
