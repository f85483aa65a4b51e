#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/content/bundle_index.hpp"
#include "runtime/content/signature.hpp"

namespace pc::content {

/// Builds a bundle archive. The output depends only on what was added and in
/// which order (fixed entry times and attributes, fixed compression), so the
/// same input always gives the same bytes. Any thread; one instance per bundle.
class BundleWriter {
  public:
    /// Adds a stored asset (any kind but Sprite) under its name; false with the
    /// reason for a duplicate or a reserved name.
    bool add(std::string name, AssetKind kind, std::string bytes, std::string& error);
    /// Adds a sprite of a texture added before; false with the reason.
    bool addSprite(std::string name, SpriteData sprite, std::string& error);

    const BundleIndex& index() const { return m_index; }

    /// Writes the archive: the index, then the stored assets in index order,
    /// then, with a key, the signature over `bundleName` and those entries.
    /// False with the reason when the archive cannot be made.
    bool write(std::string_view bundleName, const SigningKey* key, std::vector<uint8_t>& out,
               std::string& error) const;

  private:
    BundleIndex m_index;
    std::vector<std::pair<std::string, std::string>> m_stored;
};

/// Any thread. Writes a zip of the entries in the given order with fixed
/// times, attributes and compression. False with the reason.
bool writeDeterministicZip(const std::vector<std::pair<std::string, std::string>>& entries,
                           std::vector<uint8_t>& out, std::string& error);

}  // namespace pc::content
