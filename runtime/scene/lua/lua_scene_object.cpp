/*
 * Registers the object, component, behaviour, scene object and transform classes with the script
 * module, mostly as thin lambdas over the C++ members. Every class but Object names its base, so
 * bases are registered before the classes that build on them. Static functions act on whatever
 * Scene::current() is at the time of the call, while the other entries act on the object passed
 * in. Bad layer numbers and child indices are turned into script errors.
 */
#include <optional>
#include <string>

#include "runtime/bind/bind.hpp"
#include "runtime/scene/lua/lua_scene.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::scene::lua {
namespace {

/// Components by the registered name of their class or of one of its bases,
/// so a script can ask for a base class by name.
Component* componentNamed(const SceneObject& go, std::string_view typeName) {
    // Components come in add order with the Transform first, so a base name that several
    // components share gives the earliest added match, which for Component itself is the
    // Transform.
    for (Component* c : go.components()) {
        if (!c->alive())
            continue;
        // Walks from the component's own type up to the root, whose base is null. For a Transform
        // it tries the Transform type, then Component, and so on upwards.
        for (const TypeInfo* t = &c->type(); t; t = t->base) {
            if (t->name == typeName)
                return c;
        }
    }
    return nullptr;
}

}  // namespace

void bindObjectClasses(bind::ModuleBuilder& module) {
    // The id is a 64-bit counter value handed out as a double, which holds whole numbers exactly
    // only up to 2^53.
    module.beginClass<Object>("Object")
        .property(
            "name", [](const Object& o) { return o.name(); },
            [](Object& o, std::string name) { o.setName(std::move(name)); })
        .method("GetInstanceID", [](const Object& o) { return static_cast<double>(o.id()); })
        .staticFunction("Destroy", [](std::optional<Object*> target) {
            // Destroying nothing (or an object already gone) is not an error.
            if (target && *target && (*target)->alive())
                Scene::current().destroy(**target);
        });

    // The transform getter goes through the component's owner, so it needs a component that has
    // already been added to an object.
    module.beginClass<Component, Object>("Component")
        .readOnly("sceneObject", [](const Component& c) { return &c.sceneObject(); })
        .readOnly("transform", [](const Component& c) { return &c.transform(); })
        .method("GetComponent", [](const Component& c, std::string_view typeName) {
            return componentNamed(c.sceneObject(), typeName);
        });

    // Setting `enabled` goes through setEnabled, so the scene may enable or disable the component
    // before the assignment returns. `isActiveAndEnabled` also depends on the owner, so it can be
    // false while `enabled` is true.
    module.beginClass<Behaviour, Component>("Behaviour")
        .property(
            "enabled", [](const Behaviour& b) { return b.enabled(); },
            [](Behaviour& b, bool on) { b.setEnabled(on); })
        .readOnly("isActiveAndEnabled", [](const Behaviour& b) { return b.isActiveAndEnabled(); });

    module.beginClass<SceneObject, Object>("SceneObject")
        .readOnly("transform", [](const SceneObject& go) { return &go.transform(); })
        .property(
            "tag", [](const SceneObject& go) { return go.tag(); },
            [](SceneObject& go, std::string tag) { go.setTag(std::move(tag)); })
        .property(
            "layer", [](const SceneObject& go) { return go.layer(); },
            [](SceneObject& go, int layer) {
                // setLayer reports a bad number only by its return value and keeps the old layer.
                // Raising an error here stops a script that sets 32 from running on with the layer
                // unchanged.
                if (!go.setLayer(layer))
                    throw bind::ScriptError("layer must be 0..31");
            })
        .readOnly("activeSelf", [](const SceneObject& go) { return go.activeSelf(); })
        .readOnly("activeInHierarchy", [](const SceneObject& go) { return go.activeInHierarchy(); })
        .method("SetActive", [](SceneObject& go, bool active) { go.setActive(active); })
        .method("GetComponent",
                [](const SceneObject& go, std::string_view typeName) {
                    return componentNamed(go, typeName);
                })
        .staticFunction(
            "New", []() { return &Scene::current().createObject("New Object"); },
            [](std::string name) { return &Scene::current().createObject(std::move(name)); })
        .staticFunction("Find", [](std::string_view name) { return Scene::current().find(name); })
        .staticFunction("FindWithTag",
                        [](std::string_view tag) { return Scene::current().findWithTag(tag); });

    // Vectors and rotations are returned by value, so changing a field of a result does not move
    // the transform; the whole value has to be assigned back. A negative `siblingIndex` is raised
    // to 0 before the cast to size_t, since -1 would otherwise become a huge index and be clamped
    // to the last place.
    module.beginClass<Transform, Component>("Transform")
        .readOnly("parent", [](const Transform& t) { return t.parent(); })
        .method(
            "SetParent",
            [](Transform& t, std::optional<Transform*> p) { t.setParent(p.value_or(nullptr)); },
            [](Transform& t, std::optional<Transform*> p, bool keepWorld) {
                // An empty optional becomes nullptr, which moves the transform to the roots. The
                // overload without `keepWorld` uses the default of setParent and keeps the world
                // pose.
                t.setParent(p.value_or(nullptr), keepWorld);
            })
        .readOnly("childCount", [](const Transform& t) { return static_cast<int>(t.childCount()); })
        .method("GetChild",
                [](const Transform& t, int index) {
                    // The sign is tested before the cast, because -1 as a size_t is the largest
                    // value there is. With three children, 0 to 2 pass and 3 raises the error,
                    // where child() alone would return nullptr.
                    if (index < 0 || static_cast<size_t>(index) >= t.childCount())
                        throw bind::ScriptError("child index out of range");
                    return t.child(static_cast<size_t>(index));
                })
        .method("Find", [](const Transform& t, std::string_view path) { return t.find(path); })
        .method("IsChildOf",
                [](const Transform& t, Transform* other) { return t.isChildOf(*other); })
        .method("TransformPoint", [](const Transform& t, Vector3 p) { return t.transformPoint(p); })
        .method("InverseTransformPoint",
                [](const Transform& t, Vector3 p) { return t.inverseTransformPoint(p); })
        .property(
            "siblingIndex", [](const Transform& t) { return static_cast<int>(t.siblingIndex()); },
            [](Transform& t, int i) { t.setSiblingIndex(i < 0 ? 0 : static_cast<size_t>(i)); })
        .property(
            "position", [](const Transform& t) { return t.position(); },
            [](Transform& t, Vector3 p) { t.setPosition(p); })
        .property(
            "localPosition", [](const Transform& t) { return t.localPosition(); },
            [](Transform& t, Vector3 p) { t.setLocalPosition(p); })
        .property(
            "rotation", [](const Transform& t) { return t.rotation(); },
            [](Transform& t, Quaternion q) { t.setRotation(q); })
        .property(
            "localRotation", [](const Transform& t) { return t.localRotation(); },
            [](Transform& t, Quaternion q) { t.setLocalRotation(q); })
        .property(
            "localEulerAngles", [](const Transform& t) { return t.localEulerAngles(); },
            [](Transform& t, Vector3 e) { t.setLocalEulerAngles(e); })
        .property(
            "localScale", [](const Transform& t) { return t.localScale(); },
            [](Transform& t, Vector3 s) { t.setLocalScale(s); })
        .readOnly("lossyScale", [](const Transform& t) { return t.lossyScale(); });
}

}  // namespace pc::scene::lua
