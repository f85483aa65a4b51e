#pragma once

#include "framework/base.hpp"
#include "framework/template_source.hpp"
#include "resources/result.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_locations.hpp"
#include "runtime/content/bundle_manifest.hpp"
#include "runtime/content/content_loader.hpp"
#include "runtime/loop/routine.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::resources {

/// One bundle loaded by the asset service and the references it has handed out.
class AssetBundleInfo {
  public:
    explicit AssetBundleInfo(content::Bundle* bundle) : m_AssetBundle(bundle) {}

    /// The bundle; reads as missing once something unloaded it.
    scene::Handle<content::Bundle> m_AssetBundle;
    /// Requests served plus loads of other bundles that found it; 0 when just loaded.
    int m_ReferencedCount = 0;
};

/// The objects one request gets: one entry per asset name (nullptr where the
/// bundle holds no such asset), or every asset of the kind for sub-asset
/// requests. Valid during the callback; hold handles to keep them.
using AssetList = std::vector<content::Asset*>;
/// Host callback: (bundle, objects, the request's url). The bundle is nullptr
/// when the load failed.
using AssetCallback = std::function<void(content::Bundle*, const AssetList&, const std::string&)>;
/// Script-side callback: (bundle, objects). The script host wraps a script
/// function in one of these; the service calls it once and drops it.
using ScriptAssetCallback = std::function<void(content::Bundle*, const AssetList&)>;

/// The asset service: loads bundles by manifest name, their dependencies
/// first, serves any number of requests per bundle from one loading routine,
/// counts references per bundle and unloads a bundle and its dependencies
/// when released. Registered as "ResourceManager". Every member is main-thread
/// only; callbacks run on the main thread inside a frame (or inside the call
/// for the failures documented below), and they may call back into the service.
class ResourceManager : public framework::Manager, public framework::ITemplateSource {
  public:
    PC_OBJECT_TYPE(ResourceManager, framework::Manager)

    /// One queued request for assets of a bundle.
    struct LoadAssetRequest {
        bool loadSubAssets = false;
        const scene::TypeInfo* assetType = nullptr;
        std::vector<std::string> assetNames;
        ScriptAssetCallback luaFunc;
        AssetCallback sharpFunc;
        std::string url;
    };

    ResourceManager();
    ~ResourceManager() override;

    /// Main thread. Loads asset "AssetBundleManifest" of `manifestName`, keeps
    /// the manifest and its bundle names, then calls `initOK` (also when the
    /// load failed). The manifest bundle keeps this request's reference.
    void Initialize(std::string_view manifestName, std::function<void()> initOK);

    /// Main thread. Queues a request for assets of `type` from bundle `abName`
    /// (completed against the manifest). Served in a later frame, or starting
    /// inside this call when the bundle is loaded already. A name that cannot
    /// be completed, an unsafe name or a web name calls both callbacks with
    /// nothing inside this call, after a logged error.
    void LoadAsset(const scene::TypeInfo& type, std::string_view abName,
                   std::vector<std::string> assetNames, std::string assetUrl,
                   AssetCallback action = {}, ScriptAssetCallback func = {},
                   bool loadSubAssets = false);
    template <class T>
    void LoadAsset(std::string_view abName, std::vector<std::string> assetNames,
                   std::string assetUrl, AssetCallback action = {}, ScriptAssetCallback func = {},
                   bool loadSubAssets = false) {
        LoadAsset(T::staticType(), abName, std::move(assetNames), std::move(assetUrl),
                  std::move(action), std::move(func), loadSubAssets);
    }

    /// Main thread. Splits `uri` (bundle@asset, a sub-asset part is dropped)
    /// and calls `func` with the first object when it is a template, else
    /// nullptr. An address that does not split is an error and nothing is queued.
    Status LoadTemplate(std::string_view uri, std::function<void(content::Template*)> func);
    /// The frame's view of LoadTemplate(uri, func): false when the address does not split.
    bool loadObjectTemplate(std::string_view resPath,
                            std::function<void(content::Template*)> done) override {
        return static_cast<bool>(LoadTemplate(resPath, std::move(done)));
    }
    /// Main thread. LoadAsset of templates for one name, with an empty url.
    void LoadTemplate(std::string_view abName, std::string_view assetName, AssetCallback func);
    /// Main thread. The same for several names.
    void LoadTemplate(std::string_view abName, std::vector<std::string> assetNames,
                      AssetCallback func);
    /// Main thread. The same with a script-side callback.
    void LoadTemplate(std::string_view abName, std::vector<std::string> assetNames,
                      ScriptAssetCallback func);

    /// Main thread. A copy of `mat` whose main texture is the texture at `uri`
    /// (bundle@asset$sub), made once per `uri` and kept for the process: a
    /// cached one is handed back inside this call. The bundle is released
    /// again once the copy exists. A failed load calls `func` with nullptr and
    /// caches nothing. An address that does not split is an error, no callback.
    Status LoadMaterial(std::string_view uri, content::Material& mat,
                        std::function<void(content::Material*)> func);

    /// Main thread. Releases one reference of the bundle and, on the first
    /// release after it loaded, of the dependencies it recorded; a bundle at 0
    /// or less with no queued requests is unloaded (`isThorough`: the objects
    /// taken from it are destroyed too).
    void UnloadAssetBundle(std::string_view abName, bool isThorough = false);

    /// Main thread. Forgets every loaded-bundle and dependency record without
    /// unloading anything: for the script host, which unloads every bundle of
    /// the process itself. A later load opens the bundle again.
    void forgetLoadedBundles();

    /// Main thread. Every bundle name of the loaded manifest in listed order;
    /// empty before Initialize has loaded it. Kept when the bundles are unloaded.
    std::vector<std::string> manifestBundleNames() const {
        return m_AllManifest ? *m_AllManifest : std::vector<std::string>{};
    }

    /// Main thread. The loaded manifest, or nullptr before Initialize has loaded it.
    content::BundleManifest* assetBundleManifest() const { return m_AssetBundleManifest.get(); }

    /// Main thread. The bundle's record when it and every bundle its dependency
    /// record names are loaded; else nullptr. The pointer lives until the next
    /// load or release.
    AssetBundleInfo* GetLoadedAssetBundle(std::string_view abName);

    /// Main thread. The full manifest name of `abName` ("StreamingAssets"
    /// stays; a name with "/" is lower-cased; a short name is looked up in the
    /// manifest, which before Initialize finds nothing). Logs
    /// "GetRealAssetPath Error:>>" + name when not found.
    std::optional<std::string> GetRealAssetPath(std::string_view abName) const;

    /// Main thread. The dependency record of a bundle (empty when none).
    std::vector<std::string> dependencyRecord(std::string_view abName) const;
    /// Main thread. Whether a queue entry exists for the bundle.
    bool hasQueueEntry(std::string_view abName) const;

  private:
    using RequestList = std::vector<LoadAssetRequest>;
    struct DependencyRecord;

    loop::Routine onLoadAsset(std::string key);
    loop::Routine onLoadAssetBundle(std::string key, const scene::TypeInfo* type);
    void startLoading(const std::string& key);
    void releaseOne(const std::string& name, bool isThorough,
                    const scene::Handle<content::Bundle>* expected = nullptr);
    void releaseRecord(const DependencyRecord& record, bool isThorough);
    content::BundleLocations locations() const;
    std::vector<std::string> manifestDependencies(std::string_view key) const;
    void failRequests(RequestList requests, std::string_view key);
    static void failRequest(LoadAssetRequest& request, std::string_view key);
    static void callBack(LoadAssetRequest& request, content::Bundle* bundle,
                         const AssetList& objects, std::string_view key);
    bool loadedLive(std::string_view name) const;

    std::optional<std::vector<std::string>> m_AllManifest;
    scene::Handle<content::BundleManifest> m_AssetBundleManifest;
    // Kept as a value too: dependency lookups must not depend on the manifest
    // object surviving an unload of every bundle.
    std::optional<content::ManifestData> m_manifestData;
    // A dependency record: the manifest's names, and for each the bundle
    // object whose reference this load took (releases skip a bundle that was
    // unloaded and opened again since, whose count this record never raised).
    struct DependencyRecord {
        std::vector<std::string> names;
        std::vector<scene::Handle<content::Bundle>> taken;
    };
    std::map<std::string, DependencyRecord, std::less<>> m_Dependencies;
    std::map<std::string, AssetBundleInfo, std::less<>> m_LoadedAssetBundles;
    std::map<std::string, RequestList, std::less<>> m_LoadRequests;
    std::map<std::string, scene::Handle<content::Material>, std::less<>> m_matDic;
    content::ContentLoader m_loader;
};

}  // namespace pc::resources
