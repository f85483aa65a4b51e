#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <variant>
#include <vector>

#include "runtime/content/asset.hpp"
#include "runtime/content/bundle_archive.hpp"
#include "runtime/content/bundle_manifest.hpp"

namespace pc::content::detail {

struct TextPayload {
    std::string bytes;
};
struct ShaderPayload {
    std::string shaderName;
};
struct TemplatePayload {
    nlohmann::json node;
};
struct ManifestPayload {
    std::string json;
    ManifestData data;
};

/// One asset read and decoded off the main thread, waiting to become an object.
struct DecodedAsset {
    const IndexEntry* entry = nullptr;
    bool ok = false;
    /// Set when !ok: names the bundle, the asset and the fault.
    std::string error;
    std::variant<TextPayload, TextureData, SpriteData, MaterialData, ShaderPayload, TemplatePayload,
                 AudioClipData, ManifestPayload>
        payload;
};

/// Any thread. Reads and decodes one entry of the archive.
DecodedAsset decodeEntry(const BundleArchive& archive, const IndexEntry& entry);

/// The texture entries an asset needs made first (a sprite's sheet, a
/// material's textures), in a fixed order.
std::vector<const IndexEntry*> neededTextures(const BundleArchive& archive,
                                              const DecodedAsset& decoded);

}  // namespace pc::content::detail
