/*
 * Holds the list of a bundle's assets and converts it to and from JSON. parse() checks the shape
 * of the document and passes each asset to add(), which enforces the rules between assets;
 * serialize() writes the same shape back. Assets stay in m_assets in the order added, while
 * m_byName maps lower-case names to positions there, so lookups ignore case. find() and
 * findStored() return pointers into m_assets, which a later add() may invalidate.
 */
#include "runtime/content/bundle_index.hpp"

#include <fmt/format.h>

#include <cmath>

#include "runtime/content/bundle_name.hpp"

namespace pc::content {

namespace {

using nlohmann::json;

// Compared without case because the archive treats names that differ only in case as the same
// entry.
bool reserved(std::string_view name) {
    return equalsIgnoreCase(name, BundleIndex::kEntryName) ||
           equalsIgnoreCase(name, BundleIndex::kSignatureEntryName);
}

// Throws on bad input, which parse() turns into its error text. The limit of 1e9 is inclusive and
// tested on the double. Large values can still lose precision in the float: 16777217 becomes
// 16777216.
float finiteNumber(const json& v, std::string_view what) {
    if (!v.is_number())
        throw std::invalid_argument(fmt::format("{}: expected a number", what));
    double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 1e9) {
        throw std::invalid_argument(fmt::format("{}: out of range", what));
    }
    return static_cast<float>(d);
}

}  // namespace

// Insertion comes last, so a refused entry leaves the index unchanged. A sprite's texture must
// already have been added.
bool BundleIndex::add(IndexEntry entry, std::string& error) {
    if (entry.name.empty()) {
        error = "field 'name': empty";
        return false;
    }
    for (char c : entry.name) {
        // Entry names travel as C strings through the archive library.
        if (static_cast<unsigned char>(c) < 0x20) {
            error = "field 'name': holds a control character";
            return false;
        }
    }
    if (reserved(entry.name)) {
        error = fmt::format("field 'name': '{}' is reserved", entry.name);
        return false;
    }
    // Refuses both mismatches: a sprite without sprite data and another kind that carries it.
    if (entry.sprite.has_value() != (entry.kind == AssetKind::Sprite)) {
        error = "field 'kind': sprite data belongs to sprites only";
        return false;
    }
    std::string lower = toLowerAscii(entry.name);
    auto [first, last] = m_byName.equal_range(lower);
    for (auto it = first; it != last; ++it) {
        const IndexEntry& other = m_assets[it->second];
        // Entries may share a name if their kinds differ and at most one of them is stored. So a
        // name and kind pick out one entry, and a name has at most one stored entry.
        if (other.kind == entry.kind || (other.stored() && entry.stored())) {
            error =
                fmt::format("field 'name': '{}' is listed twice (names ignore case)", entry.name);
            return false;
        }
    }
    if (entry.sprite) {
        // At most one texture can match, since a second one of the same name would have been
        // refused. The pointer is used before push_back() below, which may move the assets.
        const IndexEntry* texture = nullptr;
        auto [tf, tl] = m_byName.equal_range(toLowerAscii(entry.sprite->texture));
        for (auto it = tf; it != tl; ++it) {
            if (m_assets[it->second].kind == AssetKind::Texture)
                texture = &m_assets[it->second];
        }
        if (!texture) {
            error = fmt::format("field 'texture': '{}' is not a texture listed before the sprite",
                                entry.sprite->texture);
            return false;
        }
        // Keep the texture's spelling so lookups of it are exact afterwards.
        entry.sprite->texture = texture->name;
    }
    // The position is taken before the push: with three assets present, the new one gets 3.
    // Positions stay right when the vector grows, where pointers would not.
    m_byName.emplace(std::move(lower), m_assets.size());
    m_assets.push_back(std::move(entry));
    return true;
}

std::optional<BundleIndex> BundleIndex::parse(std::span<const uint8_t> bytes, std::string& error) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "index: not a JSON object";
        return std::nullopt;
    }
    for (auto& [key, value] : doc.items()) {
        if (key != "format" && key != "assets") {
            error = fmt::format("index: field '{}': unknown", key);
            return std::nullopt;
        }
    }
    // The contains() test comes first because operator[] on this non-const object would insert a
    // missing key. A number written with a decimal point is refused even if its value equals
    // kFormat.
    if (!doc.contains("format") || !doc["format"].is_number_integer() ||
        doc["format"].get<int64_t>() != kFormat) {
        error = fmt::format("index: field 'format': expected {}", kFormat);
        return std::nullopt;
    }
    if (!doc.contains("assets") || !doc["assets"].is_array()) {
        error = "index: field 'assets': expected an array";
        return std::nullopt;
    }
    BundleIndex index;
    size_t position = 0;
    for (const json& item : doc["assets"]) {
        // The label gains the name once it is known, so an error can read "index: asset 2 'hero':
        // field 'pivot': expected [x, y]". Positions count from 0.
        std::string label = fmt::format("index: asset {}", position);
        try {
            if (!item.is_object())
                throw std::invalid_argument("expected an object");
            IndexEntry entry;
            // item is const, and operator[] on a const object must not be given a missing key, so
            // contains() guards each access.
            if (!item.contains("name") || !item["name"].is_string()) {
                throw std::invalid_argument("field 'name': expected a string");
            }
            entry.name = item["name"].get<std::string>();
            label += fmt::format(" '{}'", entry.name);
            if (!item.contains("kind") || !item["kind"].is_string() ||
                !parseAssetKind(item["kind"].get<std::string>(), entry.kind)) {
                throw std::invalid_argument("field 'kind': expected an asset kind name");
            }
            // Runs after the kind is known, because the sprite fields are accepted for sprites
            // only.
            for (auto& [key, value] : item.items()) {
                bool spriteKey =
                    key == "texture" || key == "rect" || key == "pivot" || key == "pixelsPerUnit";
                if (key != "name" && key != "kind" &&
                    !(spriteKey && entry.kind == AssetKind::Sprite)) {
                    throw std::invalid_argument(fmt::format("field '{}': unknown", key));
                }
            }
            if (entry.kind == AssetKind::Sprite) {
                SpriteData s;
                if (!item.contains("texture") || !item["texture"].is_string()) {
                    throw std::invalid_argument("field 'texture': expected a string");
                }
                s.texture = item["texture"].get<std::string>();
                if (!item.contains("rect") || !item["rect"].is_array() ||
                    item["rect"].size() != 4) {
                    throw std::invalid_argument("field 'rect': expected [x, y, width, height]");
                }
                const json& r = item["rect"];
                s.rect = {finiteNumber(r[0], "field 'rect'"), finiteNumber(r[1], "field 'rect'"),
                          finiteNumber(r[2], "field 'rect'"), finiteNumber(r[3], "field 'rect'")};
                // A width or height of zero is allowed.
                if (s.rect.width < 0 || s.rect.height < 0) {
                    throw std::invalid_argument("field 'rect': negative size");
                }
                // Pivot and pixelsPerUnit are optional; when absent, the values SpriteData starts
                // with stay in place.
                if (item.contains("pivot")) {
                    const json& p = item["pivot"];
                    if (!p.is_array() || p.size() != 2) {
                        throw std::invalid_argument("field 'pivot': expected [x, y]");
                    }
                    s.pivot = {finiteNumber(p[0], "field 'pivot'"),
                               finiteNumber(p[1], "field 'pivot'")};
                }
                if (item.contains("pixelsPerUnit")) {
                    s.pixelsPerUnit = finiteNumber(item["pixelsPerUnit"], "field 'pixelsPerUnit'");
                    // Tested after the conversion to float, so a tiny positive value such as
                    // 1e-60, which becomes 0, is refused too.
                    if (s.pixelsPerUnit <= 0) {
                        throw std::invalid_argument("field 'pixelsPerUnit': must be above 0");
                    }
                }
                entry.sprite = std::move(s);
            }
            std::string why;
            if (!index.add(std::move(entry), why))
                throw std::invalid_argument(why);
        } catch (const std::exception& e) {
            error = fmt::format("{}: {}", label, e.what());
            return std::nullopt;
        }
        ++position;
    }
    return index;
}

// Writes assets in the order they were added, so a texture still comes before the sprites that use
// it, as parse() needs.
std::string BundleIndex::serialize() const {
    json assets = json::array();
    for (const IndexEntry& e : m_assets) {
        json item = {{"name", e.name}, {"kind", assetKindName(e.kind)}};
        if (e.sprite) {
            item["texture"] = e.sprite->texture;
            item["rect"] = {e.sprite->rect.x, e.sprite->rect.y, e.sprite->rect.width,
                            e.sprite->rect.height};
            item["pivot"] = {e.sprite->pivot.x, e.sprite->pivot.y};
            item["pixelsPerUnit"] = e.sprite->pixelsPerUnit;
        }
        assets.push_back(std::move(item));
    }
    return json{{"format", kFormat}, {"assets", std::move(assets)}}.dump();
}

const IndexEntry* BundleIndex::find(std::string_view name, const scene::TypeInfo& type) const {
    auto [first, last] = m_byName.equal_range(toLowerAscii(name));
    const IndexEntry* best = nullptr;
    for (auto it = first; it != last; ++it) {
        const IndexEntry& e = m_assets[it->second];
        // A request for a base type also matches kinds derived from it. If several entries fit,
        // the lower address wins, which is the one added first, whatever order the map yields them
        // in.
        if (assetKindType(e.kind).isA(type) && (!best || &e < best))
            best = &e;
    }
    return best;
}

const IndexEntry* BundleIndex::findStored(std::string_view name) const {
    auto [first, last] = m_byName.equal_range(toLowerAscii(name));
    // The first hit is enough, because add() lets at most one stored entry have a given name.
    for (auto it = first; it != last; ++it) {
        if (m_assets[it->second].stored())
            return &m_assets[it->second];
    }
    return nullptr;
}

}  // namespace pc::content
