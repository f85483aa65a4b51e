#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "runtime/scene/object.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::framework {

class ObjectPoolManager;

/// The game manager's pool front for the scripts: load a template by asset
/// address and make a pool of it in one call, then take, test and return
/// copies by pool name. The pool manager is the one the game manager caches
/// at the end of start-up; while that cache is empty it is fetched from the
/// facade, and with no pool manager at all every call acts as for a missing
/// pool. Main thread only.
class GamePools {
  public:
    GamePools() = delete;

    /// A host callback taking the pool name.
    using PoolCallback = std::function<void(const std::string&)>;

    /// Main thread. The manager the front uses (the game manager sets it when
    /// the main phase is announced); null clears it.
    static void setObjectPoolManager(ObjectPoolManager* manager);
    /// Main thread. The cached manager, or the registered one; nullptr when none.
    static ObjectPoolManager* objectPoolManager();

    /// Main thread. Asks the asset service (found as "ResourceManager") for
    /// the template at `resPath` and returns at once. When the load ends the
    /// pool is created (or " is not found." is logged), then `func` and then
    /// `active` are called with `poolName`, each once, also when nothing was
    /// made. Without an asset service, or for an address that does not split,
    /// the same happens inside this call, as for a template not found.
    static void CreateObjPool(const std::string& poolName, const std::string& resPath, int initSize,
                              int maxSize, PoolCallback func = {}, PoolCallback active = {});
    /// Main thread. A copy from the named pool (growing it up to its limit);
    /// nullptr when there is no such pool or it is exhausted.
    static scene::SceneObject* GetPoolObject(std::string_view poolName);
    /// Main thread. Whether a pool of that name exists.
    static bool HasPool(std::string_view poolName);
    /// Main thread. Returns `obj` to the named pool; nothing when there is none.
    static void ReturnObjectToPool(std::string_view poolName, scene::SceneObject* obj);

  private:
    static scene::Handle<scene::Object>& cache();
};

}  // namespace pc::framework
