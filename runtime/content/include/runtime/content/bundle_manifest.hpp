#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/content/asset.hpp"

namespace pc::content {

/// One bundle as the manifest lists it.
struct ManifestEntry {
    std::string name;
    /// Bundles it names directly, in the order given.
    std::vector<std::string> dependencies;
    /// Every bundle it needs, depth-first post-order: each after its own needs.
    std::vector<std::string> allDependencies;
    /// SHA-256 of the bundle file, 64 lower-case hex digits.
    std::string hash;
};

// The manifest asset ("AssetBundleManifest") is JSON:
//   {"bundles": [{"name": "ui/icons",
//                 "dependencies": ["ui/common"],
//                 "allDependencies": ["ui/base", "ui/common"],
//                 "hash": "<sha-256 hex>"}, ...]}
// Every key is required and no other is allowed; names must be safe bundle
// names, listed once, and every dependency must be a listed bundle.

/// The plain contents of a manifest: bundles in their listed order. Any thread.
class ManifestData {
  public:
    /// Any thread. Parses manifest JSON found in bundle `bundleName`; on failure
    /// nothing, with an error naming that bundle, the listed bundle and the field.
    static std::optional<ManifestData> parse(std::string_view json, std::string_view bundleName,
                                             std::string& error);
    /// Any thread. Builds a manifest from direct dependencies, computing every
    /// bundle's post-order list; nothing with an error for an unknown bundle or
    /// a cycle. `allDependencies` of the given entries is ignored.
    static std::optional<ManifestData> build(std::vector<ManifestEntry> entries,
                                             std::string& error);
    /// Any thread. Compact JSON in the format above, in listed order.
    std::string serialize() const;

    const std::vector<ManifestEntry>& entries() const { return m_entries; }
    /// The entry of exactly this name, or nullptr.
    const ManifestEntry* find(std::string_view name) const;

  private:
    std::vector<ManifestEntry> m_entries;
    std::map<std::string, size_t, std::less<>> m_byName;
};

/// The manifest asset of the manifest bundle. Main thread.
class BundleManifest : public TextAsset {
  public:
    PC_OBJECT_TYPE(BundleManifest, TextAsset)
    /// The asset name the manifest is stored under.
    static constexpr std::string_view kAssetName = "AssetBundleManifest";
    /// The file (and bundle) name of the manifest bundle.
    static constexpr std::string_view kBundleName = "StreamingAssets";

    BundleManifest(std::string name, std::string json, ManifestData data)
        : TextAsset(std::move(name), std::move(json)), m_data(std::move(data)) {}

    /// Every bundle name in listed order.
    std::vector<std::string> allBundles() const;
    /// Empty for a bundle the manifest does not list.
    std::vector<std::string> directDependencies(std::string_view bundle) const;
    std::vector<std::string> allDependencies(std::string_view bundle) const;
    /// Empty for a bundle the manifest does not list.
    std::string bundleHash(std::string_view bundle) const;
    const ManifestData& data() const { return m_data; }

  private:
    ManifestData m_data;
};

}  // namespace pc::content
