// Text assets handed to the scripts through the asset service.

#include <string>

#include "framework/facade.hpp"
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"

namespace pc::resources {
namespace {

constexpr std::string_view kEmptyJson = "{}";

// Turns the facade's type error into null, so GetjsonFile handles it in the same branch as an
// absent service.
ResourceManager* assetService() {
    try {
        return framework::AppFacade::Instance().GetManager<ResourceManager>("ResourceManager");
    } catch (const framework::FrameworkTypeError&) {
        return nullptr;
    }
}

}  // namespace

// Both early exits still hand `func` an empty JSON object, so a caller waiting for text gets an
// answer it can parse.
void Util::GetjsonFile(std::string_view fileName, std::function<void(std::string_view)> func) {
    std::string bundle;
    std::string asset;
    if (Status split = ParseBundleAssetURI(fileName, bundle, asset); !split) {
        app::Log::error("GetjsonFile {}: {}", fileName, split.error());
        if (func)
            func(kEmptyJson);
        return;
    }
    ResourceManager* service = assetService();
    if (!service) {
        app::Log::error("GetjsonFile {}: no asset service is registered", fileName);
        if (func)
            func(kEmptyJson);
        return;
    }
    service->LoadAsset<content::TextAsset>(
        bundle, {asset}, std::string(),
        [bundle, func = std::move(func)](content::Bundle* loaded, const AssetList& objects,
                                         const std::string&) {
            // The reference this request took goes back whatever the script
            // does with the text; a failed load took none.
            struct Release {
                // Refers to the lambda's own copy of the bundle name, which outlives this local
                // object.
                const std::string& name;
                bool took;
                ~Release() {
                    if (!took)
                        return;
                    // The service is looked up again instead of being captured, so one that has
                    // gone by then is skipped.
                    if (ResourceManager* s = assetService())
                        s->UnloadAssetBundle(name, false);
                }
            } release{bundle, loaded != nullptr};
            // `release` is declared earlier and so destroyed later: the bundle reference is held
            // until `func` has returned or thrown, while the text is in use. An empty list or an
            // object of another type gives null.
            const auto* text =
                objects.empty() ? nullptr : scene::objectCast<content::TextAsset>(objects.front());
            if (func)
                func(text ? text->text() : kEmptyJson);
        });
}

}  // namespace pc::resources
