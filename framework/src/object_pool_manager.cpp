/*
 * Keeps idle copies of a template per named pool, hands them out and takes them back for reuse.
 * Each TemplatePool holds its idle copies on a stack, switched off, and does not track the ones in
 * use. The pools of one manager share an IdleRegistry of object ids, so an object idle in one of
 * them can't be added to another. ObjectPoolManager finds pools by name; its Get does not make a
 * pool grow, which is left to GetNextAvailableObject.
 */
#include "framework/object_pool_manager.hpp"

#include "runtime/app/log.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/content/template_assets.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::framework {

using app::Log;
using scene::SceneObject;
using scene::Transform;

TemplatePool::TemplatePool(std::string poolName, const content::Template& poolObjectTemplate,
                           int initCount, int maxSize, Transform* pool,
                           std::shared_ptr<IdleRegistry> idle)
    : m_maxSize(maxSize),
      m_poolSize(initCount),
      m_poolName(std::move(poolName)),
      m_poolRoot(pool),
      m_templateName(poolObjectTemplate.name()),
      // A copy of the node keeps the pool working after its bundle is unloaded.
      m_templateNode(poolObjectTemplate.node()),
      m_bundle(poolObjectTemplate.bundle()),
      m_idle(idle ? std::move(idle) : std::make_shared<IdleRegistry>()) {
    // A failed copy comes back as null and is skipped, while m_poolSize still counts it.
    for (int i = 0; i < initCount; ++i)
        AddObjectToPool(NewObjectInstance());
}

SceneObject* TemplatePool::NewObjectInstance() {
    content::TemplateAssets assets(m_bundle.get());
    scene::LoadResult made =
        scene::Scene::current().instantiate(m_templateNode, nullptr, m_templateName, &assets);
    if (!made || made.roots.empty()) {
        Log::error("TemplatePool {}: cannot copy template {}: {}", m_poolName, m_templateName,
                   made.error);
        return nullptr;
    }
    return made.roots.front();
}

void TemplatePool::AddObjectToPool(SceneObject* go) {
    if (!go || !go->alive())
        return;
    // If an object is released twice, the second call stops here. Without this the stack would
    // hold it twice and two takers would get the same object.
    if (m_idle->contains(go->id())) {
        Log::warning("TemplatePool {}: {} is already idle in a pool; ignored", m_poolName,
                     go->name());
        return;
    }
    go->setActive(false);
    m_availableObjStack.emplace_back(go);
    m_idle->insert(go->id());
    if (Transform* root = m_poolRoot.get())
        go->transform().setParent(root, false);
}

SceneObject* TemplatePool::popIdle() {
    while (!m_availableObjStack.empty()) {
        scene::Handle<SceneObject> top = m_availableObjStack.back();
        m_availableObjStack.pop_back();
        SceneObject* go = top.get();
        if (!go || !go->alive())
            continue;  // destroyed while idle: its id may be stale, never reused
        // The id must leave the registry here, or the object's next return would be refused as
        // already idle.
        m_idle->erase(go->id());
        go->setActive(true);
        return go;
    }
    return nullptr;
}

size_t TemplatePool::idleCount() const {
    size_t n = 0;
    for (const auto& h : m_availableObjStack) {
        if (SceneObject* go = h.get(); go && go->alive())
            ++n;
    }
    return n;
}

SceneObject* TemplatePool::NextAvailableObject() {
    SceneObject* go = popIdle();
    if (!go)
        Log::warning("No object available & cannot grow pool: {}", m_poolName);
    return go;
}

SceneObject* TemplatePool::GetNextAvailableObject() {
    // Taking first spares a count of the whole stack on every take.
    SceneObject* go = popIdle();
    // With initCount 2 and maxSize 3, the third take without a return makes one copy and raises
    // m_poolSize to 3; a fourth gets null. Returning objects doesn't lower the count.
    if (!go && m_poolSize < m_maxSize) {
        AddObjectToPool(NewObjectInstance());
        ++m_poolSize;
        go = popIdle();
    }
    return go;
}

void TemplatePool::ReturnObjectToPool(std::string_view pool, SceneObject* po) {
    if (pool != m_poolName) {
        Log::error("Trying to add object to incorrect pool {} ", m_poolName);
        return;
    }
    AddObjectToPool(po);
}

Transform* ObjectPoolManager::PoolRootObject() {
    Transform* root = m_PoolRootObject.get();
    // Made on first use and again if the root was destroyed; pools created earlier keep the handle
    // they were given.
    if (!root || !root->sceneObject().alive()) {
        SceneObject& made = scene().createObject("ObjectPool", &transform());
        made.transform().setLocalScale(scene::Vector3::one());
        made.transform().setLocalPosition(scene::Vector3{});
        root = &made.transform();
        m_PoolRootObject = root;
    }
    return root;
}

TemplatePool* ObjectPoolManager::CreatePool(const std::string& poolName, int initSize, int maxSize,
                                            const content::Template& poolTemplate) {
    auto pool = std::make_unique<TemplatePool>(poolName, poolTemplate, initSize, maxSize,
                                               PoolRootObject(), m_idle);
    TemplatePool* raw = pool.get();
    auto it = m_TemplatePools.find(poolName);
    if (it != m_TemplatePools.end()) {
        // The replaced pool is kept, not deleted, because callers may still hold the raw pointer
        // that CreatePool or GetPool gave them.
        m_replacedPools.push_back(std::move(it->second));
        it->second = std::move(pool);
    } else {
        m_TemplatePools.emplace(poolName, std::move(pool));
    }
    return raw;
}

TemplatePool* ObjectPoolManager::GetPool(std::string_view poolName) const {
    auto it = m_TemplatePools.find(poolName);
    return it == m_TemplatePools.end() ? nullptr : it->second.get();
}

SceneObject* ObjectPoolManager::Get(std::string_view poolName) {
    TemplatePool* pool = GetPool(poolName);
    if (!pool) {
        Log::error("Invalid pool name specified: {}", poolName);
        return nullptr;
    }
    SceneObject* go = pool->NextAvailableObject();
    // By now the pool has logged its own warning, so an empty pool leaves two lines in the log.
    if (!go)
        Log::warning("No object available in pool. Consider setting fixedSize to false.: {}",
                     poolName);
    return go;
}

void ObjectPoolManager::Release(std::string_view poolName, SceneObject* go) {
    // The lookup is by name, so an object taken from a pool replaced since then joins the new one.
    TemplatePool* pool = GetPool(poolName);
    if (!pool) {
        Log::warning("No pool available with name: {}", poolName);
        return;
    }
    pool->ReturnObjectToPool(poolName, go);
}

}  // namespace pc::framework
