// The asset service as the scripts see it. Every callback a script hands in
// is called once and released right after: the service may keep a request
// queued for many frames, and a script function held longer would pin
// whatever its upvalues reach.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/base.hpp"
#include "resources/lua/lua_resources.hpp"
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/bind/callback.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/content/bundle.hpp"

namespace pc::resources::lua {
namespace {

/// Shared so the host callbacks stay copyable; the first call releases the
/// script function, later calls do nothing.
using SharedOnce = std::shared_ptr<bind::OnceCallback>;

SharedOnce share(bind::OnceCallback cb) {
    return std::make_shared<bind::OnceCallback>(std::move(cb));
}

/// The script form: (bundle, objects) with the objects as a 1-based table
/// in the order of the names asked for, nil where the bundle holds none.
ScriptAssetCallback scriptForm(bind::OnceCallback cb) {
    if (cb.empty())
        return {};
    return [once = share(std::move(cb))](content::Bundle* bundle, const AssetList& objects) {
        (*once)(bundle, objects);
    };
}

/// The host form: (bundle, objects, url).
AssetCallback hostForm(bind::OnceCallback cb) {
    if (cb.empty())
        return {};
    return [once = share(std::move(cb))](content::Bundle* bundle, const AssetList& objects,
                                         const std::string& url) { (*once)(bundle, objects, url); };
}

void raiseOnError(const Status& s) {
    if (!s.ok())
        throw bind::ScriptError(s.error());
}

}  // namespace

void bindResourceManager(bind::ModuleBuilder& module) {
    module.beginClass<ResourceManager, framework::Manager>("ResourceManager")
        .method("Initialize",
                [](ResourceManager& rm, std::string_view manifestName, bind::OnceCallback initOK) {
                    rm.Initialize(manifestName, [once = share(std::move(initOK))] { (*once)(); });
                })
        .method(
            "LoadTemplate",
            // Address form: func(template or nil).
            [](ResourceManager& rm, std::string_view uri, bind::OnceCallback func) {
                raiseOnError(rm.LoadTemplate(
                    uri, [once = share(std::move(func))](content::Template* t) { (*once)(t); }));
            },
            // Name form: the asset service's host callback (bundle, objects, url).
            [](ResourceManager& rm, std::string_view abName, std::string_view assetName,
               bind::OnceCallback func) {
                rm.LoadTemplate(abName, assetName, hostForm(std::move(func)));
            },
            // A list with a script function is the script form (bundle,
            // objects); a list with a delegate is the host callback's list form.
            [](ResourceManager& rm, std::string_view abName, std::vector<std::string> names,
               bind::LuaFunction func) {
                rm.LoadTemplate(abName, std::move(names),
                                scriptForm(bind::OnceCallback(bind::Callback(std::move(func)))));
            },
            [](ResourceManager& rm, std::string_view abName, std::vector<std::string> names,
               bind::OnceCallback func) {
                rm.LoadTemplate(abName, std::move(names), hostForm(std::move(func)));
            })
        .method("Load",
                [](ResourceManager&, std::string_view resPath) -> std::optional<scene::Object*> {
                    // Built-in resources serve a build that does not load from
                    // bundles; this one always does, so there are none.
                    app::Log::warning(
                        "ResourceManager.Load(\"{}\"): no built-in resources in this build "
                        "(everything loads from bundles)",
                        resPath);
                    return std::nullopt;
                })
        .method("LoadMaterial",
                [](ResourceManager& rm, std::string_view uri, content::Material* mat,
                   bind::OnceCallback func) {
                    raiseOnError(rm.LoadMaterial(
                        uri, *mat,
                        [once = share(std::move(func))](content::Material* m) { (*once)(m); }));
                })
        .method(
            "UnloadAssetBundle",
            [](ResourceManager& rm, std::string_view abName) { rm.UnloadAssetBundle(abName); },
            [](ResourceManager& rm, std::string_view abName, bool isThorough) {
                rm.UnloadAssetBundle(abName, isThorough);
            })
        .readOnly("assetBundleManifest",
                  [](const ResourceManager& rm) { return rm.assetBundleManifest(); })
        .method("ClearNetHeadData", [](ResourceManager& rm) { rm.ClearNetHeadData(); })
        .method("ClearNetHeadDataByUrl",
                [](ResourceManager& rm, std::string_view url) { rm.ClearNetHeadDataByUrl(url); })
        .method("ClearNetHeadDataByNum", [](ResourceManager& rm) { rm.ClearNetHeadDataByNum(); })
        .method("SetMaxNetImage", [](ResourceManager& rm, int num) { rm.SetMaxNetImage(num); })
        .method("UpLoadImageToServer",
                // callBack(reply body or "", code 0..3); fields may be nil.
                [](ResourceManager& rm, std::optional<content::Texture*> image, std::string url,
                   std::optional<StringDict*> fields, bind::OnceCallback callBack) {
                    rm.UpLoadImageToServer(
                        image.value_or(nullptr), std::move(url), fields.value_or(nullptr),
                        [once = share(std::move(callBack))](const std::string& body, int code) {
                            (*once)(body, code);
                        });
                })
        .method("UpLoadLocalImage",
                [](ResourceManager&) { return ResourceManager::UpLoadLocalImage(); })
        .method("saveToLocalFile",
                // A failed write is the disk cache's loss only: logged, not raised.
                [](ResourceManager& rm, std::string_view url, std::optional<content::Texture*> t,
                   bool del) {
                    if (Status s = rm.saveToLocalFile(url, t.value_or(nullptr), del); !s)
                        app::Log::error("{}", s.error());
                })
        .method("LoadAssetFromLocal",
                // callBack(texture, url), on success only.
                [](ResourceManager& rm, std::string url, bind::OnceCallback callBack) {
                    rm.LoadAssetFromLocal(
                        std::move(url),
                        [once = share(std::move(callBack))](
                            content::Texture* t, const std::string& u) { (*once)(t, u); });
                })
        .readOnly("headFilePath", [](const ResourceManager& rm) { return rm.headFilePath(); });
}

}  // namespace pc::resources::lua
