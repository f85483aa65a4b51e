#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/content/asset.hpp"

namespace pc::content {

/// One asset a bundle holds. Every kind but Sprite is stored as an archive
/// entry under the asset's name; a sprite is a rectangle of a stored texture
/// and lives in the index only.
struct IndexEntry {
    std::string name;
    AssetKind kind = AssetKind::Text;
    /// Set for sprites only.
    std::optional<SpriteData> sprite;

    bool stored() const { return kind != AssetKind::Sprite; }
};

// The index is the archive entry ".index", JSON:
//   {"format": 1,
//    "assets": [{"name": "Patcher.lua_64.bytes", "kind": "TextAsset"},
//               {"name": "icons@flag", "kind": "Texture"},
//               {"name": "red", "kind": "Sprite", "texture": "icons@flag",
//                "rect": [x, y, w, h], "pivot": [0.5, 0.5], "pixelsPerUnit": 100}]}
// Names are unique per kind ignoring case, and stored names are unique
// ignoring case across kinds (they are entry names). A sprite's texture must
// be a Texture of the index. Unknown keys are errors.

/// A bundle's list of assets, in index order. Any thread once built.
class BundleIndex {
  public:
    static constexpr std::string_view kEntryName = ".index";
    static constexpr std::string_view kSignatureEntryName = ".signature";
    static constexpr int kFormat = 1;

    /// Any thread. Parses index bytes; nothing with an error naming the asset
    /// (by position and name) and the field at fault.
    static std::optional<BundleIndex> parse(std::span<const uint8_t> bytes, std::string& error);
    /// Any thread. Checks and adds an entry; false with the reason (duplicate,
    /// reserved name, sprite without its texture). Used by writers.
    bool add(IndexEntry entry, std::string& error);
    /// Any thread. Compact JSON in the format above.
    std::string serialize() const;

    const std::vector<IndexEntry>& assets() const { return m_assets; }
    /// The first entry with this name ignoring case whose kind is, or derives
    /// from, `type`; nullptr when there is none.
    const IndexEntry* find(std::string_view name, const scene::TypeInfo& type) const;
    /// The stored entry of this name ignoring case, or nullptr.
    const IndexEntry* findStored(std::string_view name) const;

  private:
    std::vector<IndexEntry> m_assets;
    // Lower-case name to positions in m_assets.
    std::multimap<std::string, size_t, std::less<>> m_byName;
};

}  // namespace pc::content
