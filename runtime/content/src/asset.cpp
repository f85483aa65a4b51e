/*
 * Turns raw file bytes into asset data and implements the run-time side of materials. Images pass
 * a signature and Huffman table check before stb_image sees them, and JSON is parsed into a local
 * value that is handed out after every field has been accepted. The parsers report failure through
 * a false return and an error text, not an exception. Material values live in maps keyed by
 * integer ids, which come from one process-wide, mutex-guarded name table.
 */
#include "runtime/content/asset.hpp"

#include <fmt/format.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_manifest.hpp"
#include "runtime/scene/math_json.hpp"

namespace pc::content {

namespace {

struct KindRow {
    AssetKind kind;
    std::string_view name;
};

// The single source for both directions of the name mapping, so kinds and names must each be
// unique. A new kind needs a row here and a case in `assetKindType`; without the row its name
// comes out as "?" and cannot be parsed back.
constexpr KindRow kKinds[] = {
    {AssetKind::Text, "TextAsset"},      {AssetKind::Texture, "Texture"},
    {AssetKind::Sprite, "Sprite"},       {AssetKind::Material, "Material"},
    {AssetKind::Shader, "Shader"},       {AssetKind::Template, "Template"},
    {AssetKind::AudioClip, "AudioClip"}, {AssetKind::Manifest, "BundleManifest"},
};

}  // namespace

std::string_view assetKindName(AssetKind kind) {
    for (const auto& row : kKinds) {
        if (row.kind == kind)
            return row.name;
    }
    return "?";
}

// Matching is exact and case-sensitive, and `out` is left untouched when nothing matches.
bool parseAssetKind(std::string_view text, AssetKind& out) {
    for (const auto& row : kKinds) {
        if (row.name == text) {
            out = row.kind;
            return true;
        }
    }
    return false;
}

// The switch has no default, so compilers can warn about an enumerator without a case. A value
// outside the enumeration falls through to the base `Asset` type.
const scene::TypeInfo& assetKindType(AssetKind kind) {
    switch (kind) {
        case AssetKind::Text:
            return TextAsset::staticType();
        case AssetKind::Texture:
            return Texture::staticType();
        case AssetKind::Sprite:
            return Sprite::staticType();
        case AssetKind::Material:
            return Material::staticType();
        case AssetKind::Shader:
            return Shader::staticType();
        case AssetKind::Template:
            return Template::staticType();
        case AssetKind::AudioClip:
            return AudioClip::staticType();
        case AssetKind::Manifest:
            return BundleManifest::staticType();
    }
    return Asset::staticType();
}

namespace {

// The JPEG Huffman tables of one DHT segment's payload: each table is a class
// byte, 16 code counts and that many values. Bytes past the end read as 0, as
// the decoder reads them.
bool huffmanTablesFit(std::string_view payload) {
    auto at = [&](size_t i) -> unsigned {
        return i < payload.size() ? static_cast<unsigned char>(payload[i]) : 0u;
    };
    size_t p = 0;
    while (p < payload.size()) {
        unsigned codes = 0;
        for (size_t i = 0; i < 16; ++i)
            codes += at(p + 1 + i);
        if (codes > 256)
            return false;
        // Steps over the class byte, the 16 counts and the values. A table with 12 codes takes 17
        // + 12 = 29 bytes. On a truncated payload `p` may land past the end, which simply ends the
        // loop.
        p += 17 + codes;
    }
    return true;
}

// Walks the marker segments of a JPEG (and the markers between scans) and
// checks every Huffman table segment.
bool jpegTablesFit(std::string_view b) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    size_t pos = 2;
    while (pos + 1 < b.size()) {
        if (byte(pos) != 0xFF)
            return true;  // not a marker: the decoder fails on it by itself
        const unsigned marker = byte(pos + 1);
        // Any number of 0xFF bytes may precede a marker code. Moving one byte keeps the second
        // 0xFF as the possible start of the marker.
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        pos += 2;
        if (marker == 0xD9)
            return true;
        // These markers stand alone with no length field; reading one would take the following
        // bytes for a size and lose the position.
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (pos + 2 > b.size())
            return true;
        // The length is big-endian and counts its own two bytes, so the payload starts at `pos +
        // 2`. Bytes 00 1F give 31, which leaves 29 bytes of payload: one table with 12 codes. A
        // value below 2 cannot be valid.
        const size_t length = (size_t{byte(pos)} << 8) | byte(pos + 1);
        if (length < 2)
            return true;
        // Clamped so that a segment cut off by the end of the file is still checked as far as it
        // goes.
        const size_t end = std::min(b.size(), pos + length);
        if (marker == 0xC4 && !huffmanTablesFit(b.substr(pos + 2, end - std::min(end, pos + 2))))
            return false;
        pos = end;
        // A scan header is followed by data without a length, so the next marker has to be
        // searched for. The search stops on the marker's 0xFF without consuming it, and the outer
        // loop then handles it; that way tables between the scans of a progressive JPEG are
        // checked too.
        if (marker == 0xDA) {
            // Entropy-coded data: a 0xFF there is stuffed (FF 00), a restart
            // marker or fill; any other marker ends the scan.
            while (pos + 1 < b.size()) {
                if (byte(pos) == 0xFF) {
                    const unsigned next = byte(pos + 1);
                    if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
                        break;
                    // FF 00 and restart markers are skipped whole. For FF FF just one byte is
                    // skipped, since the second may begin a real marker.
                    pos += next == 0xFF ? 1 : 2;
                    continue;
                }
                ++pos;
            }
        }
    }
    return true;
}

}  // namespace

// Judges by leading bytes, not by file name. The size tests come first in each condition so that
// `memcmp` does not read past a short input; an empty one fails both.
bool checkImageBytes(std::string_view bytes, std::string& error) {
    const bool png = bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
    const bool jpeg = bytes.size() >= 3 && std::memcmp(bytes.data(), "\xff\xd8\xff", 3) == 0;
    if (!png && !jpeg) {
        error = "not a PNG or JPEG image";
        return false;
    }
    if (jpeg && !jpegTablesFit(bytes)) {
        error = "not an image: a JPEG Huffman table holds more than 256 codes";
        return false;
    }
    return true;
}

bool decodeTexture(std::string_view bytes, TextureData& out, std::string& error,
                   std::optional<int> maxDimension) {
    // stb_image takes the length as an int, so anything larger must be refused before the cast
    // below.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        error = "image too large";
        return false;
    }
    // Only the two formats the content uses, checked before the decoder sees
    // a byte: it would also take others, through readers of its own.
    if (!checkImageBytes(bytes, error))
        return false;
    int w = 0, h = 0, channels = 0;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int len = static_cast<int>(bytes.size());
    // Reads just the header, so the side limit below can turn an image away before memory for its
    // pixels is allocated.
    if (!stbi_info_from_memory(data, len, &w, &h, &channels)) {
        error = std::string("not an image: ") + stbi_failure_reason();
        return false;
    }
    // The limit applies to each side on its own: with a limit of 4096, 5000x10 is refused and
    // 4096x4096 passes. Without `maxDimension` this test is skipped.
    if (maxDimension && (w <= 0 || h <= 0 || w > *maxDimension || h > *maxDimension)) {
        error = fmt::format("the image is {}x{}, more than {} pixels a side", w, h, *maxDimension);
        return false;
    }
    // The final 4 asks for RGBA whatever the file holds, which the row size below relies on.
    // `channels` still receives the file's own count and is not used further.
    stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
    if (!pixels) {
        error = std::string("cannot decode image: ") + stbi_failure_reason();
        return false;
    }
    // `out` is written from here on, so a failed decode leaves it as it was.
    out.width = w;
    out.height = h;
    // Files hold the top row first; textures keep the bottom row first.
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // With three rows, file row 0 is copied to row 2, row 1 stays and row 2 goes to row 0.
    out.rgba.resize(rowBytes * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(out.rgba.data() + rowBytes * static_cast<size_t>(h - 1 - y),
                    pixels + rowBytes * static_cast<size_t>(y), rowBytes);
    stbi_image_free(pixels);
    return true;
}

// Returns an empty string on any failure. The opening test also protects the pointer arithmetic
// below, which needs at least one row and a span covering the whole image; extra bytes in the span
// are ignored.
std::string encodePng(int width, int height, std::span<const uint8_t> rgba) {
    std::string out;
    if (width <= 0 || height <= 0 ||
        rgba.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return out;
    // The callback may run several times, so it appends. For a 2x3 image a row is 8 bytes: writing
    // starts at offset 16 and the stride of -8 leads to 8 and then 0.
    const int ok = stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            static_cast<std::string*>(ctx)->append(static_cast<const char*>(data),
                                                   static_cast<size_t>(size));
        },
        &out, width, height, 4,
        // The last row of the bottom-first pixels is the file's first row:
        // a negative stride walks them upwards.
        rgba.data() + static_cast<size_t>(width) * 4 * static_cast<size_t>(height - 1), -width * 4);
    // Drops any part already appended, so callers never receive half a PNG.
    if (!ok)
        out.clear();
    return out;
}

bool parseMaterial(std::string_view json, MaterialData& out, std::string& error) {
    // The false argument turns off parse exceptions; broken JSON comes back as a discarded value
    // instead.
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "not a JSON object";
        return false;
    }
    std::string field;
    try {
        // Filled separately and moved to `out` at the end, so an error halfway leaves the caller's
        // data unchanged.
        MaterialData m;
        for (auto& [key, value] : doc.items()) {
            // Kept up to date because the catch block puts it in the message. A bad entry `x`
            // under "floats" is reported as "field 'floats.x': expected a number".
            field = key;
            if (key == "shader") {
                m.shader = value.get<std::string>();
            } else if (key == "color") {
                m.color = value.get<scene::Color>();
            } else if (key == "floats") {
                for (auto& [k, v] : value.items()) {
                    field = "floats." + k;
                    // Needed because nlohmann's `get<float>` also accepts booleans and would turn
                    // true into 1.
                    if (!v.is_number())
                        throw std::invalid_argument("expected a number");
                    m.floats[k] = v.get<float>();
                }
            } else if (key == "vectors") {
                for (auto& [k, v] : value.items()) {
                    field = "vectors." + k;
                    m.vectors[k] = v.get<scene::Vector4>();
                }
            } else if (key == "textures") {
                for (auto& [k, v] : value.items()) {
                    field = "textures." + k;
                    m.textures[k] = v.get<std::string>();
                }
            } else if (key == "keywords") {
                m.keywords = value.get<std::vector<std::string>>();
            } else {
                // Unknown keys are errors, so a misspelt field is reported instead of silently
                // having no effect.
                throw std::invalid_argument("unknown field");
            }
        }
        if (m.shader.empty()) {
            // Without this the message would blame the last key read. A missing and an empty
            // shader name are treated alike.
            field = "shader";
            throw std::invalid_argument("required");
        }
        out = std::move(m);
        return true;
    } catch (const std::exception& e) {
        error = "field '" + field + "': " + e.what();
        return false;
    }
}

// Accepts an object with exactly one member, a non-empty string "name". The tests run left to
// right, so `doc["name"]` is reached once the member is known to exist.
bool parseShader(std::string_view json, std::string& shaderName, std::string& error) {
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || doc.size() != 1 || !doc.contains("name") ||
        !doc["name"].is_string() || doc["name"].get<std::string>().empty()) {
        error = "field 'name': a shader is {\"name\": \"<shader name>\"}";
        return false;
    }
    shaderName = doc["name"].get<std::string>();
    return true;
}

// Recognises the container by its first bytes and keeps the data whatever it is. Channels,
// frequency and length are read for WAV alone; for the other formats they keep the defaults of
// `AudioClipData`.
AudioClipData describeAudio(std::string bytes) {
    AudioClipData d;
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
    };
    // Builds little-endian values byte by byte, independent of alignment and host byte order: 44
    // AC 00 00 gives 0xAC44, or 44100. The callers check that the bytes exist.
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 &&
        bytes.compare(8, 4, "WAVE") == 0) {
        d.format = "wav";
        uint32_t byteRate = 0;
        size_t at = 12;
        while (at + 8 <= bytes.size()) {
            std::string_view id(bytes.data() + at, 4);
            uint32_t size = u32(at + 4);
            size_t body = at + 8;
            if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
                d.channels = static_cast<int>(u16(body + 2));
                d.frequency = static_cast<int>(u32(body + 4));
                // The length of a "data" chunk is worked out from this, so it is set only if "fmt
                // " came earlier; while it is 0 the data chunk is passed over, which also avoids
                // dividing by zero.
                byteRate = u32(body + 8);
            } else if (id == "data" && byteRate > 0) {
                uint64_t available = bytes.size() - body;
                // The declared size is capped at what the file really holds. At 176400 bytes per
                // second, 352800 bytes of data give 2.0 seconds.
                d.length = static_cast<double>(std::min<uint64_t>(size, available)) / byteRate;
            }
            if (size > bytes.size() - body)
                break;
            // RIFF chunks are padded to an even size and the pad byte is not counted: after a body
            // of 5 bytes the next chunk starts 6 bytes on.
            at = body + size + (size & 1);
        }
    } else if (bytes.size() >= 4 && bytes.compare(0, 4, "OggS") == 0) {
        d.format = "ogg";
    } else if ((bytes.size() >= 3 && bytes.compare(0, 3, "ID3") == 0) ||
               (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xff &&
                (static_cast<uint8_t>(bytes[1]) & 0xe0) == 0xe0)) {
        d.format = "mp3";
    } else {
        d.format = "unknown";
    }
    // Must stay last: the lambdas above read through `bytes`, which is empty or unspecified after
    // the move.
    d.bytes = std::move(bytes);
    return d;
}

Bundle* Asset::bundle() const {
    return m_bundle.get();
}

// Copies the value maps, so later changes to either material do not show in the other. The
// textures are not duplicated; both materials refer to the same ones. A new member of `Material`
// has to be added here by hand.
std::unique_ptr<Material> Material::clone(std::string name) const {
    auto m = std::make_unique<Material>(std::move(name), m_shader);
    m->m_color = m_color;
    m->m_renderQueue = m_renderQueue;
    m->m_floats = m_floats;
    m->m_vectors = m_vectors;
    m->m_matrices = m_matrices;
    m->m_textures = m_textures;
    m->m_keywords = m_keywords;
    return m;
}

namespace {

// `names[id]` and `ids[name]` mirror each other and must change together under `lock`. Entries are
// added but not removed, so an id stays valid for the life of the process.
struct PropertyTable {
    std::mutex lock;
    // `std::less<>` allows a search by string_view without building a string first.
    std::map<std::string, int, std::less<>> ids;
    std::vector<std::string> names;
};

PropertyTable& propertyTable() {
    static PropertyTable table;
    return table;
}

template <class Map, class T>
T lookup(const Map& map, int id, const T& fallback) {
    auto it = map.find(id);
    return it == map.end() ? fallback : it->second;
}

}  // namespace

// Looks up or creates: the first caller to use a name fixes its id, and the next free id is the
// current count. Ids depend on the order of first use, so they must not be saved to files or
// compared between runs.
int propertyId(std::string_view name) {
    PropertyTable& t = propertyTable();
    std::lock_guard guard(t.lock);
    auto it = t.ids.find(name);
    if (it != t.ids.end())
        return it->second;
    const int id = static_cast<int>(t.names.size());
    t.names.emplace_back(name);
    t.ids.emplace(std::string(name), id);
    return id;
}

// Returns a copy because another thread may add a name and reallocate the vector once the lock is
// released. Negative and unassigned ids give an empty string.
std::string propertyName(int id) {
    PropertyTable& t = propertyTable();
    std::lock_guard guard(t.lock);
    if (id < 0 || static_cast<size_t>(id) >= t.names.size())
        return {};
    return t.names[static_cast<size_t>(id)];
}

int Material::mainTextureId() {
    // Looked up once and cached, so later calls take neither the table's lock nor a map search.
    static const int id = propertyId(kMainTexture);
    return id;
}

float Material::getFloat(int id, float fallback) const {
    return lookup(m_floats, id, fallback);
}

void Material::setFloat(int id, float value) {
    m_floats[id] = value;
}

scene::Vector4 Material::getVector(int id, scene::Vector4 fallback) const {
    return lookup(m_vectors, id, fallback);
}

void Material::setVector(int id, scene::Vector4 value) {
    m_vectors[id] = value;
}

scene::Matrix4x4 Material::getMatrix(int id, const scene::Matrix4x4& fallback) const {
    return lookup(m_matrices, id, fallback);
}

void Material::setMatrix(int id, const scene::Matrix4x4& value) {
    m_matrices[id] = value;
}

// A null result has two causes: no entry for the id, or an entry that holds no texture.
// `hasProperty` tells them apart.
Texture* Material::getTexture(int id) const {
    auto it = m_textures.find(id);
    return it == m_textures.end() ? nullptr : it->second.get();
}

// Setting nullptr keeps the entry, so `hasProperty` still answers true afterwards.
void Material::setTexture(int id, Texture* texture) {
    m_textures[id] = texture;
}

// An id may be present in several maps at once, since the setters do not clear the other kinds.
bool Material::hasProperty(int id) const {
    return m_floats.contains(id) || m_vectors.contains(id) || m_matrices.contains(id) ||
           m_textures.contains(id);
}

bool Material::isKeywordEnabled(std::string_view keyword) const {
    return std::find(m_keywords.begin(), m_keywords.end(), keyword) != m_keywords.end();
}

// The check keeps a repeated call from adding a second copy; new keywords go to the end, so the
// list stays in the order of enabling.
void Material::enableKeyword(const std::string& keyword) {
    if (!isKeywordEnabled(keyword))
        m_keywords.push_back(keyword);
}

// Removes every equal entry, and does nothing when the keyword is not enabled.
void Material::disableKeyword(std::string_view keyword) {
    std::erase_if(m_keywords, [&](const std::string& k) { return k == keyword; });
}

}  // namespace pc::content
