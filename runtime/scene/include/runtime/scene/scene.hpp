#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/scene/asset_source.hpp"
#include "runtime/scene/component.hpp"
#include "runtime/scene/object.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::scene {

/// Told when a component stops running: its object became inactive in the
/// hierarchy, or it is being destroyed (called before its onDestroy, while it
/// is still reachable). The frame loop uses it to stop routines and timed
/// calls. Main thread; must not destroy the component.
class SceneObserver {
  public:
    virtual ~SceneObserver() = default;
    virtual void componentStopped(Component& component, bool destroyed) = 0;
};

/// Outcome of loading a scene file or instantiating a template.
struct LoadResult {
    bool ok = false;
    /// One line naming the file and the object path; empty when ok.
    std::string error;
    /// The root objects made (for a template: the one root).
    std::vector<SceneObject*> roots;
    explicit operator bool() const { return ok; }
};

// Scene and template files (JSON, UTF-8).
//
// A template is one object node; a scene file is {"objects": [node, ...]}.
// An object node:
//   {
//     "name": "GameManager",          string, required
//     "tag": "Splash",                string, default "" (no tag)
//     "layer": "Default" | 0,          layer name or number 0..31, default 0
//     "active": true,                  default true
//     "position": [x, y, z],           local position, default [0, 0, 0]
//     "rotation": [x, y, z] | [x, y, z, w],
//                                      local rotation: three euler angles in
//                                      degrees (applied about z, then x, then
//                                      y), or a quaternion [x, y, z, w];
//                                      default: no rotation
//     "scale": [x, y, z],              local scale, default [1, 1, 1]
//     "components": [                  in add order
//       {"type": "Main",               registered component type name
//        "enabled": true,              behaviours only, default true
//        "fields": {"speed": 3}}       registered fields, set before onCreate
//     ],
//     "children": [node, ...]          in sibling order
//   }
// Asset fields of components (a sprite, a material, a mesh: one, or a list)
// name "asset" in the file's own bundle or "bundle@asset" in a loaded one,
// through the AssetSource the load is given (or the fallback); one finding
// nothing is an error naming the field and the name.
// Unknown keys are errors, so a misspelt key never passes silently. Any error
// (malformed JSON, a wrong value, an unknown component type or field) gives one
// error line "<file>: object <path>: <what>" and builds nothing.

/// The objects of the running game, their lookups, loading and deferred
/// destruction. One current scene per process (`Scene::current()`); the
/// program has one main thread, the thread that created the scene, and every
/// member is main-thread only (debug builds assert it).
class Scene {
  public:
    Scene();
    /// Destroys every object (destroy hooks run, quit hooks do not).
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    /// The process-wide scene, created on first use.
    static Scene& current();
    /// Tests: destroys the current scene's objects and replaces it with a
    /// fresh one; returns the new scene.
    static Scene& resetCurrent();

    // --- objects ---------------------------------------------------------
    /// Main thread. A new active object with only a Transform, appended to the
    /// roots or to `parent`'s children.
    SceneObject& createObject(std::string name, Transform* parent = nullptr);
    /// Root objects in order, pending ones included.
    std::vector<SceneObject*> roots() const;
    /// Every object in creation order (tests, tools).
    std::vector<SceneObject*> objects() const;

    /// First object active in the hierarchy with this name, not pending
    /// destruction, in hierarchy order. A name holding "/" is a path (findByPath).
    SceneObject* find(std::string_view name) const;
    /// "/a/b": root a, its child b; "a/b": an active object a anywhere with
    /// a child b. The last object must be active in the hierarchy.
    SceneObject* findByPath(std::string_view path) const;
    /// First / every object active in the hierarchy with the tag ("" finds nothing).
    SceneObject* findWithTag(std::string_view tag) const;
    std::vector<SceneObject*> findAllWithTag(std::string_view tag) const;

    /// Main thread. Keeps a root object (and its subtree) across loadScene.
    /// False with a warning for an object that is not a root.
    bool markPersistent(SceneObject& object);

    // --- destruction -----------------------------------------------------
    /// Main thread. Marks the object and everything below it at once (lookups
    /// skip them from now on); the hooks run and memory is freed at the next
    /// processDestroyed(). Destroying a Transform destroys its object.
    void destroy(Object& target);
    /// Main thread. The deferred point: for each destroyed object subtree,
    /// onDisable then onDestroy of every component of every object in it, then
    /// all of them are marked dead and freed. Repeats for objects destroyed by
    /// those hooks.
    void processDestroyed();
    /// Objects or components waiting for processDestroyed.
    bool hasPendingDestruction() const;
    /// Main thread. onQuit of every created component active in the hierarchy.
    void broadcastQuit();
    /// Main thread. Destroys every object, persistent ones included, in
    /// reverse order of creation (hooks run).
    void destroyAll();

    // --- files -----------------------------------------------------------
    /// Main thread. Parses and checks the whole file before anything changes.
    /// On success the non-persistent objects are destroyed (at once, or at the
    /// frame's deferred point when called from inside a hook) and the file's
    /// objects added and created. On failure nothing changes.
    LoadResult loadScene(const std::filesystem::path& file);
    /// The same from text already read; `source` names it in errors.
    LoadResult loadSceneText(std::string_view text, std::string_view source,
                             const AssetSource* assets = nullptr);
    /// Main thread. Copies a template (one object node) under `parent`
    /// (nullptr: a root); its components' onCreate run inside the call.
    /// `assets`: where asset fields look (nullptr: the fallback source).
    LoadResult instantiate(const nlohmann::json& node, Transform* parent, std::string_view source,
                           const AssetSource* assets = nullptr);
    LoadResult instantiateFile(const std::filesystem::path& file, Transform* parent);

    // --- frame driving (the frame loop) ------------------------------------
    /// Starts a frame: components enabled from now on get onFirstFrame only
    /// at the next frame.
    void beginFrame();
    void runFixedStep();
    void runFirstFrame();
    void runFrame();
    void runLateFrame();
    void broadcastFocus(bool focused);
    void broadcastPause(bool paused);
    /// Contact hooks of every live component of `target`.
    void deliverContact(SceneObject& target, ContactKind kind, const Contact& contact);

    /// Main thread. Observers must unregister before they die.
    void addObserver(SceneObserver* observer);
    void removeObserver(SceneObserver* observer);

    /// Calls `fn` behind the hook boundary: an exception is logged with the
    /// component's object name and type and `what` (the hook's name), then
    /// swallowed. Returns false when it threw.
    template <class F>
    bool guarded(Component& component, const char* what, F&& fn) {
        DispatchScope scope(*this);
        try {
            fn();
            return true;
        } catch (const std::exception& e) {
            logHookFailure(component, what, e.what());
        } catch (...) {
            logHookFailure(component, what, "unknown exception");
        }
        return false;
    }
    /// True while a hook or routine step runs (nested calls included).
    bool insideHook() const { return m_dispatchDepth > 0; }
    /// Marks code running on behalf of a component (hooks, routine steps).
    class DispatchScope {
      public:
        explicit DispatchScope(Scene& s) : m_s(s) { ++m_s.m_dispatchDepth; }
        ~DispatchScope() { --m_s.m_dispatchDepth; }
        DispatchScope(const DispatchScope&) = delete;
        DispatchScope& operator=(const DispatchScope&) = delete;

      private:
        Scene& m_s;
    };

    /// The thread that owns the scene.
    std::thread::id ownerThread() const { return m_owner; }
    void assertMainThread() const;

  private:
    friend class SceneObject;
    friend class Transform;
    friend class Behaviour;
    struct Built;
    class Builder;

    void logHookFailure(Component& c, const char* what, const char* message);
    /// One per-frame hook of every started, running component, in add order.
    void runStarted(const char* what, void (Component::*hook)());
    void attachComponent(Component& c);
    void componentActivated(Component& c);
    void componentDeactivated(Component& c);
    void activationChanged(const std::vector<SceneObject*>& changed);
    void createComponent(Component& c);
    void enableComponent(Component& c);
    void disableComponent(Component& c);
    void notifyStopped(Component& c, bool destroyed);
    void destroyNow(const std::vector<SceneObject*>& subtreeRoots);
    void destroyComponentNow(Component& c);
    void freeObjects(const std::vector<SceneObject*>& dead);
    void unlink(SceneObject& o);
    std::vector<Handle<Component>> snapshot() const;
    LoadResult adopt(Built& built, Transform* parent);
    static void computeActive(SceneObject& o, bool parentActive);
    void eachActiveInOrder(const std::function<bool(SceneObject&)>& fn) const;

    std::thread::id m_owner;
    std::vector<std::unique_ptr<SceneObject>> m_objects;  // creation order
    std::vector<SceneObject*> m_roots;
    std::vector<Component*> m_components;  // add order, attached ones
    std::vector<Handle<SceneObject>> m_pendingObjects;
    std::vector<Handle<Component>> m_pendingComponents;
    std::vector<SceneObserver*> m_observers;
    uint64_t m_frameSerial = 0;
    int m_dispatchDepth = 0;
};

}  // namespace pc::scene
