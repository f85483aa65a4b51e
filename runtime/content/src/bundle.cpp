/*
 * Manages open bundles on top of their read-only archives: opening, loading assets by name or
 * type, and unloading. A process-wide registry lists the open bundles and indexes those that came
 * from a file, which keeps one file from being open twice. Loading runs from the index entry
 * through decodeEntry to materialize, which makes the objects, gives them to the AssetStore and
 * records them per entry, so a second load returns the same object. The registry and these records
 * have no lock.
 */
#include "runtime/content/bundle.hpp"

#include <algorithm>
#include <map>

#include "asset_decoder.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/content/bundle_manifest.hpp"

namespace pc::content {

using app::Log;

namespace {

// Gives different spellings of one path the same key, so "a/../b" and "b" meet in the registry.
// When the file system cannot answer, the path is normalised as text alone, which does not see
// through links.
std::string fileKey(const std::filesystem::path& file) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(file, ec);
    if (ec)
        return file.lexically_normal().string();
    auto canon = std::filesystem::weakly_canonical(abs, ec);
    return (ec ? abs.lexically_normal() : canon).string();
}

}  // namespace

struct BundleRegistry {
    // Holds every adopted bundle, while `byFile` holds only those whose archive has a file path.
    std::vector<Bundle*> bundles;
    std::map<std::string, Bundle*> byFile;

    static BundleRegistry& get() {
        static BundleRegistry registry;
        return registry;
    }
    static void destroy(Bundle* b) { delete b; }
};

// The base class is initialised before the members, so the name is read before the archive pointer
// is moved from.
Bundle::Bundle(std::shared_ptr<const BundleArchive> archive)
    : Object(archive->bundleName()), m_archive(std::move(archive)) {}

Bundle::~Bundle() = default;

Bundle* Bundle::findOpenFile(const std::filesystem::path& file) {
    auto& reg = BundleRegistry::get();
    auto it = reg.byFile.find(fileKey(file));
    return it == reg.byFile.end() ? nullptr : it->second;
}

Bundle* Bundle::openFile(const std::filesystem::path& file, std::string bundleName) {
    // Asked before the archive is read, to spare the work for a file that is already open.
    if (Bundle* open = findOpenFile(file)) {
        Log::error(
            "bundle file '{}' is already open as bundle '{}'; a bundle file can be open once",
            file.string(), open->bundleName());
        return nullptr;
    }
    std::string error;
    auto archive = BundleArchive::openFile(file, std::move(bundleName), error);
    if (!archive) {
        Log::error("{}", error);
        return nullptr;
    }
    return adopt(std::move(archive));
}

Bundle* Bundle::openMemory(std::vector<uint8_t> bytes, std::string bundleName) {
    std::string error;
    auto archive = BundleArchive::open(std::move(bytes), std::move(bundleName), error);
    if (!archive) {
        Log::error("{}", error);
        return nullptr;
    }
    return adopt(std::move(archive));
}

// Takes archives that were read beforehand. Two archives of one file can both have been read
// before either arrives here, so the open-file check is repeated. A null archive gives null
// without a message.
Bundle* Bundle::adopt(std::shared_ptr<const BundleArchive> archive) {
    if (!archive)
        return nullptr;
    auto& reg = BundleRegistry::get();
    std::string key;
    // An archive from memory has no path and gets no key, so the same bytes can be opened more
    // than once.
    if (!archive->file().empty()) {
        key = fileKey(archive->file());
        if (auto it = reg.byFile.find(key); it != reg.byFile.end()) {
            Log::error(
                "bundle file '{}' is already open as bundle '{}'; a bundle file can be open once",
                archive->file().string(), it->second->bundleName());
            return nullptr;
        }
    }
    auto* b = new Bundle(std::move(archive));
    reg.bundles.push_back(b);
    if (!key.empty())
        reg.byFile.emplace(std::move(key), b);
    return b;
}

std::vector<Bundle*> Bundle::loaded() {
    return BundleRegistry::get().bundles;
}

void Bundle::unloadAll(bool unloadAllObjects) {
    // Walks the copy that loaded() returns, because each unload removes its bundle from the
    // registry's own list.
    for (Bundle* b : loaded())
        b->unload(unloadAllObjects);
}

bool Bundle::contains(std::string_view assetName, const scene::TypeInfo& type) const {
    return index().find(assetName, type) != nullptr;
}

std::vector<std::string> Bundle::assetNames() const {
    std::vector<std::string> out;
    for (const IndexEntry& e : index().assets())
        out.push_back(e.name);
    return out;
}

Asset* Bundle::made(const IndexEntry* entry) const {
    auto it = m_made.find(entry);
    return it == m_made.end() ? nullptr : it->second;
}

// The entry is decoded first, since its payload tells which textures it needs. Textures already
// made are not decoded again. The asset goes last in the list so that materialize finds its
// textures finished: a sprite gives the list texture, sprite.
Asset* Bundle::loadEntry(const IndexEntry& entry) {
    if (Asset* a = made(&entry))
        return a;
    std::vector<detail::DecodedAsset> decoded;
    detail::DecodedAsset main = detail::decodeEntry(*m_archive, entry);
    for (const IndexEntry* t : detail::neededTextures(*m_archive, main)) {
        if (!made(t))
            decoded.push_back(detail::decodeEntry(*m_archive, *t));
    }
    decoded.push_back(std::move(main));
    return materialize(decoded, &entry);
}

Asset* Bundle::loadAsset(std::string_view assetName, const scene::TypeInfo& type) {
    const IndexEntry* entry = index().find(assetName, type);
    return entry ? loadEntry(*entry) : nullptr;
}

// Compares the exact type, so asking for TextAsset does not bring in a BundleManifest although it
// derives from it. An entry that fails is logged and left out, and the rest still load.
std::vector<Asset*> Bundle::loadAllAssets(const scene::TypeInfo& type) {
    std::vector<Asset*> out;
    for (const IndexEntry& e : index().assets()) {
        if (&assetKindType(e.kind) != &type)
            continue;
        if (Asset* a = loadEntry(e))
            out.push_back(a);
    }
    return out;
}

// Makes objects from decoded entries in list order and returns the one for `entry`, or null when
// it could not be made. Textures must stand before the assets that use them. The payloads are
// moved from, so the list is spent afterwards.
Asset* Bundle::materialize(std::vector<detail::DecodedAsset>& decoded, const IndexEntry* entry) {
    for (detail::DecodedAsset& d : decoded) {
        // An entry may have been made since it was decoded; keeping the first object leaves
        // pointers to it valid and avoids a duplicate.
        if (made(d.entry))
            continue;
        if (!d.ok) {
            Log::error("{}", d.error);
            continue;
        }
        const std::string& name = d.entry->name;
        std::unique_ptr<Asset> asset;
        // Finds only textures that have already been made; it never starts a load.
        auto texture = [&](const std::string& textureName) -> Texture* {
            const IndexEntry* t = index().find(textureName, Texture::staticType());
            return t ? static_cast<Texture*>(made(t)) : nullptr;
        };
        std::visit(
            [&](auto& p) {
                using P = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<P, detail::TextPayload>) {
                    asset = std::make_unique<TextAsset>(name, std::move(p.bytes));
                } else if constexpr (std::is_same_v<P, TextureData>) {
                    asset = std::make_unique<Texture>(name, std::move(p));
                } else if constexpr (std::is_same_v<P, SpriteData>) {
                    Texture* t = texture(p.texture);
                    // A sprite cannot do without its texture, so it is not made at all. A material
                    // below is still made, with a warning and a null texture for that property.
                    if (!t) {
                        Log::error("bundle '{}': sprite '{}': its texture '{}' did not load",
                                   bundleName(), name, p.texture);
                        return;
                    }
                    asset = std::make_unique<Sprite>(name, std::move(p), scene::Handle<Texture>(t));
                } else if constexpr (std::is_same_v<P, MaterialData>) {
                    auto m = std::make_unique<Material>(name, p.shader);
                    m->setColor(p.color);
                    for (auto& [k, v] : p.floats)
                        m->setFloat(k, v);
                    for (auto& [k, v] : p.vectors)
                        m->setVector(k, v);
                    for (const std::string& k : p.keywords)
                        m->enableKeyword(k);
                    for (auto& [k, v] : p.textures) {
                        Texture* t = texture(v);
                        if (!t) {
                            Log::warning(
                                "bundle '{}': material '{}': texture '{}' of '{}' is not "
                                "a texture of the bundle",
                                bundleName(), name, v, k);
                        }
                        m->setTexture(k, t);
                    }
                    asset = std::move(m);
                } else if constexpr (std::is_same_v<P, detail::ShaderPayload>) {
                    asset = std::make_unique<Shader>(name, std::move(p.shaderName));
                } else if constexpr (std::is_same_v<P, detail::TemplatePayload>) {
                    asset = std::make_unique<Template>(name, std::move(p.node));
                } else if constexpr (std::is_same_v<P, AudioClipData>) {
                    asset = std::make_unique<AudioClip>(name, std::move(p));
                } else if constexpr (std::is_same_v<P, detail::ManifestPayload>) {
                    asset = std::make_unique<BundleManifest>(name, std::move(p.json),
                                                             std::move(p.data));
                }
            },
            d.payload);
        if (!asset)
            continue;
        // Set before the asset is stored, so that AssetStore::destroy can later find this bundle
        // and call forget.
        asset->m_bundle = scene::Handle<Bundle>(this);
        m_made[d.entry] = AssetStore::add(std::move(asset));
    }
    return made(entry);
}

// Called by the AssetStore when an asset dies, so that made() returns no dead pointer and the next
// load makes a new object.
void Bundle::forget(Asset* asset) {
    std::erase_if(m_made, [&](const auto& kv) { return kv.second == asset; });
}

// Deletes the bundle itself, so neither the caller nor any code here may touch it afterwards. With
// false the assets live on in the AssetStore without a bundle; with true they are destroyed too.
void Bundle::unload(bool unloadAllObjects) {
    // The table is moved into a local so that the loop does not depend on the member while assets
    // are destroyed.
    auto madeAssets = std::move(m_made);
    m_made.clear();
    for (auto& [entry, asset] : madeAssets) {
        // Cleared first, so that AssetStore::destroy finds no bundle and does not call back into
        // forget.
        asset->m_bundle.reset();
        if (unloadAllObjects)
            AssetStore::destroy(asset);
    }
    auto& reg = BundleRegistry::get();
    // The bundle leaves both tables before it is deleted, which also allows its file to be opened
    // again.
    std::erase(reg.bundles, this);
    std::erase_if(reg.byFile, [&](const auto& kv) { return kv.second == this; });
    BundleRegistry::destroy(this);
}

}  // namespace pc::content
