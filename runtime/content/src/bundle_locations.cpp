/*
 * Chooses which copy of a bundle to use: one in a persistent folder if there is one, otherwise the
 * one in the package folder. locateBundle() only names a path, readBundle() opens the copy and can
 * fall back to the package, and openBundle() wraps the result in a Bundle.
 */
#include "runtime/content/bundle_locations.hpp"

#include <fmt/format.h>

#include "runtime/app/log.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_name.hpp"

namespace pc::content {

using app::Log;

namespace {

bool isFile(const std::filesystem::path& p) {
    // With an error code the test does not throw; a path that cannot be examined counts as no
    // file.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::filesystem::path> locateBundle(std::string_view bundleName,
                                                  const BundleLocations& where) {
    // The name becomes part of a path, so it is checked before any path is built.
    if (std::string why = bundleNameError(bundleName); !why.empty()) {
        Log::error("bundle name '{}' refused: the name {}", bundleName, why);
        return std::nullopt;
    }
    for (const auto& folder : where.persistent) {
        auto p = folder / std::string(bundleName);
        if (isFile(p))
            return p;
    }
    // Returned without checking that the file exists, so the caller must handle a missing one.
    return where.package / std::string(bundleName);
}

std::shared_ptr<const BundleArchive> readBundle(std::string_view bundleName,
                                                const BundleLocations& where, bool packageOnly,
                                                std::string& error) {
    if (std::string why = bundleNameError(bundleName); !why.empty()) {
        error = fmt::format("bundle name '{}' refused: the name {}", bundleName, why);
        Log::error("{}", error);
        return nullptr;
    }
    std::string name(bundleName);
    if (!packageOnly) {
        for (const auto& folder : where.persistent) {
            auto file = folder / name;
            if (!isFile(file))
                continue;
            std::string why;
            auto archive = BundleArchive::openFile(file, name, why);
            // On success the archive is kept; any other status drops it, and why then holds the
            // text for the log.
            if (archive && where.publicKey &&
                archive->verify(*where.publicKey, why) != SignatureStatus::Valid) {
                why = fmt::format("bundle file '{}' refused: {}", file.string(), why);
                archive.reset();
            }
            if (archive)
                return archive;
            // A downloaded copy that is broken or unsigned never hides the
            // installed one: fall back to the package.
            Log::error("{}; trying the package copy", why);
            // Only the first folder holding the file is tried. If that copy fails, later
            // persistent folders are skipped.
            break;
        }
    }
    auto file = where.package / name;
    if (!isFile(file)) {
        error = fmt::format("bundle '{}' not found (package file '{}')", name, file.string());
        Log::error("{}", error);
        return nullptr;
    }
    auto archive = BundleArchive::openFile(file, name, error);
    if (!archive)
        Log::error("{}", error);
    return archive;
}

Bundle* openBundle(std::string_view bundleName, const BundleLocations& where, bool packageOnly) {
    // The error text is dropped here because readBundle() has already logged it.
    std::string error;
    auto archive = readBundle(bundleName, where, packageOnly, error);
    return archive ? Bundle::adopt(std::move(archive)) : nullptr;
}

}  // namespace pc::content
