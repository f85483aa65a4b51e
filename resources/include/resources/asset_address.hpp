#pragma once

#include "resources/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::resources {

/// The default marks of an asset address: "bundle@asset$sub".
inline constexpr char kBundleMark = '@';
inline constexpr char kSubAssetMark = '$';
/// The manifest bundle's name, kept in the case it is written in.
inline constexpr std::string_view kManifestBundleName = "StreamingAssets";

/// The three parts of an asset address, all lower-case.
struct AssetAddress {
    std::string bundleName;
    std::string assetName;
    std::string subAssetName;

    bool operator==(const AssetAddress&) const = default;
};

/// ASCII lower-casing; bytes outside A-Z (UTF-8 included) are kept. Any thread.
std::string toLowerAscii(std::string_view text);

/// Splits an address into bundle, asset and sub-asset names. Fails (argument
/// error) when a sub-asset mark stands in the address but not in its last
/// segment, as in "a$b/c". Pure; any thread.
Result<AssetAddress> parseAssetAddress(std::string_view uri, char mark = kBundleMark,
                                       char subMark = kSubAssetMark);

/// The lower-cased address up to its last mark (the whole address when the
/// mark is missing or stands first). Pure; any thread.
std::string bundleOfAddress(std::string_view uri, char mark = kBundleMark);

/// The bundle name an address's file is stored under: the text before the last
/// bundle mark, else before the last sub-asset mark, else the whole lower-cased
/// address (a mark in the first character never counts). Pure; any thread.
std::string bundleFileOfAddress(std::string_view uri, char mark = kBundleMark,
                                char subMark = kSubAssetMark);

/// Completes a bundle name against the manifest's list of every bundle name:
/// "StreamingAssets" stays as written, a name holding "/" is returned lower-
/// cased, a short name becomes the first listed name whose last segment equals
/// it. `allNames` null means the manifest has not loaded yet, which finds
/// nothing. On failure logs "GetRealAssetPath Error:>>" + name and returns an
/// empty result. Any thread (reads only its arguments).
std::optional<std::string> completeBundleName(std::string_view abName,
                                              const std::vector<std::string>* allNames);

/// Checks that a bundle name stays inside the folder it is looked up in (the
/// content library's rule: no absolute path, ".." or "." or empty segment,
/// backslash, ":" or control character). Names come from manifests,
/// addresses and scripts, which carry server data. Pure; any thread.
Status checkBundleName(std::string_view name);

/// True for a web address (the text holds "http"). Pure; any thread.
bool isWebAddress(std::string_view text);

}  // namespace pc::resources
