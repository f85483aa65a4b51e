#pragma once

#include "resources/asset_address.hpp"
#include "resources/result.hpp"
#include "runtime/content/bundle_locations.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pc::resources {

/// Folder of the bundles written by the content update, under the persistent folder.
inline constexpr std::string_view kAssetDir = "StreamingAssets";
/// Folder of the extra bundles downloaded apart from the update.
inline constexpr std::string_view kExAssetDir = "ExAssets";

/// Where a bundle's file is looked for: the persistent "StreamingAssets/" and
/// "ExAssets/" folders first, then the package's read-only bundle folder.
/// Immutable after construction; any thread (it only reads the file system).
class BundleLocator {
  public:
    /// `dataPath`: the persistent data folder; `packageBundles`: the package's
    /// streaming-assets folder.
    BundleLocator(std::filesystem::path dataPath, std::filesystem::path packageBundles);

    /// The path a bundle is opened from: a web name (holding "http") as it is,
    /// else the first persistent file that exists, else the package path
    /// (not checked). A name that would leave its folder is an error.
    Result<std::string> fileUri(std::string_view bundleName) const;

    /// The file a synchronous load opens: the package path with `fromPackage`,
    /// else as fileUri for a local name. Web names and unsafe names are errors.
    Result<std::filesystem::path> loadPath(std::string_view bundleName, bool fromPackage) const;

    /// Whether the bundle of `uri` (see bundleFileOfAddress) is a file in the
    /// "ExAssets" folder. An unsafe name logs an error and answers false.
    bool hasExFile(std::string_view uri, char mark = kBundleMark,
                   char subMark = kSubAssetMark) const;

    /// The same folders as the content library's open-with-policy takes them.
    content::BundleLocations locations(std::optional<content::PublicKey> key) const;

    /// The persistent data folder + "/StreamingAssets/" + name (not checked).
    std::filesystem::path persistentPath(std::string_view name) const;
    /// The persistent data folder + "/ExAssets/" + name (not checked).
    std::filesystem::path exAssetPath(std::string_view name) const;
    /// The package's bundle folder + "/" + name (not checked).
    std::filesystem::path packagePath(std::string_view name) const;

  private:
    std::filesystem::path m_dataPath;
    std::filesystem::path m_packageBundles;
};

}  // namespace pc::resources
