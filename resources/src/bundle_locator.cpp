/*
 * Maps bundle names to files in three places: two folders under the data path, then the package
 * folder. loadPath searches them in that order, and locations packs the same folders, in the same
 * order, for the content code. loadPath and hasExFile run a name through checkBundleName before it
 * becomes part of a path.
 */
#include "resources/bundle_locator.hpp"

#include "runtime/app/log.hpp"

#include <fmt/format.h>

#include <system_error>

namespace pc::resources {

namespace fs = std::filesystem;

namespace {

// With the error_code overload a missing or unreadable path gives false instead of throwing.
bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

BundleLocator::BundleLocator(fs::path dataPath, fs::path packageBundles)
    : m_dataPath(std::move(dataPath)), m_packageBundles(std::move(packageBundles)) {}

content::BundleLocations BundleLocator::locations(std::optional<content::PublicKey> key) const {
    content::BundleLocations where;
    where.persistent = {m_dataPath / kAssetDir, m_dataPath / kExAssetDir};
    where.package = m_packageBundles;
    where.publicKey = std::move(key);
    return where;
}

// The name is joined unchecked, and an absolute one would replace the folder in front of it, so
// callers check it first.
fs::path BundleLocator::persistentPath(std::string_view name) const {
    return m_dataPath / kAssetDir / name;
}

fs::path BundleLocator::exAssetPath(std::string_view name) const {
    return m_dataPath / kExAssetDir / name;
}

fs::path BundleLocator::packagePath(std::string_view name) const {
    return m_packageBundles / name;
}

Result<std::string> BundleLocator::fileUri(std::string_view bundleName) const {
    // A web address comes back unchanged; any other name becomes the path that loadPath picks, as
    // plain text without a scheme.
    if (isWebAddress(bundleName))
        return Result<std::string>::success(std::string(bundleName));
    auto path = loadPath(bundleName, false);
    if (!path)
        return Result<std::string>::failure(path.error());
    return Result<std::string>::success(path.value().string());
}

Result<fs::path> BundleLocator::loadPath(std::string_view bundleName, bool fromPackage) const {
    if (isWebAddress(bundleName)) {
        return Result<fs::path>::failure(
            fmt::format("bundle \"{}\" is a web address, not a file", bundleName));
    }
    if (Status safe = checkBundleName(bundleName); !safe) {
        return Result<fs::path>::failure(safe.error());
    }
    if (!fromPackage) {
        if (fs::path p = persistentPath(bundleName); isFile(p))
            return Result<fs::path>::success(p);
        if (fs::path p = exAssetPath(bundleName); isFile(p))
            return Result<fs::path>::success(p);
    }
    // Not tested for existence: a name found nowhere still yields the package path, so success
    // does not mean that the file is there.
    return Result<fs::path>::success(packagePath(bundleName));
}

bool BundleLocator::hasExFile(std::string_view uri, char mark, char subMark) const {
    const std::string name = bundleFileOfAddress(uri, mark, subMark);
    if (Status safe = checkBundleName(name); !safe) {
        app::Log::error("HasExABFile: {}", safe.error());
        return false;
    }
    return isFile(exAssetPath(name));
}

}  // namespace pc::resources
