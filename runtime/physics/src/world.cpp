/*
 * Runs the 2D physics on a Box2D world that mirrors the scene's bodies and colliders. A step syncs
 * scene changes into Box2D (bodies, then colliders, then masses), advances it, writes poses and
 * velocities back, and last delivers the contact reports that the Box2D callbacks copied. Records
 * in two maps tie components to their Box2D parts; serials, poses and a generation counter tell
 * the sync what changed. The 2D ray cast goes through Box2D and syncs first when needed, while
 * point queries, 3D rays and pointer hits walk the registry lists.
 */
#include "runtime/physics/world.hpp"

#include <box2d/box2d.h>

#include <cmath>
#include <map>

#include "registry.hpp"
#include "runtime/app/log.hpp"
#include "runtime/input/input.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/physics/body.hpp"
#include "runtime/physics/collider.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::physics {

using app::Log;
using scene::Handle;
using scene::Vector2;
using scene::Vector3;

namespace {

World*& currentWorld() {
    static World* world = nullptr;
    return world;
}

bool finite(Vector2 v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// Box2D's bounds arithmetic must stay finite: poses far beyond any map are
// treated like non-finite ones.
constexpr float kFarthest = 1e15f;
// NaN fails both comparisons, so this refuses non-finite values too. Squares stay finite at the
// limit: 1e15 squared is 1e30, and a float reaches about 3.4e38.
bool inRange(Vector2 v) {
    return std::fabs(v.x) <= kFarthest && std::fabs(v.y) <= kFarthest;
}

b2Vec2 vec(Vector2 v) {
    return {v.x, v.y};
}

Vector2 vec(b2Vec2 v) {
    return {v.x, v.y};
}

// Placements closer than this are the same: a pose read back through the
// transform may differ from the one written in its last bits.
bool near(float a, float b) {
    // The tolerance is 1e-5 up to size 1 and grows with the values beyond it: 1000 and 1000.005
    // match, 1 and 1.005 do not.
    return std::fabs(a - b) <= 1e-5f * std::fmax(1.0f, std::fmax(std::fabs(a), std::fabs(b)));
}

bool near(const Placement& a, const Placement& b) {
    return near(a.center.x, b.center.x) && near(a.center.y, b.center.y) && near(a.angle, b.angle) &&
           near(a.scale.x, b.scale.x) && near(a.scale.y, b.scale.y);
}

bool participates(const scene::Component& c) {
    return c.isActiveAndEnabled() && c.sceneObject().alive() && c.sceneObject().attached();
}

// The 2D part of an object's world pose, with the angle in radians. It is compared exactly, so the
// smallest change counts as a move; syncBodies relies on that to notice outside changes.
struct Pose {
    Vector2 position;
    float angle = 0;
    friend bool operator==(const Pose&, const Pose&) = default;
};

Pose poseOf(const scene::Transform& t) {
    const Vector3 p = t.position();
    return {{p.x, p.y}, zAngle(t.rotation())};
}

}  // namespace

/// What a fixture tells the callbacks and the deliveries about its collider.
struct FixtureTag {
    uint64_t colliderId = 0;
    Handle<Collider> collider;
    Handle<scene::SceneObject> object;
    Handle<Body> body;
    int layer = 0;
    bool trigger = false;
};

/// A shape's mass at density 1, in its body's frame, in double: Box2D's own
/// float sums lose the centroidal inertia of shapes far from the body origin
/// and then assert, so fixtures carry no density and bodies get their mass
/// data from these.
struct MassPiece {
    double mass = 0, cx = 0, cy = 0, inertia = 0;  ///< inertia about (cx, cy)
};

// Splits the polygon into triangles fanned out from its first point, which must exist, and sums
// area and moments measured from that point. A unit square at the origin gives area 1, centre
// (0.5, 0.5) and inertia 2/3 about the corner; the last line shifts that to the centre: 2/3 - 1 *
// 0.5 = 1/6. Clockwise pieces give the same result, since the signs cancel in the centre and are
// dropped from mass and inertia.
MassPiece polygonMass(const Path& piece) {
    const double rx = piece[0].x, ry = piece[0].y;
    double area = 0, cx = 0, cy = 0, inertia = 0;
    for (size_t i = 1; i + 1 < piece.size(); ++i) {
        const double e1x = piece[i].x - rx, e1y = piece[i].y - ry;
        const double e2x = piece[i + 1].x - rx, e2y = piece[i + 1].y - ry;
        const double d = e1x * e2y - e1y * e2x;
        area += 0.5 * d;
        cx += 0.5 * d * (e1x + e2x) / 3;
        cy += 0.5 * d * (e1y + e2y) / 3;
        const double ix = e1x * e1x + e2x * e1x + e2x * e2x;
        const double iy = e1y * e1y + e2y * e1y + e2y * e2y;
        inertia += (0.25 / 3.0) * d * (ix + iy);
    }
    if (area == 0)
        return {};
    const double lx = cx / area, ly = cy / area;
    const double m = std::fabs(area);
    return {m, rx + lx, ry + ly, std::fabs(inertia) - m * (lx * lx + ly * ly)};
}

struct BodyRecord {
    Handle<Body> body;
    b2Body* b2 = nullptr;
    uint64_t serial = 0;
    // Pose last taken from the object or read back after writing to it; a different pose now means
    // something else moved it.
    Pose seen;
    Pose objectPose;  ///< of the body's object at this sync
    bool kinematic = false;
    bool written = false;  ///< moved by the world this step: write back
    bool fixturesChanged = false;
    bool live = false;
    MassPiece massSum;
};

/// The local pose values of a root object's collider, compared as they are.
struct QuickKey {
    scene::Quaternion rotation;
    Vector3 scale;
    Vector3 position;
    friend bool operator==(const QuickKey&, const QuickKey&) = default;
};

struct ColliderRecord {
    Handle<Collider> collider;
    b2Body* owner = nullptr;
    // True when owner is a static body made for this collider alone, which dropFixtures then
    // destroys as well.
    bool ownStatic = false;
    std::vector<b2Fixture*> fixtures;
    std::unique_ptr<FixtureTag> tag;
    uint64_t bodyId = 0;
    uint64_t serial = 0;
    bool trigger = false;
    bool built = false;
    // The last sync pass that kept this collider; a record left behind is swept at the end of
    // syncColliders.
    uint64_t generation = 0;
    bool quick = false;
    QuickKey quickKey;
    Placement local;
    Pose pose;  ///< of the own static body
    std::vector<MassPiece> masses;
};

/// A copied begin or end, as Box2D reported it.
struct ContactEvent {
    bool begin = true;
    bool trigger = false;
    // Tags outlive the events that name them: a replaced or dropped tag
    // waits in the world's retired list until the next delivery.
    const FixtureTag* a = nullptr;
    const FixtureTag* b = nullptr;
    int pointCount = 0;
    b2Vec2 points[2];
    b2Vec2 normal{0, 0};
    b2Vec2 velocityA{0, 0}, velocityB{0, 0};
};

// The Box2D side of the world, serving as its contact listener and filter. Records live in
// std::map because its nodes stay put when others are added or erased: components and Box2D bodies
// hold raw pointers to them.
struct World::Impl : b2ContactListener, b2ContactFilter {
    World& world;
    b2World b2;
    std::map<uint64_t, BodyRecord> bodies;
    std::map<uint64_t, ColliderRecord> colliders;
    std::vector<ContactEvent> events;
    std::vector<std::unique_ptr<FixtureTag>> retired;
    uint64_t syncedSerial = 0;
    uint64_t generation = 0;
    bool stepping = false;
    bool delivering = false;

    // Bodies and colliders keep a pointer to their record here, so the next
    // sync finds it without a map lookup; the owner tells whose record it is.
    template <class Record, class Item>
    Record* recordOf(const Item& item) const {
        return item.m_recordOwner == this ? static_cast<Record*>(item.m_record) : nullptr;
    }
    template <class Record, class Item>
    Record& claim(Item& item, std::map<uint64_t, Record>& records) {
        if (item.m_recordOwner != this) {
            item.m_record = &records[item.id()];
            item.m_recordOwner = this;
        }
        return *static_cast<Record*>(item.m_record);
    }
    template <class Item>
    void forget(Item* item) {
        if (item && item->m_recordOwner == this) {
            item->m_record = nullptr;
            item->m_recordOwner = nullptr;
        }
    }

    Impl(World& w, b2Vec2 gravity) : world(w), b2(gravity) {
        b2.SetContactListener(this);
        b2.SetContactFilter(this);
    }
    ~Impl() override {
        // Without this, a later world built at the same address would take the stale links for its
        // own and follow them into freed records.
        for (auto& [id, rec] : colliders)
            forget(rec.collider.get());
        for (auto& [id, rec] : bodies)
            forget(rec.body.get());
        // Box2D's world frees everything at once; no callbacks reach us.
        b2.SetContactListener(nullptr);
        b2.SetContactFilter(nullptr);
    }

    static const FixtureTag& tagOf(b2Fixture* f) {
        // Valid because syncColliders gives each fixture it creates a tag, and the tag is released
        // only after the fixture is gone.
        return *reinterpret_cast<const FixtureTag*>(f->GetUserData().pointer);
    }
    static bool kinematic(b2Body* b) {
        // Null for the static bodies made for lone colliders; only bodies with a BodyRecord set
        // the pointer.
        auto* rec = reinterpret_cast<const BodyRecord*>(b->GetUserData().pointer);
        return rec && rec->kinematic;
    }

    // ---- Box2D callbacks: they only copy or decide ----------------------
    bool ShouldCollide(b2Fixture* fa, b2Fixture* fb) override {
        // This replaces Box2D's own category and mask filter, so between two fixtures the layers
        // decide.
        return world.layersMeet(tagOf(fa).layer, tagOf(fb).layer);
    }
    // Box2D enables a contact again at its next update, so this has to be repeated at each
    // PreSolve. Begins and ends are still reported.
    void PreSolve(b2Contact* contact, const b2Manifold*) override {
        // A kinematic body meets everything and pushes nothing.
        if (kinematic(contact->GetFixtureA()->GetBody()) ||
            kinematic(contact->GetFixtureB()->GetBody()))
            contact->SetEnabled(false);
    }
    void record(b2Contact* contact, bool begin) {
        ContactEvent e;
        e.begin = begin;
        b2Fixture* fa = contact->GetFixtureA();
        b2Fixture* fb = contact->GetFixtureB();
        e.a = &tagOf(fa);
        e.b = &tagOf(fb);
        e.trigger = fa->IsSensor() || fb->IsSensor();
        // Sensors have no manifold and a contact that ends by separation has an empty one, so such
        // reports keep zero points, normal and velocities.
        if (!e.trigger && contact->GetManifold()->pointCount > 0) {
            b2WorldManifold wm;
            contact->GetWorldManifold(&wm);
            e.pointCount = contact->GetManifold()->pointCount;
            e.normal = wm.normal;
            for (int i = 0; i < e.pointCount; ++i)
                e.points[i] = wm.points[i];
            // Taken now because the contact and its bodies may change or vanish before delivery.
            // On a begin this runs before the solver handles the contact, so these are the
            // approach velocities.
            e.velocityA = fa->GetBody()->GetLinearVelocityFromWorldPoint(wm.points[0]);
            e.velocityB = fb->GetBody()->GetLinearVelocityFromWorldPoint(wm.points[0]);
        }
        events.push_back(std::move(e));
    }
    void BeginContact(b2Contact* contact) override { record(contact, true); }
    void EndContact(b2Contact* contact) override { record(contact, false); }

    // ---- sync -------------------------------------------------------------
    void warn(Collider* c, const std::string& problem) {
        // Reports a problem once until it changes; syncColliders clears the memory when the
        // collider gets a shape again.
        if (c->m_warned == problem)
            return;
        c->m_warned = problem;
        Log::warning("physics: {} on {} gets no shape: {}", c->type().name, c->sceneObject().path(),
                     problem);
    }

    // Leaves the record unbuilt and without an owner. The tag stays in the record, since
    // destroying a fixture that is in contact calls EndContact, whose event points at it.
    void dropFixtures(ColliderRecord& rec) {
        for (b2Fixture* f : rec.fixtures)
            rec.owner->DestroyFixture(f);
        rec.fixtures.clear();
        if (rec.ownStatic && rec.owner)
            b2.DestroyBody(rec.owner);
        if (!rec.ownStatic && rec.owner) {
            if (auto it = bodies.find(rec.bodyId); it != bodies.end())
                it->second.fixturesChanged = true;
        }
        rec.owner = nullptr;
        rec.ownStatic = false;
        rec.built = false;
    }

    void applyBodySettings(Body& body, BodyRecord& rec) {
        b2Body* b = rec.b2;
        rec.kinematic = body.m_type == BodyType::Kinematic;
        switch (body.m_type) {
            case BodyType::Static:
                b->SetType(b2_staticBody);
                break;
            case BodyType::Kinematic:
                // Box2D makes no contacts between two bodies that are both not dynamic, so a
                // kinematic body is simulated as a dynamic one without gravity, rotation or sleep,
                // and PreSolve keeps it from pushing.
                b->SetType(b2_dynamicBody);
                b->SetGravityScale(0);
                b->SetFixedRotation(true);
                b->SetSleepingAllowed(false);
                break;
            case BodyType::Dynamic:
                b->SetType(b2_dynamicBody);
                b->SetGravityScale(body.m_gravityScale);
                b->SetFixedRotation(body.m_fixedRotation);
                b->SetSleepingAllowed(true);
                break;
        }
        b->SetAwake(true);
        rec.serial = body.m_serial;
        // Changing the type or the fixed rotation makes Box2D recompute the mass from the
        // fixtures, whose density is 0, so syncMasses must set it again.
        rec.fixturesChanged = true;
    }

    void syncBodies() {
        for (auto& [id, rec] : bodies)
            rec.live = false;
        for (Body* body : detail::bodies()) {
            if (!participates(*body))
                continue;
            const Pose pose = poseOf(body->transform());
            if (!inRange(pose.position) || !std::isfinite(pose.angle)) {
                if (!body->m_poseWarned) {
                    Log::warning("physics: the body on {} is left out: its pose is not finite",
                                 body->sceneObject().path());
                    body->m_poseWarned = true;
                }
                continue;
            }
            body->m_poseWarned = false;
            BodyRecord& rec = claim(*body, bodies);
            rec.live = true;
            rec.objectPose = pose;
            if (!rec.b2) {
                rec.body = body;
                b2BodyDef def;
                def.type = b2_dynamicBody;
                def.position = vec(pose.position);
                def.angle = pose.angle;
                def.userData.pointer = reinterpret_cast<uintptr_t>(&rec);
                rec.b2 = b2.CreateBody(&def);
                rec.seen = pose;
                rec.serial = 0;
            }
            if (rec.serial != body->m_serial)
                applyBodySettings(*body, rec);
            if (body->m_moveTarget) {
                // A pending target goes before a change of the transform. The written flag makes
                // writeBack copy the new position to the object even when the body is static or
                // asleep.
                rec.b2->SetTransform(vec(*body->m_moveTarget), pose.angle);
                body->m_moveTarget.reset();
                rec.written = true;
            } else if (!(pose == rec.seen)) {
                rec.b2->SetTransform(vec(pose.position), pose.angle);
                rec.seen = pose;
            }
            if (body->m_velocityChanged) {
                rec.b2->SetLinearVelocity(vec(body->m_velocity));
                // The component keeps angular velocity in degrees per second, Box2D in radians:
                // 180 becomes about 3.14.
                rec.b2->SetAngularVelocity(body->m_angularVelocity * b2_pi / 180.0f);
                rec.b2->SetAwake(true);
                body->m_velocityChanged = false;
            }
        }
        // Bodies that dropped out go now. A collider on such a body loses its owner and built flag
        // without dropFixtures, because DestroyBody frees the fixtures; if it still takes part,
        // syncColliders builds it anew.
        for (auto it = bodies.begin(); it != bodies.end();) {
            if (it->second.live) {
                ++it;
                continue;
            }
            for (auto& [cid, crec] : colliders) {
                if (crec.owner == it->second.b2 && !crec.ownStatic) {
                    crec.fixtures.clear();  // they go with the body
                    crec.owner = nullptr;
                    crec.built = false;
                }
            }
            b2.DestroyBody(it->second.b2);
            forget(it->second.body.get());
            it = bodies.erase(it);
        }
    }

    void syncColliders() {
        ++generation;
        // Nothing here runs hooks, so the list stays as it is while we walk it.
        for (Collider* c : detail::colliders()) {
            if (!participates(*c))
                continue;
            Body* body = findBody(c->sceneObject());
            BodyRecord* br = nullptr;
            if (body) {
                br = recordOf<BodyRecord>(*body);
                if (!br || !br->live)
                    continue;  // its body is left out (inactive or a bad pose)
            }
            const uint64_t bodyId = body ? body->id() : 0;
            const int layer = c->sceneObject().layer();
            // A root object's collider whose local pose (its position too,
            // without a body) has not changed needs nothing: the common case.
            const scene::Transform& tr = c->transform();
            const bool quick = tr.parent() == nullptr && (!body || &body->transform() == &tr);
            QuickKey qk;
            // With a body on the same object, moving that object does not change the collider's
            // place relative to the body, so the position is left out of the key.
            if (quick)
                qk = {tr.localRotation(), tr.localScale(), body ? Vector3{} : tr.localPosition()};
            if (ColliderRecord* seen = recordOf<ColliderRecord>(*c)) {
                ColliderRecord& known = *seen;
                if (quick && known.quick && known.built && known.quickKey == qk &&
                    known.bodyId == bodyId && known.serial == c->serial() &&
                    known.trigger == c->isTrigger() && (!known.tag || known.tag->layer == layer)) {
                    known.generation = generation;
                    continue;
                }
            }
            const Placement world = c->placement();
            if (!world.finite() || !inRange(world.center) || !inRange(world.scale)) {
                warn(c, "a pose or scale that is not finite");
                // An existing record keeps its old generation here, so the sweep below removes its
                // fixtures.
                continue;
            }
            ColliderRecord& rec = claim(*c, colliders);
            rec.generation = generation;
            rec.quick = quick;
            rec.quickKey = qk;
            Placement local;
            Pose pose{world.center, world.angle};
            if (br) {
                // Relative to the object's pose, which a pending teleport
                // has not moved yet.
                const Pose bp = br->objectPose;
                // The offset is turned into the body's frame: with the object at (10,0) turned by
                // 90 degrees and the collider at (10,2), d is (0,2) and local.center comes out as
                // (2,0).
                const Vector2 d = world.center - bp.position;
                const float cs = std::cos(-bp.angle), sn = std::sin(-bp.angle);
                local.center =
                    bp.angle == 0 ? d : Vector2{cs * d.x - sn * d.y, sn * d.x + cs * d.y};
                local.angle = world.angle - bp.angle;
                local.scale = world.scale;
            } else {
                // The collider's own static body carries centre and angle, so local holds just the
                // scale, and a moved collider needs only SetTransform and no new fixtures.
                local.scale = world.scale;
            }
            if (rec.built && rec.bodyId == bodyId && rec.serial == c->serial() &&
                rec.trigger == c->isTrigger() && near(rec.local, local)) {
                if (rec.tag && rec.tag->layer != layer) {
                    // Same shape on another layer: the tag is edited in place, and Refilter makes
                    // Box2D ask ShouldCollide again.
                    rec.tag->layer = layer;
                    for (b2Fixture* f : rec.fixtures)
                        f->Refilter();
                }
                if (rec.ownStatic && rec.owner && !(rec.pose == pose)) {
                    rec.owner->SetTransform(vec(pose.position), pose.angle);
                    rec.pose = pose;
                }
                continue;
            }
            // The fixtures go before the old tag is retired and replaced below, because their end
            // reports still read it through the fixture.
            dropFixtures(rec);
            rec.collider = c;
            rec.bodyId = bodyId;
            rec.serial = c->serial();
            rec.trigger = c->isTrigger();
            rec.local = local;
            rec.pose = pose;
            rec.built = true;
            const WorldShape shape = c->shapeAt(local);
            // The record stays built but has no owner, so syncMasses passes over it and the shape
            // is tried again only after a change.
            if (!shape.problem.empty()) {
                warn(c, shape.problem);
                continue;
            }
            c->m_warned.clear();
            if (br) {
                rec.owner = br->b2;
                br->fixturesChanged = true;
            } else {
                b2BodyDef def;
                def.type = b2_staticBody;
                def.position = vec(pose.position);
                def.angle = pose.angle;
                rec.owner = b2.CreateBody(&def);
                rec.ownStatic = true;
            }
            retire(rec);
            rec.tag = std::make_unique<FixtureTag>(
                FixtureTag{c->id(), c, c->sceneObject(), body, layer, c->isTrigger()});
            b2FixtureDef fd;
            fd.density = 0;
            rec.masses.clear();
            fd.friction = 0.4f;
            fd.isSensor = c->isTrigger();
            fd.userData.pointer = reinterpret_cast<uintptr_t>(rec.tag.get());
            if (shape.circle) {
                b2CircleShape circle;
                circle.m_p = vec(shape.center);
                circle.m_radius = shape.radius;
                // CreateFixture copies the shape, so the local one may go out of scope.
                fd.shape = &circle;
                rec.fixtures.push_back(rec.owner->CreateFixture(&fd));
                const double r = shape.radius, m = b2_pi * r * r;
                // A disc's inertia about its own centre is half of m * r * r; radius 2 gives mass
                // 12.57 and inertia 25.13.
                rec.masses.push_back({m, shape.center.x, shape.center.y, 0.5 * m * r * r});
                continue;
            }
            for (const Path& piece : shape.pieces) {
                b2Vec2 pts[b2_maxPolygonVertices];
                const int n =
                    static_cast<int>(std::min<size_t>(piece.size(), b2_maxPolygonVertices));
                for (int i = 0; i < n; ++i)
                    pts[i] = vec(piece[static_cast<size_t>(i)]);
                b2PolygonShape poly;
                poly.Set(pts, n);
                fd.shape = &poly;
                rec.fixtures.push_back(rec.owner->CreateFixture(&fd));
                rec.masses.push_back(polygonMass(piece));
            }
        }
        // Colliders no longer simulated lose their fixtures (ending their
        // contacts now; the ends reach the objects at the next delivery).
        for (auto it = colliders.begin(); it != colliders.end();) {
            if (it->second.generation == generation) {
                ++it;
                continue;
            }
            dropFixtures(it->second);
            forget(it->second.collider.get());
            retire(it->second);
            it = colliders.erase(it);
        }
    }

    // Goes over the records several times, because inertia needs the centre and the centre needs
    // the total mass. Two unit squares centred at x 0 and x 2 give mass 2, centre x 1 and inertia
    // 2 * (1/6 + 1) = 7/3. Only bodies flagged with fixturesChanged get new mass data.
    void syncMasses() {
        bool any = false;
        for (auto& [id, rec] : bodies) {
            rec.massSum = {};
            any = any || rec.fixturesChanged;
        }
        if (!any)
            return;
        // Totals per body: mass, first moments, then inertia about the centre.
        for (auto& [id, crec] : colliders) {
            if (crec.ownStatic || !crec.owner)
                continue;
            auto* br = reinterpret_cast<BodyRecord*>(crec.owner->GetUserData().pointer);
            if (!br || !br->fixturesChanged)
                continue;
            for (const MassPiece& p : crec.masses) {
                br->massSum.mass += p.mass;
                br->massSum.cx += p.mass * p.cx;
                br->massSum.cy += p.mass * p.cy;
            }
        }
        for (auto& [id, rec] : bodies) {
            if (rec.fixturesChanged && rec.massSum.mass > 0) {
                rec.massSum.cx /= rec.massSum.mass;
                rec.massSum.cy /= rec.massSum.mass;
            }
        }
        for (auto& [id, crec] : colliders) {
            if (crec.ownStatic || !crec.owner)
                continue;
            auto* br = reinterpret_cast<BodyRecord*>(crec.owner->GetUserData().pointer);
            if (!br || !br->fixturesChanged)
                continue;
            for (const MassPiece& p : crec.masses) {
                const double dx = p.cx - br->massSum.cx, dy = p.cy - br->massSum.cy;
                br->massSum.inertia += p.inertia + p.mass * (dx * dx + dy * dy);
            }
        }
        for (auto& [id, rec] : bodies) {
            Body* body = rec.body.get();
            if (!body || !rec.fixturesChanged)
                continue;
            rec.fixturesChanged = false;
            MassPiece total = rec.massSum;
            // A body without shapes counts as mass 1, the value Box2D also uses for a dynamic body
            // given mass 0.
            body->m_computedMass = total.mass > 0 ? static_cast<float>(total.mass) : 1;
            if (rec.b2->GetType() != b2_dynamicBody)
                continue;
            if (body->m_explicitMass) {
                const double m = *body->m_explicitMass;
                // An explicit mass scales the inertia along with it: 4 set on shapes of mass 2
                // doubles it.
                total.inertia = total.mass > 0 ? total.inertia * (m / total.mass) : 0;
                total.mass = m;
            }
            b2MassData md;
            md.mass = static_cast<float>(total.mass);
            md.center = {static_cast<float>(total.cx), static_cast<float>(total.cy)};
            md.I = 0;
            const bool rotates = !rec.b2->IsFixedRotation() && md.mass > 0 && total.inertia > 0;
            if (rotates) {
                // Box2D takes the inertia about the body origin and takes the
                // centre's part off again in float: it must stay above 0.
                const float shift = md.mass * b2Dot(md.center, md.center);
                md.I = static_cast<float>(total.inertia) + shift;
                while (!(md.I - shift > 0.0f))
                    md.I = std::nextafter(std::fmax(md.I, shift), INFINITY) * 1.0000001f;
            }
            rec.b2->SetMassData(&md);
        }
    }

    // The order matters: colliders attach to bodies that syncBodies has made, and syncMasses reads
    // the flags both have set. The stored serial lets rayCast skip a sync when nothing has changed
    // since.
    void sync() {
        syncBodies();
        syncColliders();
        syncMasses();
        syncedSerial = physicsSerial();
    }

    void writeBack() {
        for (auto& [id, rec] : bodies) {
            Body* body = rec.body.get();
            if (!body)
                continue;
            const bool moving = rec.b2->GetType() == b2_dynamicBody && rec.b2->IsAwake();
            if (moving || rec.written) {
                scene::Transform& t = body->transform();
                const b2Vec2 p = rec.b2->GetPosition();
                const Vector3 old = t.position();
                t.setPosition({p.x, p.y, old.z});
                if (body->m_type == BodyType::Dynamic && !body->m_fixedRotation) {
                    // The two angles may differ by whole turns, so the difference is brought into
                    // -pi to pi: 3.2 against -3.1 is 6.3, which becomes about 0.017. Turning by
                    // the difference about world z keeps a tilt the object may have.
                    const float delta = rec.b2->GetAngle() - zAngle(t.rotation());
                    const float wrapped = std::remainder(delta, 2 * b2_pi);
                    if (wrapped != 0) {
                        t.setRotation(
                            scene::Quaternion::angleAxis(wrapped * 180.0f / b2_pi, {0, 0, 1}) *
                            t.rotation());
                    }
                }
                // Read back through the transform and not copied from Box2D, so rounding in the
                // transform is not taken for an outside move at the next sync.
                rec.seen = poseOf(t);
                rec.written = false;
            }
            if (rec.b2->GetType() == b2_dynamicBody) {
                body->m_velocity = vec(rec.b2->GetLinearVelocity());
                body->m_angularVelocity = rec.b2->GetAngularVelocity() * 180.0f / b2_pi;
            }
        }
    }

    void retire(ColliderRecord& rec) {
        if (rec.tag)
            retired.push_back(std::move(rec.tag));
    }

    void deliverSide(const ContactEvent& e, const FixtureTag& own, const FixtureTag& other,
                     float normalSign, b2Vec2 ownVelocity, b2Vec2 otherVelocity) {
        // The receiver may have been disabled or destroyed since Box2D reported the contact, so
        // this is checked for each side just before sending.
        Collider* c = own.collider.get();
        scene::SceneObject* target = own.object.get();
        if (!c || !target || !c->isActiveAndEnabled() || !target->alive())
            return;
        scene::Contact contact;
        contact.other = other.object;
        contact.collider = Handle<scene::Component>(own.collider);
        contact.otherCollider = Handle<scene::Component>(other.collider);
        contact.otherBody = Handle<scene::Component>(other.body);
        contact.pointCount = e.pointCount;
        if (e.pointCount > 0)
            contact.point = vec(e.points[0]);
        if (e.pointCount > 1)
            contact.secondPoint = vec(e.points[1]);
        // normalSign makes the normal point towards the receiver on both sides. The velocity is
        // the other's as seen from the receiver: moving at (3,0) into a resting object gives
        // (-3,0).
        contact.normal = vec(normalSign * e.normal);
        contact.relativeVelocity = vec(otherVelocity - ownVelocity);
        const scene::ContactKind kind =
            e.trigger
                ? (e.begin ? scene::ContactKind::TriggerEnter : scene::ContactKind::TriggerExit)
                : (e.begin ? scene::ContactKind::ContactEnter : scene::ContactKind::ContactExit);
        if (world.m_loop)
            world.m_loop->queueContact(*target, kind, contact);
        else
            target->scene().deliverContact(*target, kind, contact);
    }

    void deliver() {
        // Both lists are taken over first: a hook may cause a sync that adds events and retires
        // tags, and those wait for the next delivery. The old tags are freed when this function
        // returns, after the last event that names them.
        std::vector<ContactEvent> batch;
        batch.swap(events);
        std::vector<std::unique_ptr<FixtureTag>> tags;
        tags.swap(retired);
        for (const ContactEvent& e : batch) {
            // Box2D's normal points from A to B.
            deliverSide(e, *e.a, *e.b, -1, e.velocityA, e.velocityB);
            deliverSide(e, *e.b, *e.a, 1, e.velocityB, e.velocityA);
        }
    }
};

struct WorldAccess {};

World::World(const app::PhysicsSettings& settings)
    : m_impl(std::make_unique<Impl>(*this, b2Vec2{settings.gravityX, settings.gravityY})) {
    m_meet.fill(kAllLayers);
    // setLayersMeet also walks the Box2D bodies, so m_impl must exist by now, and the table must
    // be filled before bits are cleared.
    for (const auto& [a, b] : settings.ignoreLayers)
        setLayersMeet(a, b, false);
    // Worlds nest: the newest is current, and its destructor brings back the one before.
    m_previous = currentWorld();
    currentWorld() = this;
}

World::~World() {
    // The input listener and the step callback both capture this, so they must be unhooked before
    // the world goes.
    if (m_input && m_listener)
        m_input->removeListener(m_listener);
    detach();
    if (currentWorld() == this)
        currentWorld() = m_previous;
}

World* World::current() {
    return currentWorld();
}

void World::attach(loop::FrameLoop& loop) {
    m_loop = &loop;
    loop.setPhysicsStep([this](double dt) { step(dt); });
}

void World::detach() {
    if (m_loop)
        m_loop->setPhysicsStep({});
    m_loop = nullptr;
}

void World::attachInput(input::Input& input) {
    if (m_input && m_listener)
        m_input->removeListener(m_listener);
    m_input = &input;
    m_listener =
        input.addListener([this](std::span<const input::Touch> touches) { pointerDown(touches); });
}

void World::sync() {
    if (m_impl->stepping)
        return;
    m_impl->sync();
}

// Does nothing for a dt that is zero, negative, NaN or infinite.
void World::step(double dt) {
    // A hook run by this step's delivery cannot start another step: the
    // reports still being handed out name this step's fixtures.
    if (m_impl->stepping || m_impl->delivering || !(dt > 0) || !std::isfinite(dt))
        return;
    m_impl->sync();
    m_impl->stepping = true;
    m_impl->b2.Step(static_cast<float>(dt), kVelocityIterations, kPositionIterations);
    m_impl->stepping = false;
    ++m_steps;
    // Poses are written before delivery, so hooks see the objects where this step left them.
    m_impl->writeBack();
    m_impl->delivering = true;
    // Clears the flag even when an exception leaves deliver; otherwise no later step would run.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_impl->delivering};
    m_impl->deliver();
}

Vector2 World::gravity() const {
    return vec(m_impl->b2.GetGravity());
}

bool World::setGravity(Vector2 gravity) {
    if (!finite(gravity))
        return false;
    m_impl->b2.SetGravity(vec(gravity));
    return true;
}

bool World::layersMeet(int a, int b) const {
    if (a < 0 || a > 31 || b < 0 || b > 31)
        return false;
    return (m_meet[static_cast<size_t>(a)] >> b) & 1u;
}

void World::setLayersMeet(int a, int b, bool meet) {
    if (a < 0 || a > 31 || b < 0 || b > 31)
        return;
    // Both rows are written to keep the table symmetric: parting layers 3 and 5 clears bit 5 in
    // row 3 and bit 3 in row 5.
    auto set = [&](int x, int y) {
        uint32_t& row = m_meet[static_cast<size_t>(x)];
        row = meet ? (row | (1u << y)) : (row & ~(1u << y));
    };
    set(a, b);
    set(b, a);
    // Existing pairs are filtered again at the next step.
    for (b2Body* body = m_impl->b2.GetBodyList(); body; body = body->GetNext()) {
        for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
            const FixtureTag& tag = Impl::tagOf(f);
            if (tag.layer == a || tag.layer == b)
                f->Refilter();
        }
    }
}

// Finds the nearest collider along the ray. An infinite distance is allowed and cut to
// kMaxRayLength; a non-finite origin or direction, a zero direction, or a distance that is NaN, 0
// or less gives no hit.
std::optional<RayHit> World::rayCast(Vector2 origin, Vector2 direction, float distance,
                                     uint32_t layerMask, bool includeTriggers) {
    if (!finite(origin) || !finite(direction) || std::isnan(distance) || !(distance > 0))
        return std::nullopt;
    const Vector2 dir = direction.normalized();
    if (dir.x == 0 && dir.y == 0)
        return std::nullopt;
    const float length = std::fmin(distance, kMaxRayLength);
    if (m_impl->syncedSerial != physicsSerial())
        sync();

    struct Callback : b2RayCastCallback {
        uint32_t mask;
        bool triggers;
        std::optional<RayHit> hit;
        float ReportFixture(b2Fixture* f, const b2Vec2& point, const b2Vec2& normal,
                            float fraction) override {
            const FixtureTag& tag = Impl::tagOf(f);
            Collider* c = tag.collider.get();
            // The collider may have been destroyed or disabled since the last sync while its
            // fixture still exists. Returning -1 tells Box2D to ignore the fixture and go on.
            if (!c || !c->isActiveAndEnabled() || !((mask >> tag.layer) & 1u) ||
                (f->IsSensor() && !triggers))
                return -1;
            // Returning the fraction clips the ray there, so later reports lie no farther away and
            // the last hit kept is the closest. The distance is filled in after the cast: fraction
            // 0.25 of length 40 is 10.
            hit = RayHit{0, fraction, vec(point), vec(normal), c};
            return fraction;
        }
    } cb;
    cb.mask = layerMask;
    cb.triggers = includeTriggers;
    const b2Vec2 p1 = vec(origin);
    const b2Vec2 p2 = vec(origin + dir * length);
    // Far from the origin a short ray can vanish in float rounding, and Box2D asserts on a ray of
    // zero length.
    if (!(b2DistanceSquared(p1, p2) > 0))
        return std::nullopt;
    m_impl->b2.RayCast(&cb, p1, p2);
    if (cb.hit)
        cb.hit->distance = cb.hit->fraction * length;
    return cb.hit;
}

// Tests the listed colliders themselves instead of Box2D's fixtures; the results keep the list's
// order.
std::vector<Collider*> World::collidersAt(Vector2 point, uint32_t layerMask) const {
    std::vector<Collider*> out;
    for (Collider* c : detail::colliders()) {
        const int layer = c->sceneObject().layer();
        if (((layerMask >> layer) & 1u) && c->sceneObject().attached() && c->overlapPoint(point))
            out.push_back(c);
    }
    return out;
}

// The 3D colliders are not in Box2D, so they are tested in turn, with the best distance so far as
// the limit. On equal distances the first one stays.
std::optional<RayHit3D> World::rayCast3D(Vector3 origin, Vector3 direction, float distance,
                                         uint32_t layerMask, bool includeTriggers) {
    auto finite3 = [](Vector3 v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    };
    if (!finite3(origin) || !finite3(direction) || std::isnan(distance) || !(distance > 0))
        return std::nullopt;
    const Vector3 dir = direction.normalized();
    if (dir == Vector3{})
        return std::nullopt;
    const scene::Ray ray(origin, dir);
    const float length = std::fmin(distance, kMaxRayLength);
    std::optional<RayHit3D> best;
    for (Collider3D* c : detail::colliders3d()) {
        if (!participates(*c) || !((layerMask >> c->sceneObject().layer()) & 1u) ||
            (c->isTrigger() && !includeTriggers))
            continue;
        std::optional<RayHit3D> hit = c->raycast(ray, best ? best->distance : length);
        if (hit && (!best || hit->distance < best->distance))
            best = hit;
    }
    return best;
}

// Calls onPointerDown on the active components of the object under each new touch. A collider is
// tested where the camera ray crosses its z plane: from z -10 with direction z 0.5, an object at z
// 0 is reached at t 20, and the smallest t wins.
void World::pointerDown(std::span<const input::Touch> touches) {
    for (const input::Touch& touch : touches) {
        if (touch.phase != input::TouchPhase::Began)
            continue;
        render::Camera* camera = render::Camera::main();
        if (!camera)
            return;
        const scene::Ray ray = camera->screenPointToRay({touch.position.x, touch.position.y, 0});
        Collider* best = nullptr;
        float bestT = INFINITY;
        for (Collider* c : detail::colliders()) {
            if (!participates(*c) || std::fabs(ray.direction.z) < 1e-9f)
                continue;
            const float t = (c->transform().position().z - ray.origin.z) / ray.direction.z;
            // Planes behind the ray's origin and a NaN are dropped here; on a tie the earlier
            // collider keeps the touch.
            if (!(t >= 0) || t >= bestT)
                continue;
            const Vector3 p = ray.getPoint(t);
            if (c->overlapPoint({p.x, p.y})) {
                best = c;
                bestT = t;
            }
        }
        if (!best)
            continue;
        scene::SceneObject& target = best->sceneObject();
        // Handles are collected first because a hook may add, remove or destroy components while
        // the list is walked; each is checked again just before its call.
        std::vector<Handle<scene::Component>> comps;
        for (scene::Component* comp : target.components())
            comps.emplace_back(comp);
        for (const auto& h : comps) {
            scene::Component* comp = h.get();
            if (comp && comp->isActiveAndEnabled())
                target.scene().guarded(*comp, "onPointerDown", [&] { comp->onPointerDown(); });
        }
    }
}

}  // namespace pc::physics
