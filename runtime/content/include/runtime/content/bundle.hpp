#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/content/asset.hpp"
#include "runtime/content/bundle_archive.hpp"

namespace pc::content {

namespace detail {
struct DecodedAsset;
}

/// A loaded bundle: an archive of assets made into objects on demand.
///
/// Bundles are owned by the process: open gives a pointer that stays valid
/// until `unload` (or `unloadAll`) destroys the bundle; anything that keeps a
/// bundle longer holds a `scene::Handle<Bundle>`. A bundle file can be open
/// once per process: opening the same file again while it is open fails with
/// a logged error naming it. Every member is main-thread only; the reading and
/// decoding that may happen elsewhere lives in BundleArchive and ContentLoader.
class Bundle : public scene::Object {
  public:
    PC_OBJECT_TYPE(Bundle, scene::Object)

    /// Main thread. Reads and opens the file as bundle `bundleName`; nullptr
    /// with a logged error naming the file when it is open already, missing or
    /// not a valid bundle.
    static Bundle* openFile(const std::filesystem::path& file, std::string bundleName);
    /// Main thread. Opens an archive held in memory (no once-per-file rule);
    /// nullptr with a logged error naming `bundleName`.
    static Bundle* openMemory(std::vector<uint8_t> bytes, std::string bundleName);
    /// Main thread. Makes the bundle of an archive read elsewhere; nullptr with
    /// a logged error when its file is open already.
    static Bundle* adopt(std::shared_ptr<const BundleArchive> archive);

    /// Main thread. Every loaded bundle, in opening order.
    static std::vector<Bundle*> loaded();
    /// Main thread. The loaded bundle of this file, or nullptr.
    static Bundle* findOpenFile(const std::filesystem::path& file);
    /// Main thread. Unloads every bundle (as `unload`).
    static void unloadAll(bool unloadAllObjects);

    /// The name it was opened as ("lua/lua_update", "StreamingAssets").
    const std::string& bundleName() const { return name(); }
    /// Empty for a bundle opened from memory.
    const std::filesystem::path& file() const { return m_archive->file(); }
    const BundleIndex& index() const { return m_archive->index(); }
    const std::shared_ptr<const BundleArchive>& archive() const { return m_archive; }

    /// Main thread. Whether the bundle holds an asset of this name (ignoring
    /// case) whose kind is or derives from `type`.
    bool contains(std::string_view assetName,
                  const scene::TypeInfo& type = scene::Object::staticType()) const;
    /// Every asset name in index order.
    std::vector<std::string> assetNames() const;

    /// Main thread. The asset of this name (ignoring case) whose kind is or
    /// derives from `type`, made on first load and the same object after; nullptr
    /// when the bundle holds none (no log) or it fails to decode (logged with
    /// bundle and asset). The asset store owns it; hold a Handle to keep it.
    Asset* loadAsset(std::string_view assetName, const scene::TypeInfo& type);
    template <class T>
    T* loadAsset(std::string_view assetName) {
        return static_cast<T*>(loadAsset(assetName, T::staticType()));
    }
    /// Main thread. Every asset whose kind is exactly `type` (not a derived
    /// kind), in index order; those that fail to decode are logged and left out.
    std::vector<Asset*> loadAllAssets(const scene::TypeInfo& type);
    template <class T>
    std::vector<T*> loadAllAssets() {
        std::vector<T*> out;
        for (Asset* a : loadAllAssets(T::staticType()))
            out.push_back(static_cast<T*>(a));
        return out;
    }

    /// Main thread. Destroys the bundle and releases its file. With
    /// `unloadAllObjects` every asset made from it is destroyed too (their
    /// handles read as missing); without, they live on until unused. The
    /// pointer is dangling afterwards.
    void unload(bool unloadAllObjects);

    /// Main thread. Whether the bundle carries a signature entry.
    bool isSigned() const { return m_archive->isSigned(); }
    /// Any thread. See BundleArchive::verify.
    SignatureStatus verify(const PublicKey& key, std::string& reason) const {
        return m_archive->verify(key, reason);
    }

    /// Main thread, for ContentLoader: turns decoded assets into objects (those
    /// already made are kept) and returns the object of `entry`.
    Asset* materialize(std::vector<detail::DecodedAsset>& decoded, const IndexEntry* entry);
    /// Main thread. The object already made for `entry`, or nullptr.
    Asset* made(const IndexEntry* entry) const;
    /// Main thread, for the asset store: forgets an asset being destroyed.
    void forget(Asset* asset);

  private:
    explicit Bundle(std::shared_ptr<const BundleArchive> archive);
    ~Bundle() override;
    Asset* loadEntry(const IndexEntry& entry);
    friend struct BundleRegistry;

    std::shared_ptr<const BundleArchive> m_archive;
    std::map<const IndexEntry*, Asset*> m_made;
};

}  // namespace pc::content
