/*
 * Owns every asset handed to it, keyed by address in one process-wide map, and destroys assets on
 * request or once no handle refers to them. The map has no lock.
 */
#include "runtime/content/asset_store.hpp"

#include <unordered_map>
#include <vector>

#include "runtime/content/bundle.hpp"

namespace pc::content {

namespace {

std::unordered_map<const Asset*, std::unique_ptr<Asset>>& owned() {
    static std::unordered_map<const Asset*, std::unique_ptr<Asset>> assets;
    return assets;
}

}  // namespace

Asset* AssetStore::add(std::unique_ptr<Asset> asset) {
    Asset* raw = asset.get();
    if (raw)
        owned().emplace(raw, std::move(asset));
    return raw;
}

// The asset leaves the map and its bundle's table before its destructor runs, so neither can hand
// out a pointer to it meanwhile.
bool AssetStore::destroy(Asset* asset) {
    auto it = owned().find(asset);
    if (it == owned().end())
        return false;
    std::unique_ptr<Asset> doomed = std::move(it->second);
    owned().erase(it);
    if (Bundle* b = doomed->bundle())
        b->forget(doomed.get());
    doomed.reset();
    return true;
}

size_t AssetStore::unloadUnused() {
    size_t total = 0;
    while (true) {
        // The object itself holds one share of its liveness token; every
        // handle holds another.
        std::vector<Asset*> unused;
        // Collected first, because destroy erases from the map being walked.
        for (auto& [raw, asset] : owned()) {
            if (asset->liveness().use_count() == 1)
                unused.push_back(asset.get());
        }
        if (unused.empty())
            return total;
        for (Asset* a : unused)
            destroy(a);
        // Another pass follows, since a destroyed sprite may have held the last handle to its
        // texture.
        total += unused.size();
    }
}

bool AssetStore::contains(const Asset* asset) {
    return owned().count(asset) > 0;
}

size_t AssetStore::size() {
    return owned().size();
}

}  // namespace pc::content
