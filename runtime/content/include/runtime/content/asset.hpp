#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/scene/math.hpp"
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

/// Decoded pixels of a texture: 8-bit RGBA rows, top row first.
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

/// Any thread. Decodes PNG or JPEG bytes; false with the decoder's reason.
/// With `maxDimension`, a picture wider or taller than that is refused from
/// its header alone, before any pixel is allocated (a small file may claim a
/// huge picture).
bool decodeTexture(std::string_view bytes, TextureData& out, std::string& error,
                   std::optional<int> maxDimension = std::nullopt);

/// Any thread. `width` x `height` 8-bit RGBA rows, top row first, as PNG
/// bytes; empty when a side is not positive or `rgba` holds fewer pixels.
std::string encodePng(int width, int height, std::span<const uint8_t> rgba);

class Texture : public Asset {
  public:
    PC_OBJECT_TYPE(Texture, Asset)
    Texture(std::string name, TextureData data) : Asset(std::move(name)), m_data(std::move(data)) {}
    int width() const { return m_data.width; }
    int height() const { return m_data.height; }
    /// Main thread. width * height * 4 bytes.
    const std::vector<uint8_t>& pixels() const { return m_data.rgba; }

  private:
    TextureData m_data;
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

class Material : public Asset {
  public:
    PC_OBJECT_TYPE(Material, Asset)
    /// The texture property a material draws with.
    static constexpr std::string_view kMainTexture = "mainTexture";

    explicit Material(std::string name, std::string shader = {})
        : Asset(std::move(name)), m_shader(std::move(shader)) {}

    /// Main thread. A new material with this one's shader and every property
    /// (the clone references the same textures).
    std::unique_ptr<Material> clone(std::string name) const;

    const std::string& shader() const { return m_shader; }
    void setShader(std::string shader) { m_shader = std::move(shader); }
    scene::Color color() const { return m_color; }
    void setColor(scene::Color color) { m_color = color; }

    /// Main thread. Named properties; the getters give the fallback when unset.
    float getFloat(const std::string& property, float fallback = 0) const;
    void setFloat(const std::string& property, float value) { m_floats[property] = value; }
    scene::Vector4 getVector(const std::string& property, scene::Vector4 fallback = {}) const;
    void setVector(const std::string& property, scene::Vector4 value) {
        m_vectors[property] = value;
    }
    Texture* getTexture(const std::string& property) const;
    void setTexture(const std::string& property, Texture* texture) {
        m_textures[property] = texture;
    }
    Texture* mainTexture() const { return getTexture(std::string(kMainTexture)); }
    void setMainTexture(Texture* texture) { setTexture(std::string(kMainTexture), texture); }

    const std::vector<std::string>& keywords() const { return m_keywords; }
    bool isKeywordEnabled(std::string_view keyword) const;
    void enableKeyword(const std::string& keyword);
    void disableKeyword(std::string_view keyword);

    const std::map<std::string, float>& floats() const { return m_floats; }
    const std::map<std::string, scene::Vector4>& vectors() const { return m_vectors; }
    const std::map<std::string, scene::Handle<Texture>>& textures() const { return m_textures; }

  private:
    std::string m_shader;
    scene::Color m_color = scene::Color::white();
    std::map<std::string, float> m_floats;
    std::map<std::string, scene::Vector4> m_vectors;
    std::map<std::string, scene::Handle<Texture>> m_textures;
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
