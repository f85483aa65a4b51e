/*
 * Splits asset addresses into bundle, asset and sub-asset names, and completes or checks bundle
 * names. Addresses are lowered first, so ASCII case does not matter in them. parseAssetAddress
 * gives all three parts and can fail, while bundleOfAddress and bundleFileOfAddress give just the
 * bundle and cannot. The separator characters come from the caller.
 */
#include "resources/asset_address.hpp"

#include "runtime/app/log.hpp"
#include "runtime/content/bundle_name.hpp"

#include <fmt/format.h>

namespace pc::resources {

namespace {

constexpr std::string_view kVersionQuery = "?ver=";

// Index of the last `c`, counted only when it stands after the first
// character: a mark in front never splits an address.
bool lastAfterFirst(std::string_view text, char c, size_t& at) {
    size_t pos = text.rfind(c);
    if (pos == std::string_view::npos || pos == 0)
        return false;
    // Written only on success, so a caller can try a second mark with the same variable.
    at = pos;
    return true;
}

}  // namespace

// Bytes outside A to Z stay as they are, so UTF-8 text survives and the length does not change.
std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Looks for lower-case "http" anywhere in the text, not just at its start. parseAssetAddress
// passes lowered text, so there the case of the address does not matter.
bool isWebAddress(std::string_view text) {
    return text.find("http") != std::string_view::npos;
}

Result<AssetAddress> parseAssetAddress(std::string_view uri, char mark, char subMark) {
    const std::string lower = toLowerAscii(uri);
    const std::string_view text = lower;
    AssetAddress parts;

    size_t at = 0;
    // mark wins over subMark wherever the two stand. With '.' and '#' as marks, "UI/Hero.png#Face"
    // gives bundle "ui/hero", asset "hero.png" and sub-asset "face".
    if (lastAfterFirst(text, mark, at) || lastAfterFirst(text, subMark, at)) {
        parts.bundleName = std::string(text.substr(0, at));
    } else {
        parts.bundleName = lower;
    }

    // An address ending in "/" (or empty) names a folder, not an asset.
    if (text.empty() || text.back() == '/')
        return Result<AssetAddress>::success(std::move(parts));

    const size_t slash = text.rfind('/');
    std::string_view asset =
        (slash == std::string_view::npos || slash == 0) ? text : text.substr(slash + 1);
    if (isWebAddress(text)) {
        // Web addresses carry their cache version as a query; it is not part
        // of the asset's name.
        const size_t query = asset.find(kVersionQuery);
        if (query != std::string_view::npos && query > 0)
            asset = asset.substr(0, query);
    }
    // The search covers the whole address but the split only its last segment, so a mark that
    // stands in an earlier folder is an error instead of being ignored.
    if (lower.find(subMark, 1) != std::string::npos) {
        const size_t split = asset.rfind(subMark);
        if (split == std::string_view::npos) {
            return Result<AssetAddress>::failure(
                fmt::format("asset address \"{}\": the sub-asset mark '{}' is not in its last "
                            "segment",
                            uri, subMark));
        }
        parts.subAssetName = std::string(asset.substr(split + 1));
        asset = asset.substr(0, split);
    }
    parts.assetName = std::string(asset);
    return Result<AssetAddress>::success(std::move(parts));
}

std::string bundleOfAddress(std::string_view uri, char mark) {
    std::string lower = toLowerAscii(uri);
    size_t at = 0;
    if (lastAfterFirst(lower, mark, at))
        lower.resize(at);
    return lower;
}

// Differs from bundleOfAddress in falling back to subMark: with '#' as subMark and no mark
// present, "ui/hero#face" gives "ui/hero".
std::string bundleFileOfAddress(std::string_view uri, char mark, char subMark) {
    std::string lower = toLowerAscii(uri);
    size_t at = 0;
    if (lastAfterFirst(lower, mark, at) || lastAfterFirst(lower, subMark, at))
        lower.resize(at);
    return lower;
}

std::optional<std::string> completeBundleName(std::string_view abName,
                                              const std::vector<std::string>* allNames) {
    if (abName == kManifestBundleName)
        return std::string(abName);
    // Bundle files carry no extension, so nothing is appended here.
    std::string name = toLowerAscii(abName);
    if (name.find('/') != std::string::npos)
        return name;
    if (allNames) {
        for (const std::string& entry : *allNames) {
            const size_t slash = entry.rfind('/');
            const std::string_view last = slash == std::string::npos
                                              ? std::string_view(entry)
                                              : std::string_view(entry).substr(slash + 1);
            // name is lowered but the entry is not, so only an entry whose last part is lower-case
            // can match. The first match wins and is returned whole: "hero" finds "ui/hero".
            if (last == name)
                return entry;
        }
    }
    app::Log::error("GetRealAssetPath Error:>>{}", name);
    return std::nullopt;
}

Status checkBundleName(std::string_view name) {
    // One rule for every place a bundle name becomes a path.
    const std::string why = content::bundleNameError(name);
    if (why.empty())
        return Status();
    return Status::failure(fmt::format("bundle name \"{}\" refused: it {}", name, why));
}

}  // namespace pc::resources
