/*
 * Does the part of asset loading that needs no live objects: it reads one archive entry, decodes
 * it by kind into a payload, and lists the textures that must be made before it. Failures are
 * returned as text in the result and not logged here. Bundle::materialize later turns the payloads
 * into assets.
 */
#include "asset_decoder.hpp"

#include <fmt/format.h>

namespace pc::content::detail {

DecodedAsset decodeEntry(const BundleArchive& archive, const IndexEntry& entry) {
    DecodedAsset d;
    // Points into the archive's index, so the archive must outlive the decoded asset.
    d.entry = &entry;
    // Completes the message with its place, as in "bundle 'ui': asset 'icon' (Texture): not a PNG
    // or JPEG image".
    auto fail = [&](const std::string& why) {
        d.ok = false;
        d.error = fmt::format("bundle '{}': asset '{}' ({}): {}", archive.bundleName(), entry.name,
                              assetKindName(entry.kind), why);
        return d;
    };
    // A sprite is described wholly by its index entry, so nothing is read from the archive. The
    // entry must carry its sprite data.
    if (entry.kind == AssetKind::Sprite) {
        d.payload = *entry.sprite;
        d.ok = true;
        return d;
    }
    std::string bytes, why;
    if (!archive.read(entry.name, bytes, why))
        return fail(why);
    switch (entry.kind) {
        case AssetKind::Text:
            d.payload = TextPayload{std::move(bytes)};
            break;
        case AssetKind::Texture: {
            TextureData t;
            if (!decodeTexture(bytes, t, why))
                return fail(why);
            d.payload = std::move(t);
            break;
        }
        case AssetKind::Material: {
            MaterialData m;
            if (!parseMaterial(bytes, m, why))
                return fail(why);
            d.payload = std::move(m);
            break;
        }
        case AssetKind::Shader: {
            ShaderPayload s;
            if (!parseShader(bytes, s.shaderName, why))
                return fail(why);
            d.payload = std::move(s);
            break;
        }
        case AssetKind::Template: {
            auto node = nlohmann::json::parse(bytes, nullptr, false);
            if (node.is_discarded() || !node.is_object())
                return fail("not a JSON object");
            d.payload = TemplatePayload{std::move(node)};
            break;
        }
        case AssetKind::AudioClip:
            d.payload = describeAudio(std::move(bytes));
            break;
        case AssetKind::Manifest: {
            // Parsed before the bytes are moved away, because the payload keeps both the original
            // JSON and the parsed form.
            auto data = ManifestData::parse(bytes, archive.bundleName(), why);
            if (!data)
                return fail(why);
            d.payload = ManifestPayload{std::move(bytes), std::move(*data)};
            break;
        }
        case AssetKind::Sprite:
            break;
    }
    d.ok = true;
    return d;
}

std::vector<const IndexEntry*> neededTextures(const BundleArchive& archive,
                                              const DecodedAsset& decoded) {
    std::vector<const IndexEntry*> out;
    if (!decoded.ok)
        return out;
    const BundleIndex& index = archive.index();
    if (const auto* s = std::get_if<SpriteData>(&decoded.payload)) {
        // A name that is no texture of this bundle is left out without an error; materialize
        // reports it when it makes the sprite or material.
        if (const IndexEntry* t = index.find(s->texture, Texture::staticType()))
            out.push_back(t);
    } else if (const auto* m = std::get_if<MaterialData>(&decoded.payload)) {
        for (const auto& [property, name] : m->textures) {
            const IndexEntry* t = index.find(name, Texture::staticType());
            // Two properties that name the same texture yield one entry, so it is decoded once.
            if (t && std::find(out.begin(), out.end(), t) == out.end())
                out.push_back(t);
        }
    }
    return out;
}

}  // namespace pc::content::detail
