#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/scene/math.hpp"
#include "runtime/scene/matrix.hpp"
#include "runtime/scene/object.hpp"

namespace pc::content {

class Bundle;

/// The kinds of asset a bundle's index can name. Their index spelling is the
/// class name ("TextAsset", "Texture", ...).
enum class AssetKind { Text, Texture, Sprite, Material, Shader, Template, AudioClip, Manifest };

/// Any thread. The index spelling of a kind.
std::string_view assetKindName(AssetKind kind);
/// Any thread. Parses an index spelling; false for anything else.
bool parseAssetKind(std::string_view text, AssetKind& out);
/// Any thread. The class that a kind is loaded as.
const scene::TypeInfo& assetKindType(AssetKind kind);

/// Base of every asset. Owned by the process's asset store (AssetStore);
/// knows the bundle that made it while that bundle is loaded. Main thread.
class Asset : public scene::Object {
  public:
    PC_OBJECT_TYPE(Asset, scene::Object)
    explicit Asset(std::string name) : Object(std::move(name)) {}

    /// Main thread. The bundle it came from, or nullptr once that is unloaded
    /// (or for an asset made in code).
    Bundle* bundle() const;

  private:
    friend class Bundle;
    scene::Handle<Bundle> m_bundle;
};

/// Text or bytes, kept exactly as stored.
class TextAsset : public Asset {
  public:
    PC_OBJECT_TYPE(TextAsset, Asset)
    TextAsset(std::string name, std::string bytes)
        : Asset(std::move(name)), m_bytes(std::move(bytes)) {}
    /// Main thread. The stored bytes; valid while the asset lives.
    const std::string& bytes() const { return m_bytes; }
    std::string_view text() const { return m_bytes; }

  private:
    std::string m_bytes;
};

/// Decoded pixels of a texture: 8-bit RGBA rows, bottom row first (row 0 at
/// v = 0), the order raw texture bytes and read-backs use.
struct TextureData {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

/// Any thread. Whether the bytes may be handed to the image decoder at all:
/// a PNG or JPEG signature (no other format's reader ever sees them) and, for
/// JPEG, Huffman tables of at most 256 codes each (the decoder writes past its
/// tables otherwise). False with the reason.
bool checkImageBytes(std::string_view bytes, std::string& error);

/// Any thread. Decodes PNG or JPEG bytes into rows bottom row first (the
/// file's top row becomes the last row); false with the decoder's reason.
/// With `maxDimension`, a picture wider or taller than that is refused from
/// its header alone, before any pixel is allocated (a small file may claim a
/// huge picture).
bool decodeTexture(std::string_view bytes, TextureData& out, std::string& error,
                   std::optional<int> maxDimension = std::nullopt);

/// Any thread. `width` x `height` 8-bit RGBA rows, bottom row first, as PNG
/// bytes (the file holds them top row first); empty when a side is not
/// positive or `rgba` holds fewer pixels.
std::string encodePng(int width, int height, std::span<const uint8_t> rgba);

/// How a texture stores a pixel: 8-bit RGBA, 8-bit RGB, or one alpha byte.
enum class TextureFormat { RGBA8, RGB24, Alpha8 };
/// How samples between texel centres are made.
enum class FilterMode { Point, Bilinear };
/// What coordinates outside [0, 1] read.
enum class WrapMode { Clamp, Repeat };

/// Any thread. Bytes per pixel of a format (4, 3 or 1).
int bytesPerPixel(TextureFormat format);

/// Any thread. 1 / 255 times each byte value, so that a byte read as a float
/// and written back is the same byte.
inline constexpr std::array<float, 256> kByteToFloat = [] {
    std::array<float, 256> t{};
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<float>(i) / 255.0f;
    return t;
}();

/// A read-only look at a texture's pixels for code that samples in bulk (the
/// render kernels): rows bottom first, `bytesPerPixel` bytes a pixel. Valid
/// while the texture is neither resized nor destroyed. Any thread, given no
/// one writes the texture meanwhile.
struct TextureView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    TextureFormat format = TextureFormat::RGBA8;
    FilterMode filter = FilterMode::Bilinear;
    WrapMode wrap = WrapMode::Clamp;

    bool empty() const { return pixels == nullptr || width <= 0 || height <= 0; }
    /// The texel at (x, y) (y from the bottom), wrapped per `wrap`. RGB24
    /// reads alpha 1; Alpha8 reads white with its alpha. Empty reads clear.
    scene::Color fetch(int x, int y) const;
    /// The colour at (u, v) by `filter`: texel centres at (i + 0.5) / width;
    /// bilinear mixes the four nearest texels, wrapped per `wrap`.
    scene::Color sample(float u, float v) const;
};

/// Pixels with a format, filter and wrap mode. Row 0 is the bottom row
/// (v = 0). Main thread.
class Texture : public Asset {
  public:
    PC_OBJECT_TYPE(Texture, Asset)
    /// An RGBA8 texture of decoded pixels.
    Texture(std::string name, TextureData data);
    /// A texture of the size and format, every byte 0 (sides below 0 read 0).
    Texture(std::string name, int width, int height, TextureFormat format);

    int width() const { return m_width; }
    int height() const { return m_height; }
    TextureFormat format() const { return m_format; }
    FilterMode filter() const { return m_filter; }
    void setFilter(FilterMode filter) { m_filter = filter; }
    WrapMode wrap() const { return m_wrap; }
    void setWrap(WrapMode wrap) { m_wrap = wrap; }

    /// Main thread. The raw bytes: width * height * bytesPerPixel(format),
    /// rows bottom first.
    const std::vector<uint8_t>& pixels() const { return m_pixels; }
    /// Main thread. Replaces every pixel; a length other than width * height
    /// * bytesPerPixel(format) is refused (false, with the expected length in
    /// `error`) and changes nothing.
    bool setRawBytes(std::span<const uint8_t> bytes, std::string& error);
    /// Main thread. New size (and format when given); every byte becomes 0.
    /// False for a negative side.
    virtual bool resize(int width, int height, std::optional<TextureFormat> format = std::nullopt);
    /// Main thread. Writes `width` x `height` RGBA8 pixels (rows bottom
    /// first) at (x, y), converted to the texture's format; the part outside
    /// the texture is skipped. False when `rgba` is too short.
    bool writeRegion(int x, int y, int width, int height, std::span<const uint8_t> rgba);

    /// Main thread. The texel at (x, y), y from the bottom, wrapped.
    scene::Color getPixel(int x, int y) const { return view().fetch(x, y); }
    /// Main thread. The filtered colour at (u, v).
    scene::Color sample(float u, float v) const { return view().sample(u, v); }
    /// Main thread. A sampling view of the current pixels and modes.
    TextureView view() const {
        return {m_pixels.data(), m_width, m_height, m_format, m_filter, m_wrap};
    }

  protected:
    /// For targets drawn into (render textures): the bytes in place.
    std::vector<uint8_t>& mutablePixels() { return m_pixels; }

  private:
    int m_width = 0;
    int m_height = 0;
    TextureFormat m_format = TextureFormat::RGBA8;
    FilterMode m_filter = FilterMode::Bilinear;
    WrapMode m_wrap = WrapMode::Clamp;
    std::vector<uint8_t> m_pixels;
};

/// A rectangle of a texture in pixels, origin at the texture's bottom-left.
struct SpriteRect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const SpriteRect&, const SpriteRect&) = default;
};

/// A sprite's geometry: where it sits in its texture and how it maps to units.
struct SpriteData {
    /// Asset name of the texture (same bundle).
    std::string texture;
    SpriteRect rect;
    /// Normalised within the rectangle: (0.5, 0.5) is its centre.
    scene::Vector2 pivot{0.5f, 0.5f};
    float pixelsPerUnit = 100;
};

class Sprite : public Asset {
  public:
    PC_OBJECT_TYPE(Sprite, Asset)
    Sprite(std::string name, SpriteData data, scene::Handle<Texture> texture)
        : Asset(std::move(name)), m_data(std::move(data)), m_texture(texture) {}
    /// Main thread. The sheet's texture; the sprite keeps it referenced.
    Texture* texture() const { return m_texture.get(); }
    const SpriteRect& rect() const { return m_data.rect; }
    scene::Vector2 pivot() const { return m_data.pivot; }
    float pixelsPerUnit() const { return m_data.pixelsPerUnit; }

  private:
    SpriteData m_data;
    scene::Handle<Texture> m_texture;
};

/// A material as stored: texture properties name textures of the same bundle.
struct MaterialData {
    std::string shader;
    scene::Color color = scene::Color::white();
    std::map<std::string, float> floats;
    std::map<std::string, scene::Vector4> vectors;
    std::map<std::string, std::string> textures;
    std::vector<std::string> keywords;
};

/// Any thread. Parses a material's JSON; false with the field at fault.
bool parseMaterial(std::string_view json, MaterialData& out, std::string& error);

/// Any thread. The process-wide id of a property name: the same name always
/// gives the same id, ids count up from 0 in order of first use. Locked.
int propertyId(std::string_view name);
/// Any thread. The name of an id from `propertyId`; empty for any other.
std::string propertyName(int id);

class Material : public Asset {
  public:
    PC_OBJECT_TYPE(Material, Asset)
    /// The texture property a material draws with, and the one a full-screen
    /// pass receives its source in.
    static constexpr std::string_view kMainTexture = "_MainTex";
    /// `render queue` value meaning "the kernel's own queue".
    static constexpr int kKernelQueue = -1;

    explicit Material(std::string name, std::string shader = {})
        : Asset(std::move(name)), m_shader(std::move(shader)) {}

    /// Main thread. A new material with this one's shader and every property
    /// (the clone references the same textures).
    std::unique_ptr<Material> clone(std::string name) const;

    const std::string& shader() const { return m_shader; }
    void setShader(std::string shader) { m_shader = std::move(shader); }
    scene::Color color() const { return m_color; }
    void setColor(scene::Color color) { m_color = color; }
    /// The draw order group; kKernelQueue (-1) takes the kernel's.
    int renderQueue() const { return m_renderQueue; }
    void setRenderQueue(int queue) { m_renderQueue = queue; }

    /// Main thread (reads also on row threads while a draw holds the main
    /// thread). Properties by interned id; the getters give the fallback when
    /// unset.
    float getFloat(int id, float fallback = 0) const;
    void setFloat(int id, float value);
    scene::Vector4 getVector(int id, scene::Vector4 fallback = {}) const;
    void setVector(int id, scene::Vector4 value);
    scene::Matrix4x4 getMatrix(int id,
                               const scene::Matrix4x4& fallback = scene::Matrix4x4{}) const;
    void setMatrix(int id, const scene::Matrix4x4& value);
    Texture* getTexture(int id) const;
    void setTexture(int id, Texture* texture);
    bool hasProperty(int id) const;

    /// Main thread. The same by name (interned on use).
    float getFloat(std::string_view property, float fallback = 0) const {
        return getFloat(propertyId(property), fallback);
    }
    void setFloat(std::string_view property, float value) { setFloat(propertyId(property), value); }
    scene::Vector4 getVector(std::string_view property, scene::Vector4 fallback = {}) const {
        return getVector(propertyId(property), fallback);
    }
    void setVector(std::string_view property, scene::Vector4 value) {
        setVector(propertyId(property), value);
    }
    scene::Matrix4x4 getMatrix(std::string_view property,
                               const scene::Matrix4x4& fallback = scene::Matrix4x4{}) const {
        return getMatrix(propertyId(property), fallback);
    }
    void setMatrix(std::string_view property, const scene::Matrix4x4& value) {
        setMatrix(propertyId(property), value);
    }
    Texture* getTexture(std::string_view property) const {
        return getTexture(propertyId(property));
    }
    void setTexture(std::string_view property, Texture* texture) {
        setTexture(propertyId(property), texture);
    }
    Texture* mainTexture() const { return getTexture(mainTextureId()); }
    void setMainTexture(Texture* texture) { setTexture(mainTextureId(), texture); }
    /// Any thread. The id of kMainTexture.
    static int mainTextureId();

    const std::vector<std::string>& keywords() const { return m_keywords; }
    bool isKeywordEnabled(std::string_view keyword) const;
    void enableKeyword(const std::string& keyword);
    void disableKeyword(std::string_view keyword);

    /// Main thread. Every set property by id.
    const std::map<int, float>& floats() const { return m_floats; }
    const std::map<int, scene::Vector4>& vectors() const { return m_vectors; }
    const std::map<int, scene::Matrix4x4>& matrices() const { return m_matrices; }
    const std::map<int, scene::Handle<Texture>>& textures() const { return m_textures; }

  private:
    std::string m_shader;
    scene::Color m_color = scene::Color::white();
    int m_renderQueue = kKernelQueue;
    std::map<int, float> m_floats;
    std::map<int, scene::Vector4> m_vectors;
    std::map<int, scene::Matrix4x4> m_matrices;
    std::map<int, scene::Handle<Texture>> m_textures;
    std::vector<std::string> m_keywords;
};

/// A shader is only a named record here: materials name it, nothing draws yet.
class Shader : public Asset {
  public:
    PC_OBJECT_TYPE(Shader, Asset)
    Shader(std::string name, std::string shaderName)
        : Asset(std::move(name)), m_shaderName(std::move(shaderName)) {}
    /// The name materials use for it.
    const std::string& shaderName() const { return m_shaderName; }

  private:
    std::string m_shaderName;
};

/// Any thread. A shader entry is {"name": "<shader name>"}.
bool parseShader(std::string_view json, std::string& shaderName, std::string& error);

/// An object template: the scene-object JSON node, kept parsed; the scene
/// library instantiates it.
class Template : public Asset {
  public:
    PC_OBJECT_TYPE(Template, Asset)
    Template(std::string name, nlohmann::json node)
        : Asset(std::move(name)), m_node(std::move(node)) {}
    /// Main thread. The object node; valid while the asset lives.
    const nlohmann::json& node() const { return m_node; }

  private:
    nlohmann::json m_node;
};

/// What is known of an audio clip before sound decoding exists.
struct AudioClipData {
    /// "wav", "ogg", "mp3" or "unknown", from the bytes' signature.
    std::string format;
    int channels = 0;
    int frequency = 0;
    /// Seconds; 0 when the format's header does not tell it cheaply.
    double length = 0;
    std::string bytes;
};

/// Any thread. Reads the format and, for WAV, channels, rate and length.
AudioClipData describeAudio(std::string bytes);

class AudioClip : public Asset {
  public:
    PC_OBJECT_TYPE(AudioClip, Asset)
    AudioClip(std::string name, AudioClipData data)
        : Asset(std::move(name)), m_data(std::move(data)) {}
    const std::string& format() const { return m_data.format; }
    int channels() const { return m_data.channels; }
    int frequency() const { return m_data.frequency; }
    double length() const { return m_data.length; }
    /// Main thread. The encoded bytes, for the sound layer to decode.
    const std::string& bytes() const { return m_data.bytes; }

  private:
    AudioClipData m_data;
};

}  // namespace pc::content

#include "runtime/content/texture_view_inl.hpp"
