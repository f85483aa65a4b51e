#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "framework/base.hpp"
#include "runtime/scene/object.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::content {
class Bundle;
class Template;
}

namespace pc::framework {

/// The ids of every copy idle in a group of pools, so one copy is never
/// idle twice (and so never handed to two callers).
using IdleRegistry = std::unordered_set<uint64_t>;

/// One named pool of copies of an object template. Idle copies are inactive,
/// under `poolRoot` and on a stack (the last returned on top); copies handed
/// out belong to their caller until returned. Main thread only.
class TemplatePool {
  public:
    /// Main thread. Keeps a copy of the template's object node, sets
    /// `poolSize` to `initCount` and makes `initCount` idle copies.
    /// `idle` is shared by the pools of one manager (null: the pool's own).
    TemplatePool(std::string poolName, const content::Template& poolObjectTemplate, int initCount,
                 int maxSize, scene::Transform* pool, std::shared_ptr<IdleRegistry> idle = nullptr);

    /// Main thread. A new copy of the template, active, as a scene root;
    /// nullptr (with a logged error) when the template cannot be copied.
    scene::SceneObject* NewObjectInstance();
    /// Main thread. Deactivates `go`, pushes it and moves it under the root
    /// keeping its local position, rotation and scale. A copy already idle in
    /// this pool group is left alone with a warning.
    void AddObjectToPool(scene::SceneObject* go);
    /// Main thread. The top idle copy, activated; never makes one. Copies
    /// destroyed while idle are skipped. nullptr with a warning when none is idle.
    scene::SceneObject* NextAvailableObject();
    /// Main thread. Like NextAvailableObject, but first makes one copy while
    /// none is idle and `poolSize` < `maxSize`; nullptr (silently) when the
    /// pool is exhausted.
    scene::SceneObject* GetNextAvailableObject();
    /// Main thread. Takes `po` back when `pool` is exactly this pool's name
    /// (as AddObjectToPool); otherwise logs an error and leaves `po` alone.
    void ReturnObjectToPool(std::string_view pool, scene::SceneObject* po);

    const std::string& poolName() const { return m_poolName; }
    int maxSize() const { return m_maxSize; }
    int poolSize() const { return m_poolSize; }
    /// Main thread. Idle copies still alive.
    size_t idleCount() const;

  private:
    scene::SceneObject* popIdle();

    int m_maxSize;
    int m_poolSize;
    std::string m_poolName;
    scene::Handle<scene::Transform> m_poolRoot;
    std::string m_templateName;
    nlohmann::json m_templateNode;
    // Where the copies' asset fields look: the template's own bundle while
    // it stays loaded.
    scene::Handle<content::Bundle> m_bundle;
    std::vector<scene::Handle<scene::SceneObject>> m_availableObjStack;
    std::shared_ptr<IdleRegistry> m_idle;
};

/// Registered as "ObjectPoolManager". Keeps the template pools by name under
/// its root object "ObjectPool", a child of its own object. Main thread only.
class ObjectPoolManager : public Manager {
  public:
    PC_OBJECT_TYPE(ObjectPoolManager, Manager)

    /// Main thread. The root transform, made again when missing.
    scene::Transform* PoolRootObject();
    /// Main thread. A new pool registered under `poolName`, replacing any
    /// pool of that name (whose idle copies stay under the root, unreachable).
    /// The returned pool lives as long as the manager.
    TemplatePool* CreatePool(const std::string& poolName, int initSize, int maxSize,
                             const content::Template& poolTemplate);
    /// Main thread. The pool of that name, or nullptr.
    TemplatePool* GetPool(std::string_view poolName) const;
    /// Main thread. An idle copy of the named pool (never a new one); nullptr
    /// with a logged error (no pool) or warnings (none idle).
    scene::SceneObject* Get(std::string_view poolName);
    /// Main thread. Returns `go` to the named pool; a warning when there is none.
    void Release(std::string_view poolName, scene::SceneObject* go);

  private:
    scene::Handle<scene::Transform> m_PoolRootObject;
    std::map<std::string, std::unique_ptr<TemplatePool>, std::less<>> m_TemplatePools;
    // Pools replaced by name: a script may still hold one, so it lives on.
    std::vector<std::unique_ptr<TemplatePool>> m_replacedPools;
    std::shared_ptr<IdleRegistry> m_idle = std::make_shared<IdleRegistry>();
};

}  // namespace pc::framework
