/*
 * Exposes the physics components and ray casts to scripts through small lambdas handed to the
 * module builder. Script values go straight to the component setters, and a setter that answers
 * false becomes a script error. Ray casts pass through two helpers that check the layer mask, ask
 * the world and copy the hit into a shared object a script may keep. Colliders in hits and
 * contacts are held by handle and looked up again when read, so a stored result does not keep a
 * destroyed object in use. Base classes are registered ahead of the classes that name them as
 * their base.
 */
#include "runtime/physics/lua/lua_physics.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/bind/bind.hpp"
#include "runtime/physics/body.hpp"
#include "runtime/physics/collider.hpp"
#include "runtime/physics/collider3d.hpp"
#include "runtime/physics/world.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::physics::lua {

using scene::Vector2;
using scene::Vector3;

namespace {

/// The static libraries have no instances; the classes only carry statics.
struct PhysicsLibrary {};
struct Physics3DLibrary {};

/// A ray hit as scripts keep it: the collider reads nil once destroyed.
struct Hit2D {
    // The fraction is relative to the capped ray length: a ray of infinite distance is cut at 1e6,
    // so a hit at distance 10 has the fraction 10 / 1e6 = 0.00001.
    float distance = 0, fraction = 0;
    Vector2 point, normal;
    // A handle and not a pointer, because a script decides how long the hit lives and may read it
    // after the collider has been destroyed.
    scene::Handle<Collider> collider;
};
struct Hit3D {
    float distance = 0;
    Vector3 point, normal;
    scene::Handle<Collider3D> collider;
};

// Turns a setter's answer into a script error that starts with the property or method name. The
// setter has already run when this is entered; the setters return false before they store
// anything, so the old value is still in place when the error is thrown.
void refuse(bool accepted, const char* what) {
    if (!accepted)
        throw bind::ScriptError(std::string(what) + ": the value is not finite or out of range");
}

// The distance of a ray whose script call names none; the world cuts it to its own maximum length.
constexpr float kInfinite = std::numeric_limits<float>::infinity();

// A layer mask from a script number: 32 bits, -1 (every layer) included.
uint32_t layerMask(double mask) {
    // The range test is written as a negation so that NaN, which fails both comparisons, is
    // refused too. It must come before the cast, since converting a double outside the int64 range
    // is undefined. The second test refuses fractions: 1.5 casts to 1, which differs from 1.5.
    if (!(mask >= -2147483648.0 && mask <= 4294967295.0) ||
        mask != static_cast<double>(static_cast<int64_t>(mask)))
        throw bind::ScriptError("a layer mask is a whole number of 32 bits");
    // Going through int64 makes negative masks wrap instead of being an undefined conversion from
    // double to unsigned: -1 becomes 0xffffffff, the same mask as 4294967295, and -2147483648
    // becomes 0x80000000, layer 31 alone.
    return static_cast<uint32_t>(static_cast<int64_t>(mask));
}

// Shared by the 2D RayCast overloads. An empty optional means no hit; a hit is copied to the heap
// so that it outlives this call.
std::optional<std::shared_ptr<Hit2D>> cast(Vector2 origin, Vector2 direction, float distance,
                                           double mask, bool triggers) {
    World* world = World::current();
    // Scripts can run while no world exists; that counts as hitting nothing, and the mask is not
    // looked at in that case.
    if (!world)
        return std::nullopt;
    const uint32_t layers = layerMask(mask);
    std::optional<RayHit> hit = world->rayCast(origin, direction, distance, layers, triggers);
    if (!hit)
        return std::nullopt;
    // The raw collider pointer from the world turns into a handle here, while the collider is
    // still known to be alive.
    return std::make_shared<Hit2D>(
        Hit2D{hit->distance, hit->fraction, hit->point, hit->normal, hit->collider});
}

// The 3D twin of cast. It needs no current world, because the 3D ray cast is a static function, so
// the mask is checked on every call.
std::optional<std::shared_ptr<Hit3D>> cast3D(Vector3 origin, Vector3 direction, float distance,
                                             double mask, bool triggers) {
    const uint32_t layers = layerMask(mask);
    std::optional<RayHit3D> hit = World::rayCast3D(origin, direction, distance, layers, triggers);
    if (!hit)
        return std::nullopt;
    return std::make_shared<Hit3D>(Hit3D{hit->distance, hit->point, hit->normal, hit->collider});
}

// Contacts store their components under the general Component type, so the typed getters narrow
// the handle's object to T at each read.
template <class T>
T* live(const scene::Handle<scene::Component>& h) {
    return scene::objectCast<T>(h.get());
}

}  // namespace

// Setters that can refuse a value are wrapped in refuse; those that take a plain bool are called
// directly, as they have nothing to refuse.
void bindPhysics(bind::ModuleBuilder& module) {
    module.beginClass<Body, scene::Component>("Body")
        .property(
            "bodyType", [](const Body& b) { return std::string(bodyTypeName(b.bodyType())); },
            [](Body& b, std::string name) {
                // Left unset on purpose of parseBodyType, which writes it only when it returns
                // true; the throw below leaves before it could be read.
                BodyType t;
                if (!parseBodyType(name, t))
                    throw bind::ScriptError("Body.bodyType: \"" + name +
                                            "\" is none of static, kinematic, dynamic");
                b.setBodyType(t);
            })
        .property(
            "mass", [](const Body& b) { return b.mass(); },
            [](Body& b, float m) { refuse(b.setMass(m), "Body.mass"); })
        .property(
            "gravityScale", [](const Body& b) { return b.gravityScale(); },
            [](Body& b, float s) { refuse(b.setGravityScale(s), "Body.gravityScale"); })
        .property(
            "fixedRotation", [](const Body& b) { return b.fixedRotation(); },
            [](Body& b, bool f) { b.setFixedRotation(f); })
        .property(
            "velocity", [](const Body& b) { return b.velocity(); },
            [](Body& b, Vector2 v) { refuse(b.setVelocity(v), "Body.velocity"); })
        .property(
            "angularVelocity", [](const Body& b) { return b.angularVelocity(); },
            [](Body& b, float v) { refuse(b.setAngularVelocity(v), "Body.angularVelocity"); })
        .readOnly("position", [](const Body& b) { return b.position(); })
        .method("MoveTo", [](Body& b, Vector2 p) { refuse(b.moveTo(p), "Body.MoveTo"); });

    // Registered before the box, circle and polygon classes, which name it as their base and take
    // the shared trigger, offset and bounds members from it.
    module.beginClass<Collider, scene::Behaviour>("Collider")
        .property(
            "isTrigger", [](const Collider& c) { return c.isTrigger(); },
            [](Collider& c, bool t) { c.setTrigger(t); })
        .property(
            "offset", [](const Collider& c) { return c.offset(); },
            [](Collider& c, Vector2 o) { refuse(c.setOffset(o), "Collider.offset"); })
        .readOnly("attachedBody", [](const Collider& c) { return c.attachedBody(); })
        .readOnly("boundsMin", [](const Collider& c) { return c.worldBounds().position(); })
        .readOnly("boundsMax",
                  [](const Collider& c) {
                      // Computed from the object's present transform at each read, so a script
                      // sees a move made earlier in the same frame without waiting for a step.
                      const scene::Rect r = c.worldBounds();
                      return Vector2{r.xMax(), r.yMax()};
                  })
        .method("OverlapPoint", [](const Collider& c, Vector2 p) { return c.overlapPoint(p); });

    module.beginClass<BoxCollider, Collider>("BoxCollider")
        .property(
            "size", [](const BoxCollider& c) { return c.size(); },
            [](BoxCollider& c, Vector2 s) { refuse(c.setSize(s), "BoxCollider.size"); });
    module.beginClass<CircleCollider, Collider>("CircleCollider")
        .property(
            "radius", [](const CircleCollider& c) { return c.radius(); },
            [](CircleCollider& c, float r) { refuse(c.setRadius(r), "CircleCollider.radius"); });
    // The points property stands for path 0 alone. Reading it with no paths gives an empty path
    // instead of indexing an empty list, and writing it leaves the other paths as they are.
    module.beginClass<PolygonCollider, Collider>("PolygonCollider")
        .readOnly("pathCount",
                  [](const PolygonCollider& c) { return static_cast<int>(c.pathCount()); })
        .property(
            "points",
            [](const PolygonCollider& c) { return c.paths().empty() ? Path{} : c.paths()[0]; },
            [](PolygonCollider& c, Path p) {
                // Fails only for a non-finite point. A path that crosses itself is accepted here
                // and shows up later as a collider without a usable shape.
                refuse(c.setPath(0, std::move(p)), "PolygonCollider.points");
            })
        .method("GetPath",
                [](const PolygonCollider& c, int index) {
                    // The sign is tested first, because a negative index cast to size_t would
                    // become a huge number.
                    if (index < 0 || static_cast<size_t>(index) >= c.pathCount())
                        throw bind::ScriptError("PolygonCollider.GetPath: no path " +
                                                std::to_string(index));
                    return c.paths()[static_cast<size_t>(index)];
                })
        .method("SetPath", [](PolygonCollider& c, int index, Path p) {
            // setPath grows the list up to the index, so without an upper bound one script call
            // could ask for an enormous allocation. Indices 0 to 64 allow 65 paths.
            if (index < 0 || index > 64)
                throw bind::ScriptError("PolygonCollider.SetPath: index " + std::to_string(index) +
                                        " outside 0..64");
            // An index past the end fills the gap with empty paths: index 3 on a collider with one
            // path gives four, with paths 1 and 2 empty.
            refuse(c.setPath(static_cast<size_t>(index), std::move(p)), "PolygonCollider.SetPath");
        });

    // A copy of a contact report: the references in it read nil once their
    // objects are gone, however long a script keeps it.
    module.beginClass<scene::Contact>("Contact")
        .readOnly("other", [](const scene::Contact& c) { return c.other.get(); })
        .readOnly("collider", [](const scene::Contact& c) { return live<Collider>(c.collider); })
        .readOnly("otherCollider",
                  [](const scene::Contact& c) { return live<Collider>(c.otherCollider); })
        .readOnly("otherBody", [](const scene::Contact& c) { return live<Body>(c.otherBody); })
        .readOnly("pointCount", [](const scene::Contact& c) { return c.pointCount; })
        .readOnly("point", [](const scene::Contact& c) { return c.point; })
        .readOnly("secondPoint", [](const scene::Contact& c) { return c.secondPoint; })
        .readOnly("normal", [](const scene::Contact& c) { return c.normal; })
        .readOnly("relativeVelocity", [](const scene::Contact& c) { return c.relativeVelocity; })
        .method("GetPoint", [](const scene::Contact& c, int index) {
            // Indices count from 0 and are checked against this contact's own count, so a report
            // without points, such as one with pointCount 0, refuses every index.
            if (index < 0 || index >= c.pointCount)
                throw bind::ScriptError("Contact.GetPoint: no point " + std::to_string(index));
            // A contact has room for two points, so an index that passed the check and is not 0
            // means the second one.
            return index == 0 ? c.point : c.secondPoint;
        });

    module.beginClass<Hit2D>("RaycastHit")
        .readOnly("distance", [](const Hit2D& h) { return h.distance; })
        .readOnly("fraction", [](const Hit2D& h) { return h.fraction; })
        .readOnly("point", [](const Hit2D& h) { return h.point; })
        .readOnly("normal", [](const Hit2D& h) { return h.normal; })
        .readOnly("collider", [](const Hit2D& h) { return h.collider.get(); });

    // The RayCast overloads differ in their number of arguments, and each fills in what the script
    // left out: infinite distance, every layer, triggers included. The kAllLayers constant travels
    // as the double 4294967295, which is exact and passes the mask check.
    module.beginClass<PhysicsLibrary>("Physics")
        .staticFunction(
            "RayCast", [](Vector2 o, Vector2 d) { return cast(o, d, kInfinite, kAllLayers, true); },
            [](Vector2 o, Vector2 d, float dist) { return cast(o, d, dist, kAllLayers, true); },
            [](Vector2 o, Vector2 d, float dist, double mask) {
                return cast(o, d, dist, mask, true);
            },
            [](Vector2 o, Vector2 d, float dist, double mask, bool triggers) {
                return cast(o, d, dist, mask, triggers);
            })
        .staticFunction(
            "CollidersAt",
            [](Vector2 p) {
                // Looked up at each call and not captured at binding time, since worlds can come
                // and go while the script classes stay registered.
                World* w = World::current();
                return w ? w->collidersAt(p) : std::vector<Collider*>{};
            },
            [](Vector2 p, double mask) {
                World* w = World::current();
                // Checked before the world is tested, so a bad mask is an error here even when
                // there is no world.
                const uint32_t layers = layerMask(mask);
                return w ? w->collidersAt(p, layers) : std::vector<Collider*>{};
            });

    // These 3D classes matter to ray casts only; the center is the 3D counterpart of the 2D offset
    // and is likewise in the object's local units.
    module.beginClass<Collider3D, scene::Behaviour>("Collider3D")
        .property(
            "isTrigger", [](const Collider3D& c) { return c.isTrigger(); },
            [](Collider3D& c, bool t) { c.setTrigger(t); })
        .property(
            "center", [](const Collider3D& c) { return c.center(); },
            [](Collider3D& c, Vector3 v) { refuse(c.setCenter(v), "Collider3D.center"); });
    module.beginClass<BoxCollider3D, Collider3D>("BoxCollider3D")
        .property(
            "size", [](const BoxCollider3D& c) { return c.size(); },
            [](BoxCollider3D& c, Vector3 s) { refuse(c.setSize(s), "BoxCollider3D.size"); });
    module.beginClass<SphereCollider3D, Collider3D>("SphereCollider3D")
        .property(
            "radius", [](const SphereCollider3D& c) { return c.radius(); },
            [](SphereCollider3D& c, float r) {
                refuse(c.setRadius(r), "SphereCollider3D.radius");
            });

    module.beginClass<Hit3D>("RaycastHit3D")
        .readOnly("distance", [](const Hit3D& h) { return h.distance; })
        .readOnly("point", [](const Hit3D& h) { return h.point; })
        .readOnly("normal", [](const Hit3D& h) { return h.normal; })
        .readOnly("collider", [](const Hit3D& h) { return h.collider.get(); });
    // Same defaults for left-out arguments as the 2D library.
    module.beginClass<Physics3DLibrary>("Physics3D")
        .staticFunction(
            "RayCast",
            [](Vector3 o, Vector3 d) { return cast3D(o, d, kInfinite, kAllLayers, true); },
            [](Vector3 o, Vector3 d, float dist) { return cast3D(o, d, dist, kAllLayers, true); },
            [](Vector3 o, Vector3 d, float dist, double mask) {
                return cast3D(o, d, dist, mask, true);
            },
            [](Vector3 o, Vector3 d, float dist, double mask, bool triggers) {
                return cast3D(o, d, dist, mask, triggers);
            });
}

}  // namespace pc::physics::lua
