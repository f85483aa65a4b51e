/*
 * Lets callers create and use named object pools without holding the pool manager. Creation first
 * loads a template through the resource manager, and the pool is made in the load callback; taking
 * and returning objects go straight to the pool. The manager is cached in a handle and looked up
 * again through the facade when the cached one is gone.
 */
#include "framework/game_pools.hpp"

#include "framework/facade.hpp"
#include "framework/manager_name.hpp"
#include "framework/object_pool_manager.hpp"
#include "framework/template_source.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset.hpp"

namespace pc::framework {

using app::Log;

scene::Handle<scene::Object>& GamePools::cache() {
    static scene::Handle<scene::Object> held;
    return held;
}

void GamePools::setObjectPoolManager(ObjectPoolManager* manager) {
    cache() = manager;
}

ObjectPoolManager* GamePools::objectPoolManager() {
    // The downcast is valid because both places that fill the cache store an ObjectPoolManager.
    if (scene::Object* held = cache().get(); held && held->alive())
        return static_cast<ObjectPoolManager*>(held);
    ObjectPoolManager* found =
        AppFacade::Instance().GetManager<ObjectPoolManager>(ManagerName::ObjectPool);
    cache() = found;
    return found;
}

namespace {

// Null when no resource manager is registered or when it does not implement ITemplateSource.
ITemplateSource* templateSource() {
    auto* service = AppFacade::Instance().GetManager<scene::Object>(ManagerName::Resource);
    return dynamic_cast<ITemplateSource*>(service);
}

}  // namespace

void GamePools::CreateObjPool(const std::string& poolName, const std::string& resPath, int initSize,
                              int maxSize, PoolCallback func, PoolCallback active) {
    // Everything is captured by value because the load may end after CreateObjPool has returned.
    // The pool is made before func and then active are called, so either can take objects from it
    // at once.
    auto loaded = [poolName, resPath, initSize, maxSize, func, active](content::Template* tpl) {
        if (tpl) {
            if (ObjectPoolManager* manager = objectPoolManager())
                manager->CreatePool(poolName, initSize, maxSize, *tpl);
            else
                Log::error("CreateObjPool: no ObjectPoolManager to make pool {}", poolName);
        } else {
            Log::warning("{} is not found.", resPath);
        }
        // The callers learn that the attempt ended, not that it worked (HasPool tells).
        if (func)
            func(poolName);
        if (active)
            active(poolName);
    };
    ITemplateSource* source = templateSource();
    if (!source) {
        Log::error("CreateObjPool: no asset service to load {}", resPath);
        loaded(nullptr);
        return;
    }
    // A false result means the load was not accepted, so the callbacks are run from here to keep
    // the caller from waiting.
    if (!source->loadObjectTemplate(resPath, loaded)) {
        Log::error("CreateObjPool: the address {} does not name a bundle and an asset", resPath);
        loaded(nullptr);
    }
}

// Lets the pool grow up to its maximum. Null means no manager, no such pool, or a pool with
// nothing left to give.
scene::SceneObject* GamePools::GetPoolObject(std::string_view poolName) {
    ObjectPoolManager* manager = objectPoolManager();
    TemplatePool* pool = manager ? manager->GetPool(poolName) : nullptr;
    return pool ? pool->GetNextAvailableObject() : nullptr;
}

bool GamePools::HasPool(std::string_view poolName) {
    ObjectPoolManager* manager = objectPoolManager();
    return manager && manager->GetPool(poolName) != nullptr;
}

void GamePools::ReturnObjectToPool(std::string_view poolName, scene::SceneObject* obj) {
    ObjectPoolManager* manager = objectPoolManager();
    if (TemplatePool* pool = manager ? manager->GetPool(poolName) : nullptr)
        pool->ReturnObjectToPool(poolName, obj);
}

}  // namespace pc::framework
