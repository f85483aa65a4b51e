#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/scene/object.hpp"

namespace pc::content {
class Bundle;
}
namespace pc::resources {
class ResourceManager;
}

namespace pc::scripting {

/// Where a script name leads in bundle mode.
struct ScriptLocation {
    /// Bundle key of the game's bundle ("lua_update").
    std::string key;
    /// Asset name inside it ("Patcher.lua_64.bytes").
    std::string asset;
    /// Key of the support bundle tried when the game's bundle lacks the asset.
    std::string fallbackKey;
};

/// A script's bytes and where they came from.
struct ScriptSource {
    std::string bytes;
    /// Read from disk: such text is never run as bytecode.
    bool fromDisk = false;
    /// The file read (disk), or "<bundle key>:<asset>" (bundle); for messages.
    std::string origin;
};

/// Finds scripts by name: in bundle mode through registered script bundles
/// (and the support bundles as fallback), and from disk through an ordered
/// list of search patterns for names ending in "#A". Owns the bundles in its
/// map. The newest loader is the process-wide one. Main thread only.
class LuaLoader {
  public:
    /// Main thread. Becomes the process-wide loader.
    explicit LuaLoader(bool bundleMode = true);
    /// Main thread. Stops being the process-wide loader; bundles stay loaded
    /// (see unloadBundles).
    ~LuaLoader();
    LuaLoader(const LuaLoader&) = delete;
    LuaLoader& operator=(const LuaLoader&) = delete;

    /// Main thread. The process-wide loader, or nullptr.
    static LuaLoader* Instance();

    /// Any thread. Every "lua/" removed, the rest lower-cased.
    static std::string bundleKey(std::string_view bundleName);
    /// Any thread. Key, asset name and fallback key of a script name for a
    /// process with `pointerSize`-byte pointers.
    static ScriptLocation locate(std::string_view scriptName,
                                 std::size_t pointerSize = sizeof(void*));

    /// Main thread. Loads the bundle synchronously and stores it under its key,
    /// replacing (not unloading) an earlier entry; nothing when it did not
    /// load (a debug line when there is no such file, the open's error otherwise).
    void AddBundle(std::string_view bundleName, bool fromPkg);
    /// Main thread. Unloads the bundle of that key with its objects and forgets it.
    void RemoveBundle(std::string_view bundleName);
    /// Main thread. AddBundle(name, false) for every bundle of the asset
    /// service's loaded manifest beginning with "lua/", in manifest order
    /// (a warning and nothing before the manifest has loaded).
    void AddBundle();
    /// Main thread. The same over a given list of bundle names.
    void AddBundles(const std::vector<std::string>& manifestNames);
    /// Main thread (tests). Where AddBundle() reads the manifest's bundle
    /// names in place of the asset service.
    void setManifestSource(std::function<std::vector<std::string>()> source);
    /// Main thread. The asset service registered as "ResourceManager", kept
    /// once found and fetched again when it no longer exists; or nullptr.
    resources::ResourceManager* resMgr();

    /// Main thread. The script's bytes, or nothing when it is not found.
    std::optional<std::string> ReadFile(std::string_view fileName);
    /// Main thread. The same with its origin; refusals are logged.
    std::optional<ScriptSource> readScript(std::string_view fileName);

    /// Main thread. Forgets every bundle without unloading (after the process
    /// unloaded them all).
    void clearBundles();
    /// Main thread. Unloads every bundle still held and forgets them.
    void unloadBundles();
    /// Main thread. The loaded bundle of `key`, or nullptr.
    content::Bundle* bundle(std::string_view key) const;
    /// Main thread. Keys held, in key order.
    std::vector<std::string> keys() const;

    /// Main thread. Appends the pattern folder + "/?.lua".
    void AddSearchPath(const std::filesystem::path& folder);
    const std::vector<std::string>& searchPatterns() const { return m_patterns; }
    bool bundleMode() const { return m_bundleMode; }

    /// Main thread. Disk scripts under `folder` are refused (with a logged
    /// error) when `refuse` is set: they cannot be checked against the
    /// content key.
    void setUncheckedFolder(std::filesystem::path folder, bool refuse);
    /// Tests: the pointer size the asset names are made for.
    void setPointerSize(std::size_t bytes) { m_pointerSize = bytes; }

  private:
    std::optional<ScriptSource> readBundle(std::string_view fileName);
    std::optional<ScriptSource> readDisk(std::string_view fileName);
    std::optional<std::string> readAsset(const std::string& key, const std::string& asset);
    bool refusedPath(const std::filesystem::path& file) const;

    bool m_bundleMode;
    std::size_t m_pointerSize = sizeof(void*);
    std::vector<std::string> m_patterns;
    std::map<std::string, scene::Handle<content::Bundle>, std::less<>> m_bundles;
    std::function<std::vector<std::string>()> m_manifestSource;
    scene::Handle<scene::Object> m_resMgr;
    std::filesystem::path m_uncheckedFolder;
    bool m_refuseUnchecked = false;
    LuaLoader* m_previous = nullptr;
};

}  // namespace pc::scripting
