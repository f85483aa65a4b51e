#include "resources/resource_manager.hpp"

#include "resources/asset_address.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/loop/frame_loop.hpp"

#include <exception>
#include <memory>
#include <utility>

namespace pc::resources {

using app::Log;
using content::Asset;
using content::Bundle;

namespace {

// How often a load waiting for a dependency that another routine is loading
// looks again.
constexpr double kDependencyPollSeconds = 1.5;

// The outcome of one asynchronous content request, filled on the main thread
// at the drain point and read by the routine at its next poll. Shared, so a
// routine stopped meanwhile leaves nothing dangling.
template <class T>
struct Pending {
    bool done = false;
    T value{};
};

template <class T>
loop::WaitUntil finished(const std::shared_ptr<Pending<T>>& p) {
    return loop::WaitUntil{[p] { return p->done; }};
}

}  // namespace

ResourceManager::ResourceManager() = default;
ResourceManager::~ResourceManager() = default;

void ResourceManager::Initialize(std::string_view manifestName, std::function<void()> initOK) {
    auto done = [this, initOK = std::move(initOK)](Bundle*, const AssetList& objects,
                                                   const std::string&) {
        if (!objects.empty()) {
            if (auto* manifest = scene::objectCast<content::BundleManifest>(objects.front())) {
                m_AssetBundleManifest = manifest;
                m_AllManifest = manifest->allBundles();
                m_manifestData = manifest->data();
            }
        }
        if (initOK)
            initOK();
    };
    LoadAsset(content::BundleManifest::staticType(), manifestName,
              {std::string(content::BundleManifest::kAssetName)}, std::string(), std::move(done));
}

std::optional<std::string> ResourceManager::GetRealAssetPath(std::string_view abName) const {
    return completeBundleName(abName, m_AllManifest ? &*m_AllManifest : nullptr);
}

void ResourceManager::LoadAsset(const scene::TypeInfo& type, std::string_view abName,
                                std::vector<std::string> assetNames, std::string assetUrl,
                                AssetCallback action, ScriptAssetCallback func,
                                bool loadSubAssets) {
    LoadAssetRequest request{loadSubAssets,         &type,
                             std::move(assetNames), std::move(func),
                             std::move(action),     std::move(assetUrl)};
    std::optional<std::string> key = GetRealAssetPath(abName);
    if (!key) {
        // Logged by GetRealAssetPath; the caller still hears of it.
        failRequest(request, abName);
        return;
    }
    const bool web = isWebAddress(*key);
    if (web) {
        // Queued under the key; the loading routine fetches the address. The
        // key never names a file (the download cache hashes its keys).
        WebBundleName name = ParseBundleName(*key);
        *key = name.key;
        m_webBundles.insert_or_assign(name.key, std::move(name));
    } else if (!m_LoadRequests.count(*key)) {
        // A local request for a key a web name used before loads the local file.
        m_webBundles.erase(*key);
    }
    if (*key != kManifestBundleName && !web) {
        if (Status safe = checkBundleName(*key); !safe) {
            Log::error("LoadAsset: {}", safe.error());
            failRequest(request, *key);
            return;
        }
    }
    if (auto it = m_LoadRequests.find(*key); it != m_LoadRequests.end()) {
        // The running routine of this bundle serves it.
        it->second.push_back(std::move(request));
        return;
    }
    m_LoadRequests[*key].push_back(std::move(request));
    startLoading(*key);
}

void ResourceManager::startLoading(const std::string& key) {
    if (!loop::FrameLoop::current() || !isActiveAndEnabled()) {
        // Without a running frame nothing would ever serve the queue entry.
        Log::error("LoadAsset {}: the asset service is not running", key);
        auto it = m_LoadRequests.find(key);
        RequestList requests = std::move(it->second);
        m_LoadRequests.erase(it);
        failRequests(std::move(requests), key);
        return;
    }
    loop::startRoutine(*this, onLoadAsset(key));
}

loop::Routine ResourceManager::onLoadAsset(std::string key) {
    const scene::TypeInfo* type = m_LoadRequests[key].front().assetType;
    if (!GetLoadedAssetBundle(key)) {
        co_await onLoadAssetBundle(key, type);
        if (!GetLoadedAssetBundle(key)) {
            RequestList requests;
            if (auto it = m_LoadRequests.find(key); it != m_LoadRequests.end()) {
                requests = std::move(it->second);
                m_LoadRequests.erase(it);
            }
            Log::error("OnLoadAsset--->>>{}", key);
            failRequests(std::move(requests), key);
            co_return;
        }
    }
    // Requests added while serving are served too: the size is read again
    // after each one.
    for (size_t i = 0;; ++i) {
        auto entry = m_LoadRequests.find(key);
        if (entry == m_LoadRequests.end() || i >= entry->second.size())
            break;
        LoadAssetRequest request = std::move(entry->second[i]);
        scene::Handle<Bundle> bundle;
        if (AssetBundleInfo* info = GetLoadedAssetBundle(key))
            bundle = info->m_AssetBundle;
        std::vector<scene::Handle<Asset>> got;
        for (const std::string& name : request.assetNames) {
            Bundle* b = bundle.get();
            if (!b) {
                // Unloaded under us (every bundle of the process was unloaded).
                if (!request.loadSubAssets)
                    got.emplace_back();
                continue;
            }
            if (request.loadSubAssets) {
                auto p = std::make_shared<Pending<std::vector<scene::Handle<Asset>>>>();
                m_loader.loadAllAssets(*b, *request.assetType, [p](std::vector<Asset*> all) {
                    for (Asset* a : all)
                        p->value.emplace_back(a);
                    p->done = true;
                });
                co_await finished(p);
                got.insert(got.end(), p->value.begin(), p->value.end());
            } else {
                auto p = std::make_shared<Pending<scene::Handle<Asset>>>();
                m_loader.loadAsset(*b, name, *request.assetType, [p](Asset* a) {
                    p->value = a;
                    p->done = true;
                });
                co_await finished(p);
                got.push_back(p->value);
            }
        }
        AssetList objects;
        objects.reserve(got.size());
        for (const auto& h : got)
            objects.push_back(h.get());
        // The count rises after the callbacks, so a bundle released inside
        // its own callback stays loaded (its queue entry still exists).
        callBack(request, bundle.get(), objects, key);
        if (auto it = m_LoadedAssetBundles.find(key); it != m_LoadedAssetBundles.end())
            ++it->second.m_ReferencedCount;
    }
    m_LoadRequests.erase(key);
}

loop::Routine ResourceManager::onLoadAssetBundle(std::string key, const scene::TypeInfo* type) {
    // The manifest bundle is loaded before any manifest exists.
    if (type != &content::BundleManifest::staticType()) {
        if (auto stale = m_Dependencies.find(key); stale != m_Dependencies.end()) {
            // A record left from an earlier load whose release never reached
            // it (it was released as another bundle's dependency, or a
            // dependency was unloaded under it): give back the references it
            // still holds before taking new ones, so none leaks.
            const DependencyRecord old = std::move(stale->second);
            m_Dependencies.erase(stale);
            releaseRecord(old, false);
        }
        const std::vector<std::string> deps = manifestDependencies(key);
        if (!deps.empty()) {
            m_Dependencies[key].names = deps;
            for (const std::string& dep : deps) {
                bool fresh = false;
                if (!loadedLive(dep)) {
                    if (m_LoadRequests.count(dep)) {
                        // Another routine is loading it: wait for it, and end
                        // the wait as a failure when that load ends without it.
                        while (!loadedLive(dep) && m_LoadRequests.count(dep))
                            co_await loop::WaitSeconds{kDependencyPollSeconds};
                    } else {
                        m_LoadRequests[dep];
                        co_await onLoadAssetBundle(dep, type);
                        RequestList joined;
                        if (auto it = m_LoadRequests.find(dep); it != m_LoadRequests.end()) {
                            joined = std::move(it->second);
                            m_LoadRequests.erase(it);
                        }
                        if (!joined.empty()) {
                            // Requests made while it loaded only as a
                            // dependency: nothing serves this entry, so they end here.
                            Log::error(
                                "OnLoadAsset--->>>{}: requests made while it loaded as a "
                                "dependency of {} were not served",
                                dep, key);
                            failRequests(std::move(joined), dep);
                        }
                        fresh = true;  // loaded for this bundle: its count stays 0
                    }
                }
                auto rec = m_Dependencies.find(key);
                if (!loadedLive(dep) || rec == m_Dependencies.end()) {
                    Log::error("OnLoadAssetBundle {}: dependency {} did not load", key, dep);
                    if (rec != m_Dependencies.end()) {
                        const DependencyRecord partial = std::move(rec->second);
                        m_Dependencies.erase(rec);
                        releaseRecord(partial, false);
                    }
                    co_return;
                }
                AssetBundleInfo& info = m_LoadedAssetBundles.find(dep)->second;
                if (!fresh)
                    ++info.m_ReferencedCount;
                rec->second.taken.push_back(info.m_AssetBundle);
            }
        }
    }
    if (loadedLive(key))
        co_return;  // still open (its record was only incomplete)
    auto p = std::make_shared<Pending<scene::Handle<Bundle>>>();
    if (auto web = m_webBundles.find(key); web != m_webBundles.end()) {
        fetchWebBundle(web->second, type == &content::BundleManifest::staticType(), [p](Bundle* b) {
            p->value = b;
            p->done = true;
        });
    } else {
        m_loader.openBundle(key, locations(), false, [p](Bundle* b) {
            p->value = b;
            p->done = true;
        });
    }
    co_await finished(p);
    if (Bundle* b = p->value.get()) {
        m_LoadedAssetBundles.insert_or_assign(key, AssetBundleInfo(b));
    }
}

AssetBundleInfo* ResourceManager::GetLoadedAssetBundle(std::string_view abName) {
    auto it = m_LoadedAssetBundles.find(abName);
    if (it == m_LoadedAssetBundles.end() || it->second.m_AssetBundle.missing())
        return nullptr;
    if (auto rec = m_Dependencies.find(abName); rec != m_Dependencies.end()) {
        for (const std::string& dep : rec->second.names) {
            if (!loadedLive(dep))
                return nullptr;
        }
    }
    return &it->second;
}

bool ResourceManager::loadedLive(std::string_view name) const {
    auto it = m_LoadedAssetBundles.find(name);
    return it != m_LoadedAssetBundles.end() && !it->second.m_AssetBundle.missing();
}

void ResourceManager::UnloadAssetBundle(std::string_view abName, bool isThorough) {
    const std::optional<std::string> name = GetRealAssetPath(abName);
    if (!name)
        return;
    releaseOne(*name, isThorough);
    if (auto rec = m_Dependencies.find(*name); rec != m_Dependencies.end()) {
        const DependencyRecord record = std::move(rec->second);
        m_Dependencies.erase(rec);
        releaseRecord(record, isThorough);
    }
}

void ResourceManager::releaseOne(const std::string& name, bool isThorough,
                                 const scene::Handle<Bundle>* expected) {
    AssetBundleInfo* info = nullptr;
    if (!expected) {
        info = GetLoadedAssetBundle(name);
    } else if (auto it = m_LoadedAssetBundles.find(name); it != m_LoadedAssetBundles.end()) {
        // A recorded dependency is released even when one of its own
        // dependencies went first (the record lists them in load order, so
        // that is the usual case); a later opening of it, which this
        // reference never counted, is left alone.
        if (it->second.m_AssetBundle.sameTarget(*expected) && !it->second.m_AssetBundle.missing())
            info = &it->second;
    }
    if (!info)
        return;
    --info->m_ReferencedCount;
    if (info->m_ReferencedCount > 0 || m_LoadRequests.count(name))
        return;
    Bundle* bundle = info->m_AssetBundle.get();
    m_LoadedAssetBundles.erase(name);
    bundle->unload(isThorough);
    Log::info("{} has been unloaded successfully", name);
}

void ResourceManager::releaseRecord(const DependencyRecord& record, bool isThorough) {
    for (size_t i = 0; i < record.names.size() && i < record.taken.size(); ++i)
        releaseOne(record.names[i], isThorough, &record.taken[i]);
}

void ResourceManager::forgetLoadedBundles() {
    m_LoadedAssetBundles.clear();
    m_Dependencies.clear();
}

std::vector<std::string> ResourceManager::dependencyRecord(std::string_view abName) const {
    auto it = m_Dependencies.find(abName);
    return it == m_Dependencies.end() ? std::vector<std::string>{} : it->second.names;
}

bool ResourceManager::hasQueueEntry(std::string_view abName) const {
    return m_LoadRequests.find(abName) != m_LoadRequests.end();
}

std::vector<std::string> ResourceManager::manifestDependencies(std::string_view key) const {
    if (!m_manifestData)
        return {};
    const content::ManifestEntry* entry = m_manifestData->find(key);
    return entry ? entry->allDependencies : std::vector<std::string>{};
}

content::BundleLocations ResourceManager::locations() const {
    const UtilContext c = Util::context();
    const BundleLocator where(c.dataPath, c.packagePath / kAssetDir);
    if (c.contentPublicKey.empty())
        return where.locations(std::nullopt);
    std::string why;
    std::optional<content::PublicKey> key = content::PublicKey::fromBase64(c.contentPublicKey, why);
    if (!key) {
        // A key is configured but unusable: trust only the package rather than
        // run downloaded content unchecked.
        Log::error("the content public key is unusable ({}); reading package bundles only", why);
        content::BundleLocations pkg = where.locations(std::nullopt);
        pkg.persistent.clear();
        return pkg;
    }
    return where.locations(std::move(key));
}

void ResourceManager::failRequests(RequestList requests, std::string_view key) {
    for (LoadAssetRequest& r : requests)
        failRequest(r, key);
}

void ResourceManager::failRequest(LoadAssetRequest& request, std::string_view key) {
    request.url.clear();
    callBack(request, nullptr, {}, key);
}

void ResourceManager::callBack(LoadAssetRequest& request, Bundle* bundle, const AssetList& objects,
                               std::string_view key) {
    // A throwing callback must not end the routine: the requests after it
    // would never be answered.
    if (AssetCallback f = std::exchange(request.sharpFunc, nullptr)) {
        try {
            f(bundle, objects, request.url);
        } catch (const std::exception& e) {
            Log::error("LoadAsset {}: callback failed: {}", key, e.what());
        } catch (...) {
            Log::error("LoadAsset {}: callback failed", key);
        }
    }
    if (ScriptAssetCallback f = std::exchange(request.luaFunc, nullptr)) {
        try {
            f(bundle, objects);
        } catch (const std::exception& e) {
            Log::error("LoadAsset {}: script callback failed: {}", key, e.what());
        } catch (...) {
            Log::error("LoadAsset {}: script callback failed", key);
        }
    }
}

Status ResourceManager::LoadTemplate(std::string_view uri,
                                     std::function<void(content::Template*)> func) {
    std::string bundle;
    std::string asset;
    if (Status split = Util::ParseBundleAssetURI(uri, bundle, asset); !split)
        return split;
    LoadTemplate(bundle, asset,
                 [func = std::move(func)](Bundle*, const AssetList& objects, const std::string&) {
                     content::Template* t =
                         objects.empty() ? nullptr
                                         : scene::objectCast<content::Template>(objects.front());
                     if (func)
                         func(t);
                 });
    return Status();
}

void ResourceManager::LoadTemplate(std::string_view abName, std::string_view assetName,
                                   AssetCallback func) {
    LoadAsset<content::Template>(abName, {std::string(assetName)}, std::string(), std::move(func));
}

void ResourceManager::LoadTemplate(std::string_view abName, std::vector<std::string> assetNames,
                                   AssetCallback func) {
    LoadAsset<content::Template>(abName, std::move(assetNames), std::string(), std::move(func));
}

void ResourceManager::LoadTemplate(std::string_view abName, std::vector<std::string> assetNames,
                                   ScriptAssetCallback func) {
    LoadAsset<content::Template>(abName, std::move(assetNames), std::string(), {}, std::move(func));
}

Status ResourceManager::LoadMaterial(std::string_view uri, content::Material& mat,
                                     std::function<void(content::Material*)> func) {
    const std::string key(uri);
    if (auto it = m_matDic.find(key); it != m_matDic.end() && it->second) {
        if (func)
            func(it->second.get());
        return Status();
    }
    std::string bundleName;
    std::string assetName;
    std::string subAssetName;
    if (Status split = Util::ParseBundleAssetURI(uri, bundleName, assetName, subAssetName); !split)
        return split;
    scene::Handle<content::Material> source(mat);
    auto done = [this, key, bundleName, assetName, source, func = std::move(func)](
                    Bundle* bundle, const AssetList& objects, const std::string&) {
        content::Material* made = nullptr;
        if (auto it = m_matDic.find(key); it != m_matDic.end() && it->second) {
            made = it->second.get();  // another request made it meanwhile
        } else if (!bundle) {
            // The bundle did not load: nothing to make, nothing to cache.
        } else if (const content::Material* from = source.get()) {
            content::Texture* picked = nullptr;
            if (objects.size() == 1) {
                picked = scene::objectCast<content::Texture>(objects.front());
            } else {
                for (Asset* a : objects) {
                    if (a && toLowerAscii(a->name()) == assetName) {
                        if (&a->type() == &content::Texture::staticType())
                            picked = static_cast<content::Texture*>(a);
                        break;
                    }
                }
            }
            made = content::AssetStore::add(from->clone(from->name()));
            made->setMainTexture(picked);
            m_matDic.insert_or_assign(key, scene::Handle<content::Material>(made));
        } else {
            Log::error("LoadMaterial {}: the source material was destroyed meanwhile", key);
        }
        if (func)
            func(made);
        // The texture lives on in the material; the bundle may go.
        if (bundle)
            UnloadAssetBundle(bundleName, false);
    };
    LoadAsset<content::Texture>(bundleName, {assetName}, key, std::move(done), {}, true);
    return Status();
}

}  // namespace pc::resources
