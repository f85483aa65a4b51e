/*
 * Registers the physics components with the component registry and tells it how to read their JSON
 * fields. A field's reader converts the value and calls the component's setter; where the setter
 * can refuse, the refusal becomes an exception that quotes the JSON. Fields shared by the 2D
 * colliders and by the 3D ones are added by one template for each family.
 */
#include "runtime/physics/physics_components.hpp"

#include <stdexcept>
#include <string>

#include "runtime/physics/body.hpp"
#include "runtime/physics/collider.hpp"
#include "runtime/physics/collider3d.hpp"
#include "runtime/physics/hook_log.hpp"
#include "runtime/scene/component_registry.hpp"
#include "runtime/scene/math_json.hpp"

namespace pc::physics {

using nlohmann::json;
using scene::ComponentRegistry;
using scene::Vector2;

namespace {

// Turns a setter's false into an exception; the JSON text is built only on failure.
void check(bool accepted, const json& v) {
    if (!accepted)
        throw std::runtime_error(v.dump() + " is refused (not finite or out of range)");
}

// The array test is needed because looping over a JSON object or a single value is allowed too and
// would hand its contents to the point conversion.
Path readPath(const json& v) {
    if (!v.is_array())
        throw std::runtime_error("a path is a list of [x, y] points, not " + v.dump());
    Path path;
    for (const json& p : v)
        path.push_back(p.get<Vector2>());
    return path;
}

template <class T>
void colliderFields(scene::ComponentTypeBuilder<T>& b) {
    b.field("isTrigger", [](T& c, const json& v) { c.setTrigger(v.get<bool>()); });
    b.field("offset", [](T& c, const json& v) { check(c.setOffset(v.get<Vector2>()), v); });
}

template <class T>
void collider3dFields(scene::ComponentTypeBuilder<T>& b) {
    b.field("isTrigger", [](T& c, const json& v) { c.setTrigger(v.get<bool>()); });
    b.field("center", [](T& c, const json& v) { check(c.setCenter(v.get<scene::Vector3>()), v); });
}

}  // namespace

void registerPhysicsComponents() {
    ComponentRegistry::add<Body>("Body")
        .field("type",
               [](Body& b, const json& v) {
                   BodyType t;
                   // The string test comes first, so a number or null gets this message and not
                   // the JSON library's type error. t is read only after parseBodyType has
                   // accepted the name.
                   if (!v.is_string() || !parseBodyType(v.get<std::string>(), t)) {
                       throw std::runtime_error(
                           v.dump() + " is none of \"static\", \"kinematic\", \"dynamic\"");
                   }
                   b.setBodyType(t);
               })
        .field("mass", [](Body& b, const json& v) { check(b.setMass(v.get<float>()), v); })
        .field("gravityScale",
               [](Body& b, const json& v) { check(b.setGravityScale(v.get<float>()), v); })
        .field("fixedRotation", [](Body& b, const json& v) { b.setFixedRotation(v.get<bool>()); })
        .field("velocity",
               [](Body& b, const json& v) { check(b.setVelocity(v.get<Vector2>()), v); });

    // The builder is kept in a variable so that the shared template and the collider's own fields
    // extend the same registration.
    auto box = ComponentRegistry::add<BoxCollider>("BoxCollider");
    colliderFields(box);
    box.field("size", [](BoxCollider& c, const json& v) { check(c.setSize(v.get<Vector2>()), v); });

    auto circle = ComponentRegistry::add<CircleCollider>("CircleCollider");
    colliderFields(circle);
    circle.field("radius",
                 [](CircleCollider& c, const json& v) { check(c.setRadius(v.get<float>()), v); });

    auto polygon = ComponentRegistry::add<PolygonCollider>("PolygonCollider");
    colliderFields(polygon);
    polygon.field("paths", [](PolygonCollider& c, const json& v) {
        if (!v.is_array())
            throw std::runtime_error("paths are a list of paths, not " + v.dump());
        std::vector<Path> paths;
        // The list is complete before setPaths runs, so a malformed point throws while the
        // collider still has its old paths.
        for (const json& p : v)
            paths.push_back(readPath(p));
        check(c.setPaths(std::move(paths)), v);
    });

    auto box3 = ComponentRegistry::add<BoxCollider3D>("BoxCollider3D");
    collider3dFields(box3);
    box3.field("size", [](BoxCollider3D& c, const json& v) {
        check(c.setSize(v.get<scene::Vector3>()), v);
    });
    auto sphere = ComponentRegistry::add<SphereCollider3D>("SphereCollider3D");
    collider3dFields(sphere);
    sphere.field("radius",
                 [](SphereCollider3D& c, const json& v) { check(c.setRadius(v.get<float>()), v); });

    ComponentRegistry::add<HookLog>("HookLog");
}

}  // namespace pc::physics
