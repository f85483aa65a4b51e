#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/content/bundle_archive.hpp"
#include "runtime/content/signature.hpp"

namespace pc::content {

class Bundle;

/// Where bundle files are looked for. A bundle's file is its bundle name
/// (with its "/" sub-folders, no extension) under one of these folders.
struct BundleLocations {
    /// Downloaded bundles, searched first, in order (the data folder's
    /// "StreamingAssets", then "ExAssets").
    std::vector<std::filesystem::path> persistent;
    /// The package's read-only bundle folder, trusted as installed.
    std::filesystem::path package;
    /// With a key set, a persistent bundle must carry a valid signature.
    std::optional<PublicKey> publicKey;
};

/// Any thread. The file a bundle would be read from: the first persistent
/// copy that exists, else the package path (which need not exist). Nothing,
/// with a logged error, for a name that would leave its folder.
std::optional<std::filesystem::path> locateBundle(std::string_view bundleName,
                                                  const BundleLocations& where);

/// Any thread. Reads bundle `bundleName`: with `packageOnly` from the package,
/// otherwise from the first persistent copy, checked against the key when one
/// is set; a persistent copy that fails (no signature, a wrong one, a broken
/// archive) is refused with a logged error naming the file and the package
/// copy is read instead when there is one. Nothing, with `error` set (and
/// logged), when no usable copy exists or the name would leave its folder.
std::shared_ptr<const BundleArchive> readBundle(std::string_view bundleName,
                                                const BundleLocations& where, bool packageOnly,
                                                std::string& error);

/// Main thread. readBundle, then the bundle object (once per file: a file that
/// is open already gives nullptr with a logged error).
Bundle* openBundle(std::string_view bundleName, const BundleLocations& where,
                   bool packageOnly = false);

}  // namespace pc::content
