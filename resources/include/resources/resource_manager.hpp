#pragma once

#include "framework/base.hpp"
#include "framework/template_source.hpp"
#include "resources/ordered_dict.hpp"
#include "resources/result.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_locations.hpp"
#include "runtime/content/bundle_manifest.hpp"
#include "runtime/content/content_loader.hpp"
#include "runtime/loop/routine.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::web {
class WebClient;
}

namespace pc::resources {

/// A web bundle name split into what to download and what to enter it as.
struct WebBundleName {
    /// The address to fetch (without "?ver=").
    std::string address;
    /// The queue and table key (the text after "StreamingAssets/" when present).
    std::string key;
    /// 0: no version.
    uint32_t version = 0;
};

/// Pure; any thread. Splits a web bundle name at "?ver=" and "StreamingAssets/"
/// (both found without regard to case, only after the first character). A
/// version that is not an unsigned 32-bit number reads as 0.
WebBundleName ParseBundleName(std::string_view name);

/// Host callback of an image request: (texture, the request's url).
using TextureCallback = std::function<void(content::Texture*, const std::string&)>;
/// Script-side callback of an image request: (texture, url). The url is
/// nullptr when a download delivered the texture (scripts then get it alone).
using ScriptTextureCallback = std::function<void(content::Texture*, const std::string*)>;
/// Upload callback: (reply body or "", result code 0..3).
using UploadCallback = std::function<void(const std::string&, int)>;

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

    /// One image in the memory cache.
    struct NetImage {
        scene::Handle<content::Texture> spriteObj;
        /// Local time of the last use in 100-ns ticks; only for ordering.
        int64_t useTime = 0;
        std::string abName;
    };
    /// One request waiting for an image download.
    struct LoadNetAssetRequest {
        ScriptTextureCallback luaFunc;
        TextureCallback sharpFunc;
        std::string url;
    };

    /// Upload result codes.
    static constexpr int kUploadFailed = 0;
    static constexpr int kUploadOk = 1;
    static constexpr int kUploadNoImage = 2;
    static constexpr int kUploadTooLarge = 3;
    static constexpr int kMaxUploadDimension = 512;

    ResourceManager();
    ~ResourceManager() override;

    /// Main thread. The web layer image downloads and uploads go through;
    /// without one, the service makes its own on first use.
    void setWebClient(std::shared_ptr<web::WebClient> client);

    /// Pure; any thread. The memory-cache key of an image address.
    static std::string UrlToABName(std::string_view url);
    /// Pure; any thread. The disk-cache place of an image address, with every
    /// part made safe for the file system; false when it has none.
    static bool UrlToFileName(std::string_view url, std::string& ImagePath, std::string& fileName);
    /// Main thread. <persistent>/head.
    std::string headFilePath() const;

    /// Main thread. The image at network address `url` through the memory cache.
    void LoadAssetFromNet(std::string url, TextureCallback sharpFunc,
                          ScriptTextureCallback luaFunc = {});
    /// Main thread. The image at `localPath`, cached under the key of `url`.
    void LoadAssetFromLocalAndSave(std::string_view url, std::string localPath,
                                   TextureCallback sharpFunc, ScriptTextureCallback luaFunc = {});
    /// Main thread. A cached image calls back inside this call; otherwise the
    /// request waits for the key's one download and is called back at a later
    /// frame. A failed download calls nothing, drops the waiting requests and
    /// their callbacks, and a later request downloads again. The disk copy is
    /// never read in place of a download, so `fromNet` changes nothing here.
    void LoadAssetFromFile(std::string_view abName, std::string url, TextureCallback sharpFunc,
                           ScriptTextureCallback luaFunc, bool fromNet);
    /// Main thread. Fetches the image at `url` without any cache; calls back
    /// at a later frame on success only. The texture is the caller's.
    void LoadAssetFromLocal(std::string url, TextureCallback sharpFunc);
    /// Main thread. Writes `t` as PNG to its disk-cache place; with `del` the
    /// image's own folder is emptied first (never head/ itself).
    Status saveToLocalFile(std::string_view url, const content::Texture* t, bool del);

    /// Main thread. Destroys every cached texture and empties the memory cache.
    void ClearNetHeadData();
    /// Main thread. Destroys and removes the cached texture of `url`'s key.
    void ClearNetHeadDataByUrl(std::string_view url);
    /// Main thread. Over the limit, destroys the least recently used half.
    void ClearNetHeadDataByNum();
    /// Main thread. Sets the limit for `num` greater than 9; else ignored.
    void SetMaxNetImage(int num);
    int maxNetImage() const { return m_maxNetImage; }
    /// Main thread. The cached texture of a key, or nullptr.
    content::Texture* netImage(std::string_view abName) const;
    size_t netImageCount() const { return m_netImages.size(); }
    /// Main thread. Whether a download of this key is waiting.
    bool hasNetRequest(std::string_view abName) const {
        return m_LoadNetRequests.count(abName) > 0;
    }

    /// Main thread. Posts `image` as PNG ("imageData") followed by `fields`
    /// in their order; `callBack` runs once, inside this call for codes 2 and
    /// 3, else at a later frame. `fields` may be null (no extra fields).
    void UpLoadImageToServer(const content::Texture* image, std::string url,
                             const OrderedDict<std::string>* fields, UploadCallback callBack);
    /// Pure. Choosing a local image is not offered: always "".
    static std::string UpLoadLocalImage() { return {}; }

    /// Main thread. Loads asset "AssetBundleManifest" of `manifestName`, keeps
    /// the manifest and its bundle names, then calls `initOK` (also when the
    /// load failed). The manifest bundle keeps this request's reference.
    void Initialize(std::string_view manifestName, std::function<void()> initOK);

    /// Main thread. Queues a request for assets of `type` from bundle `abName`
    /// (completed against the manifest). Served in a later frame, or starting
    /// inside this call when the bundle is loaded already. A web name (one
    /// holding "http") is fetched from its address and queued under its
    /// ParseBundleName key. A name that cannot be completed or an unsafe name
    /// calls both callbacks with nothing inside this call, after a logged error.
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

    web::WebClient& webClient();
    void fetchWebBundle(const WebBundleName& name, bool isManifest,
                        std::function<void(content::Bundle*)> done);
    // Web bundle names by key, so the loading routine knows what to fetch.
    std::map<std::string, WebBundleName, std::less<>> m_webBundles;
    void downloadNetImage(const std::string& key, const std::string& url);
    void removeNetImage(std::map<std::string, NetImage, std::less<>>::iterator it);

    std::map<std::string, NetImage, std::less<>> m_netImages;
    std::map<std::string, std::vector<LoadNetAssetRequest>, std::less<>> m_LoadNetRequests;
    int m_maxNetImage = 60;
    std::shared_ptr<web::WebClient> m_web;
    // Completions arriving after the service is gone must find nothing to touch.
    std::shared_ptr<ResourceManager*> m_self = std::make_shared<ResourceManager*>(this);
    content::ContentLoader m_loader;
};

}  // namespace pc::resources
