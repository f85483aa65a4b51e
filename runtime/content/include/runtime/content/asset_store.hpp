#pragma once

#include <cstddef>
#include <memory>

#include "runtime/content/asset.hpp"

namespace pc::content {

/// The owner of every asset object of the process. Bundles put what they make
/// here; code that makes assets itself (a material copy) adds them too. An
/// asset counts as used while a `scene::Handle` to it exists (raw pointers do
/// not count). Main thread only.
class AssetStore {
  public:
    /// Main thread. Takes ownership; returns the asset.
    static Asset* add(std::unique_ptr<Asset> asset);
    template <class T>
    static T* add(std::unique_ptr<T> asset) {
        return static_cast<T*>(add(std::unique_ptr<Asset>(std::move(asset))));
    }
    /// Main thread. Destroys the asset now (its handles read as missing);
    /// false when the store does not hold it.
    static bool destroy(Asset* asset);
    /// Main thread. Destroys every asset no handle refers to, including those
    /// still cached by a loaded bundle (it makes them again on the next load),
    /// repeating while that frees more. Returns how many were destroyed.
    static size_t unloadUnused();
    /// Main thread. Whether the store holds this asset.
    static bool contains(const Asset* asset);
    /// Main thread. How many assets the store holds.
    static size_t size();
};

}  // namespace pc::content
