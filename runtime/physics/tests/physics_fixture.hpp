/*
 * Gives physics tests a common base: a new scene, world and log sink per test, with helpers that
 * build objects and read back what happened. Recorder components append hook lines to one journal
 * owned by the fixture, while the sink collects log lines. A test builds its objects, calls
 * steps() to run the world, then checks the journal, the recorded contacts or the warnings.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/app/log.hpp"
#include "runtime/physics/body.hpp"
#include "runtime/physics/collider.hpp"
#include "runtime/physics/world.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::physics::test {

using scene::Vector2;
using scene::Vector3;

/// Keeps the log's warning and info lines.
class LogLines : public app::LogSink {
  public:
    // Levels other than Warning all go to infos. The text is copied into a string, so the view
    // need not outlive the call.
    void write(app::LogLevel level, std::string_view message) override {
        (level == app::LogLevel::Warning ? warnings : infos).emplace_back(message);
    }
    std::vector<std::string> warnings, infos;
};

/// Writes each contact, trigger and pointer-down hook of its object into a
/// shared journal, and runs an optional action on each.
class Recorder : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Recorder, scene::Behaviour)

    std::vector<std::string>* journal = nullptr;
    std::vector<scene::Contact> contacts;
    std::function<void(Recorder&, const scene::Contact&)> action;

    // Stores a copy of the contact, then writes a line such as "Gate trigger+ Mover 0". The action
    // runs last, so it finds its own contact already stored. If the other object no longer exists,
    // its name reads "(gone)".
    void note(const char* what, const scene::Contact& c) {
        contacts.push_back(c);
        if (journal) {
            scene::SceneObject* other = c.other.get();
            journal->push_back(objectName() + " " + what + " " +
                               (other ? other->name() : "(gone)") + " " +
                               std::to_string(c.pointCount));
        }
        if (action)
            action(*this, c);
    }
    void onContactEnter(const scene::Contact& c) override { note("contact+", c); }
    void onContactExit(const scene::Contact& c) override { note("contact-", c); }
    void onTriggerEnter(const scene::Contact& c) override { note("trigger+", c); }
    void onTriggerExit(const scene::Contact& c) override { note("trigger-", c); }
    // Leaves only a journal line: with no contact to pass on, contacts and action stay untouched.
    void onPointerDown() override {
        if (journal)
            journal->push_back(objectName() + " pointer");
    }
};

/// A fresh scene and world for each test, contacts delivered at once.
class PhysicsTest : public ::testing::Test {
  public:
    void SetUp() override {
        scene = &scene::Scene::resetCurrent();
        world = std::make_unique<World>();
        journal.clear();
        log = std::make_shared<LogLines>();
        app::Log::addSink(log);
    }
    void TearDown() override {
        // Removal needs the same pointer that SetUp added, so a test must not replace log.
        app::Log::removeSink(log);
        world.reset();
        // Recorders point at this fixture's journal, so their scene is replaced while the fixture
        // still exists.
        scene::Scene::resetCurrent();
    }

    scene::SceneObject& object(const std::string& name, Vector3 position,
                               scene::SceneObject* parent = nullptr) {
        scene::SceneObject& o = scene->createObject(name, parent ? &parent->transform() : nullptr);
        o.transform().setPosition(position);
        return o;
    }
    /// An object with a box collider (and a body of `type` unless null).
    BoxCollider& box(const std::string& name, Vector3 position, Vector2 size,
                     const BodyType* type = nullptr, bool recorded = true) {
        scene::SceneObject& o = object(name, position);
        if (type)
            o.addComponent<Body>()->setBodyType(*type);
        BoxCollider* c = o.addComponent<BoxCollider>();
        c->setSize(size);
        if (recorded)
            o.addComponent<Recorder>()->journal = &journal;
        return *c;
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i)
            world->step();
    }
    // Requires a Body on the collider's object, which box() adds only when given a type.
    Body& bodyOf(const Collider& c) { return *c.sceneObject().getComponent<Body>(); }
    // Requires a Recorder, so not for a box built with recorded set to false.
    Recorder& recorderOf(const Collider& c) { return *c.sceneObject().getComponent<Recorder>(); }
    // Counts whole-line matches, including the trailing point count; each comparison adds 0 or 1.
    size_t count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : journal)
            n += l == line;
        return n;
    }
    // Matches any part of a warning, unlike count().
    bool warned(const std::string& part) const {
        for (const std::string& w : log->warnings) {
            if (w.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    // Named constants have an address, which box() needs: its type is a pointer so that null can
    // mean no body.
    static constexpr BodyType kStatic = BodyType::Static;
    static constexpr BodyType kKinematic = BodyType::Kinematic;
    static constexpr BodyType kDynamic = BodyType::Dynamic;

    scene::Scene* scene = nullptr;
    std::unique_ptr<World> world;
    std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
    std::vector<std::string> journal;
};

}  // namespace pc::physics::test
