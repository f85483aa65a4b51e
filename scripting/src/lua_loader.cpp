/*
 * Finds Lua source by script name and returns its bytes, either from content bundles or from files
 * under search folders. A name is routed once: in bundle mode it becomes a bundle key and an asset
 * name, otherwise it fills in the "?" of each search pattern. Bundles are held by handle under a
 * normalised key, so one that has gone elsewhere reads as missing. Bundles have to be added, and
 * search folders registered, before the scripts in them are asked for. A script that is not found
 * is an empty optional, not an exception.
 */
#include "scripting/lua_loader.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "framework/facade.hpp"
#include "framework/manager_name.hpp"
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_name.hpp"
#include "scripting/support_bundles.hpp"

namespace pc::scripting {

namespace fs = std::filesystem;

namespace {

LuaLoader* g_instance = nullptr;

// A script name ending in this mark is read from disk even in bundle mode; readDisk strips the
// mark before it builds a path.
constexpr std::string_view kDiskMark = "#A";
constexpr std::string_view kLuaExt = ".lua";

// `from` must not be empty, because the search moves on by its length. Inserted text is not
// searched again, so replacing "lua" with something that contains "lua" still ends.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(from, start);
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string lower(std::string_view s) {
    return content::toLowerAscii(s);
}

// True when `inner` is `outer` or lies below it, after resolving links and "..".
bool inside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    if (ec)
        return false;
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec)
        return false;
    auto ai = a.begin();
    // Compared part by part, not as text: "/data/lua2" shares a text prefix with "/data/lua" but
    // is not inside it.
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty())  // a trailing separator
            continue;
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return true;
}

bool readWhole(const fs::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    // An empty file inserts nothing, which sets the fail bit on `s` and not on `in`, so it still
    // counts as read, with empty bytes.
    s << in.rdbuf();
    out = s.str();
    return static_cast<bool>(in) || in.eof();
}

// The folder a pattern searches: the part before its first "?".
fs::path patternFolder(std::string_view pattern) {
    // For "/data/lua/?.lua" the part before "?" is "/data/lua/", whose parent path is "/data/lua".
    const size_t q = pattern.find('?');
    return fs::path(std::string(pattern.substr(0, q))).parent_path();
}

}  // namespace

// The newest loader becomes the current one and remembers the one before it, which the destructor
// puts back. The links are plain pointers, so loaders should be destroyed in the reverse order of
// their creation.
LuaLoader::LuaLoader(bool bundleMode) : m_bundleMode(bundleMode), m_previous(g_instance) {
    g_instance = this;
}

LuaLoader::~LuaLoader() {
    if (g_instance == this)
        g_instance = m_previous;
}

LuaLoader* LuaLoader::Instance() {
    return g_instance;
}

// Gives the form that locate() builds: "lua/lua_UI" becomes "lua_ui". The prefix is removed before
// lowering, so only a lower-case "lua/" is dropped.
std::string LuaLoader::bundleKey(std::string_view bundleName) {
    return lower(replaceAll(bundleName, "lua/", ""));
}

// "UI/Login/View" with 8-byte pointers gives the key "lua_ui_login" and the asset
// "View.lua_64.bytes"; with 4-byte pointers the asset is "View.lua.bytes". The folder part is
// lowered to match bundleKey(), while the asset keeps its case. A name without a folder looks in
// the plain "lua" bundle.
ScriptLocation LuaLoader::locate(std::string_view scriptName, std::size_t pointerSize) {
    ScriptLocation loc;
    loc.key = "lua";
    std::string_view file = scriptName;
    const size_t slash = scriptName.rfind('/');
    if (slash != std::string_view::npos && slash > 0) {
        loc.key += '_';
        loc.key += replaceAll(lower(scriptName.substr(0, slash)), "/", "_");
        file = scriptName.substr(slash + 1);
    }
    loc.asset = std::string(file);
    // "View" and "View.lua" must name the same asset, so the extension is added only when it is
    // absent.
    if (!loc.asset.ends_with(kLuaExt))
        loc.asset += kLuaExt;
    loc.asset += pointerSize == 8 ? "_64.bytes" : ".bytes";
    // The second place readBundle looks: the same key with the support word set after "lua".
    loc.fallbackKey = replaceAll(loc.key, "lua", "lua_" + std::string(kSupportWord));
    return loc;
}

void LuaLoader::AddBundle(std::string_view bundleName, bool fromPkg) {
    // A script bundle this content does not ship (the update phase names a
    // fixed set) is skipped quietly; a file that is there but bad is an error.
    const resources::Result<fs::path> file =
        resources::Util::locator().loadPath(bundleName, fromPkg);
    // A failed existence check also counts as no bundle, since exists() then returns false. When
    // the locator gives no path at all, the load below is still tried.
    std::error_code ec;
    if (file && !fs::exists(file.value(), ec)) {
        app::Log::debug("LuaLoader.AddBundle: no bundle '{}'", bundleName);
        return;
    }
    content::Bundle* b = resources::Util::LoadABFromFile(bundleName, fromPkg);
    if (!b)
        return;
    // A replaced bundle stays loaded: whoever registered it may still use it.
    m_bundles.insert_or_assign(bundleKey(bundleName), scene::Handle<content::Bundle>(b));
}

// Unlike replacing an entry through AddBundle, this unloads the bundle before forgetting it. A
// name that was not added is ignored.
void LuaLoader::RemoveBundle(std::string_view bundleName) {
    auto it = m_bundles.find(bundleKey(bundleName));
    if (it == m_bundles.end())
        return;
    if (content::Bundle* b = it->second.get())
        b->unload(true);
    m_bundles.erase(it);
}

resources::ResourceManager* LuaLoader::resMgr() {
    // The cached handle is used while its object lives. After that, or after a failed lookup,
    // which stores null, the next call asks the facade again.
    if (scene::Object* held = m_resMgr.get())
        return static_cast<resources::ResourceManager*>(held);
    resources::ResourceManager* found = nullptr;
    try {
        found = framework::AppFacade::Instance().GetManager<resources::ResourceManager>(
            framework::ManagerName::Resource);
    } catch (const framework::FrameworkTypeError& e) {
        app::Log::error("LuaLoader: {}", e.what());
    }
    m_resMgr = scene::Handle<scene::Object>(found);
    return found;
}

void LuaLoader::AddBundle() {
    // A source that has been set takes the place of the resource service entirely, even when it
    // returns an empty list.
    if (m_manifestSource) {
        AddBundles(m_manifestSource());
        return;
    }
    resources::ResourceManager* service = resMgr();
    if (!service || !service->assetBundleManifest()) {
        app::Log::warning("LuaLoader.AddBundle: no content manifest is loaded");
        return;
    }
    AddBundles(service->manifestBundleNames());
}

void LuaLoader::AddBundles(const std::vector<std::string>& manifestNames) {
    for (const std::string& name : manifestNames) {
        // The manifest lists every kind of bundle; "lua/lua_ui" is taken and "ui/login" is passed
        // over.
        if (name.starts_with("lua/"))
            AddBundle(name, false);
    }
}

void LuaLoader::setManifestSource(std::function<std::vector<std::string>()> source) {
    m_manifestSource = std::move(source);
}

std::optional<std::string> LuaLoader::ReadFile(std::string_view fileName) {
    std::optional<ScriptSource> s = readScript(fileName);
    if (!s)
        return std::nullopt;
    return std::move(s->bytes);
}

std::optional<ScriptSource> LuaLoader::readScript(std::string_view fileName) {
    // In bundle mode "boot" is looked up in bundles and "boot#A" on disk; outside it both go to
    // disk. A miss in one place does not fall back to the other.
    if (m_bundleMode && !fileName.ends_with(kDiskMark))
        return readBundle(fileName);
    return readDisk(fileName);
}

std::optional<std::string> LuaLoader::readAsset(const std::string& key, const std::string& asset) {
    auto it = m_bundles.find(key);
    if (it == m_bundles.end())
        return std::nullopt;
    // The entry can outlive its bundle, so the handle is checked before use.
    content::Bundle* b = it->second.get();
    if (!b || !b->contains(asset, content::TextAsset::staticType()))
        return std::nullopt;
    auto* text = b->loadAsset<content::TextAsset>(asset);
    if (!text)
        return std::nullopt;
    std::string bytes = text->bytes();
    // The bytes are ours now; the asset object would only hold the memory twice.
    content::AssetStore::destroy(text);
    return bytes;
}

std::optional<ScriptSource> LuaLoader::readBundle(std::string_view fileName) {
    const ScriptLocation loc = locate(fileName, m_pointerSize);
    std::string key = loc.key;
    std::optional<std::string> bytes = readAsset(key, loc.asset);
    if (!bytes) {
        key = loc.fallbackKey;
        bytes = readAsset(key, loc.asset);
    }
    if (!bytes)
        return std::nullopt;
    // The last field records where the bytes were found, such as "lua_ui:View.lua_64.bytes", with
    // the key that matched, which may be the fallback. The flag is false here and true for scripts
    // read from disk.
    return ScriptSource{std::move(*bytes), false, key + ":" + loc.asset};
}

bool LuaLoader::refusedPath(const fs::path& file) const {
    // All three conditions are needed: refusing is switched on, a folder is set, and the file
    // resolves to a place inside it.
    if (!m_refuseUnchecked || m_uncheckedFolder.empty() || !inside(file, m_uncheckedFolder))
        return false;
    app::Log::error(
        "LuaLoader: refusing the disk script {}: it lies in the downloaded data folder and "
        "cannot be checked against the content key",
        file.string());
    return true;
}

std::optional<ScriptSource> LuaLoader::readDisk(std::string_view fileName) {
    const std::string name = replaceAll(fileName, kDiskMark, "");
    // An absolute name is the file itself, checked against each search folder
    // in turn; any other name fills in each pattern's "?".
    const bool absolute = !name.empty() && name.front() == '/';
    std::string_view bare = name;
    // The patterns supply their own extension, so "ui/login.lua" is cut to "ui/login" and
    // "/data/lua/?.lua" gives "/data/lua/ui/login.lua", not a doubled ".lua".
    if (bare.ends_with(kLuaExt))
        bare.remove_suffix(kLuaExt.size());
    std::string absoluteFile(bare);
    absoluteFile += kLuaExt;
    for (const std::string& p : m_patterns) {
        const fs::path file =
            absolute ? fs::path(absoluteFile) : fs::path(replaceAll(p, "?", bare));
        std::error_code ec;
        // A missing file, a folder or a failed check only moves the search on to the next pattern.
        if (!fs::is_regular_file(file, ec))
            continue;
        // Only files inside the search folders: a name must not climb out of
        // them with ".." or an absolute path elsewhere.
        const fs::path folder = patternFolder(p);
        if (!inside(file, folder)) {
            app::Log::warning("LuaLoader: {} is outside the script folder {}; not read",
                              file.string(), folder.string());
            continue;
        }
        // A refusal ends the whole search, as does a file that cannot be read: a later pattern
        // must not quietly supply another script of the same name.
        if (refusedPath(file))
            return std::nullopt;
        std::string bytes;
        if (!readWhole(file, bytes)) {
            app::Log::error("LuaLoader: cannot read {}", file.string());
            return std::nullopt;
        }
        return ScriptSource{std::move(bytes), true, file.string()};
    }
    return std::nullopt;
}

// Forgets the bundles without unloading them, for a caller that has already done so, as
// LuaManager::UnloadAllAssetBundles has.
void LuaLoader::clearBundles() {
    m_bundles.clear();
}

// Unloads each bundle that is still alive and then forgets them all.
void LuaLoader::unloadBundles() {
    for (auto& [key, handle] : m_bundles) {
        if (content::Bundle* b = handle.get())
            b->unload(true);
    }
    m_bundles.clear();
}

// Takes a key as bundleKey() makes it, not a bundle name; null means either an unknown key or a
// bundle that has gone.
content::Bundle* LuaLoader::bundle(std::string_view key) const {
    auto it = m_bundles.find(key);
    return it == m_bundles.end() ? nullptr : it->second.get();
}

std::vector<std::string> LuaLoader::keys() const {
    std::vector<std::string> out;
    for (const auto& [key, handle] : m_bundles) {
        if (handle.get())
            out.push_back(key);
    }
    return out;
}

// Folders are searched in the order they were added; "/data/lua" is stored as "/data/lua/?.lua".
void LuaLoader::AddSearchPath(const fs::path& folder) {
    m_patterns.push_back((folder / "?.lua").string());
}

void LuaLoader::setUncheckedFolder(fs::path folder, bool refuse) {
    m_uncheckedFolder = std::move(folder);
    m_refuseUnchecked = refuse;
}

}  // namespace pc::scripting
