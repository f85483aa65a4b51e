// A whole bundle from outside bytes: the zip, its index, the signature check
// and every asset decoder, through the same calls the program makes.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/app/log.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/content/bundle.hpp"

namespace {

const pc::content::PublicKey& someKey() {
    static const pc::content::PublicKey key = [] {
        std::string error;
        return *pc::content::PublicKey::fromBase64("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
                                                   error);
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pc::content;
    static bool quiet = [] {
        pc::app::Log::setStderr(false);
        return true;
    }();
    (void)quiet;
    Bundle* b = Bundle::openMemory(std::vector<uint8_t>(data, data + size), "ui/fuzz");
    if (!b)
        return 0;
    std::string reason;
    b->verify(someKey(), reason);
    for (const IndexEntry& e : b->index().assets())
        b->loadAsset(e.name, assetKindType(e.kind));
    b->unload(true);
    AssetStore::unloadUnused();
    return 0;
}
