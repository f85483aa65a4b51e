#pragma once

#include "resources/asset_address.hpp"
#include "resources/bundle_locator.hpp"
#include "resources/ordered_dict.hpp"
#include "resources/result.hpp"
#include "runtime/app/settings.hpp"

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pc::content {
class Bundle;
}  // namespace pc::content

namespace pc::bind {
class Value;
}  // namespace pc::bind

namespace pc::scene {
class SceneObject;
class Transform;
}  // namespace pc::scene

namespace pc::resources {

/// A value the scripts hand to the number conversions: nothing, a boolean,
/// an integer, a number or a text.
using ConvertValue = std::variant<std::monostate, bool, int64_t, double, std::string>;
/// A list of plain objects, as the scripts' list conversions build it.
using ObjectList = std::vector<std::any>;
using StringDict = OrderedDict<std::string>;
using IntDict = OrderedDict<int32_t>;
using ObjectDict = OrderedDict<std::any>;

/// What the utilities need to know of the running program: its folders and
/// the platform the scripts are told they run on (from the settings).
struct UtilContext {
    /// The persistent (writable, per user) data folder.
    std::filesystem::path dataPath;
    /// The read-only package folder; its bundles are in "StreamingAssets/".
    std::filesystem::path packagePath;
    app::Platform platform = app::Platform::Android;
    /// The "contentPublicKey" setting (base64); with a key, downloaded bundles
    /// must carry its signature.
    std::string contentPublicKey;
};

/// The static helpers shared by host code and scripts. Main thread only
/// unless a member says otherwise; members named as the scripts see them.
class Util {
  public:
    /// Any thread. An instance holds nothing (every member is static); the
    /// scripts may still make one.
    Util() = default;

    /// Main thread (tests). Replaces the current application's folders and
    /// platform until clearContext().
    static void setContext(UtilContext context);
    /// Main thread. Back to reading the current application.
    static void clearContext();
    /// Main thread. The context set, else that of app::Application::current(),
    /// else empty folders on the default platform.
    static UtilContext context();
    /// Main thread. The bundle lookup over the context's folders.
    static BundleLocator locator();

    // Number conversions. Fractions round to the nearest integer, halves to
    // even; texts must be a whole number (surrounding blanks allowed); a
    // boolean gives 1 or 0; nothing gives 0. Bad text, overflow and non-finite
    // numbers are errors naming the value. Any thread.
    /// Any thread. The value as a 32-bit integer.
    static Result<int32_t> Int(const ConvertValue& value);
    /// Any thread. The value as a 64-bit integer.
    static Result<int64_t> Long(const ConvertValue& value);
    /// Any thread. The value as a 32-bit float rounded to 2 decimals, halves
    /// to even (texts may have a fraction and an exponent).
    static Result<float> Float(const ConvertValue& value);

    /// Main thread. A random integer in [min, max); `min` when max <= min.
    static int32_t Random(int32_t min, int32_t max);
    /// Main thread. A random float in [min, max], both ends included.
    static float Random(float min, float max);

    /// Any thread. The text after the last "_", or the whole text.
    static std::string Uid(std::string_view uid);
    /// Any thread. Milliseconds since 1970-01-01 00:00 UTC.
    static int64_t GetTime();

    /// Any thread. A new empty list of texts.
    static std::vector<std::string> ListString();
    /// Any thread. A list of plain objects holding the same texts in order.
    static ObjectList ListStringToList(const std::vector<std::string>& list);
    /// Any thread. The list under `key`; an error when the key is absent or the
    /// value is not a list.
    static Result<ObjectList> GetListFromDict(const ObjectDict& dict, std::string_view key);
    /// Any thread. The value under `key`; an error when the key is absent.
    static Result<std::any> GetObjectFromDict(const ObjectDict& dict, std::string_view key);
    /// Any thread. A new empty map of texts, iterating in insertion order.
    static StringDict NewStringDict();
    /// Any thread. A new empty map of text to integer, in insertion order.
    static IntDict NewIntDict();

    /// Any thread. MD5 of the text's bytes as 32 lower-case hex digits.
    static std::string md5(std::string_view source);
    /// Any thread. MD5 of the file's bytes; failures read
    /// "md5file() fail, error:" + the cause.
    static Result<std::string> md5file(const std::filesystem::path& file);

    /// Main thread. The object at the relative path `subnode` below `go`
    /// (inactive ones included, ones pending destruction skipped); nullptr
    /// when there is none or `go` is missing.
    static scene::SceneObject* Child(const scene::SceneObject* go, std::string_view subnode);
    static scene::SceneObject* Child(const scene::Transform* go, std::string_view subnode);
    /// Main thread. The same below `go`'s parent; nullptr for a root object.
    static scene::SceneObject* Peer(const scene::SceneObject* go, std::string_view subnode);
    static scene::SceneObject* Peer(const scene::Transform* go, std::string_view subnode);
    /// Main thread. Destroys every child of `go` (deferred to the frame's end),
    /// from the last to the first; nothing for a missing transform.
    static void ClearChild(scene::Transform* go);

    /// Main thread. Frees what nothing uses any more: every asset no handle
    /// refers to, then a full collection of the script state when a script
    /// host is registered as "LuaManager". (The host's own memory is freed as
    /// it goes; it has no collector of its own to run first.)
    static void ClearMemory();
    /// Main thread. Calls the script function `module` + "." + `func` with
    /// `args` through the script host registered as "LuaManager"; its
    /// results, or nothing when there is no host (nothing is called and
    /// nothing is logged). Throws bind::LuaError when the function raises.
    static std::optional<std::vector<bind::Value>> CallMethod(
        std::string_view module, std::string_view func, std::span<const bind::Value> args = {});

    /// Main thread. Loads the text asset at `fileName` (bundle@asset) through
    /// the asset service and calls `func` once with its text, or with "{}"
    /// when the address does not split, no asset service is registered, the
    /// bundle or asset does not load or the asset is not text; then releases
    /// the bundle reference the load took (also when `func` throws). Called
    /// in a later frame, or inside this call for the failures found at once.
    static void GetjsonFile(std::string_view fileName, std::function<void(std::string_view)> func);

    /// Any thread. The empty text: the platform default font is used.
    static std::string SystemFontName() { return {}; }

    // File helpers act on the paths they are given: the scripts calling them
    // are the program's own code. A path built from outside input is the
    // caller's to check.
    /// Any thread. Deletes the folder when it exists (its content only with
    /// `recursive`; a non-empty folder without it is an error).
    static Status DelDir(const std::filesystem::path& path, bool recursive);
    /// Any thread. Whether a file exists at the path.
    static bool FileExists(const std::filesystem::path& path);
    /// Any thread. Whether a folder exists at the path.
    static bool DirExists(const std::filesystem::path& path);
    /// Any thread. Deletes the file; a missing file is no error, a folder is.
    static Status FileDelete(const std::filesystem::path& path);
    /// Any thread. Creates the folder and its parents when missing.
    static Status MakePathExist(const std::filesystem::path& dataPath);
    /// Any thread. Creates `destPath` when missing and copies every entry of
    /// `targetPath` into it, folders recursively, files overwriting.
    static Status CopyDir(const std::filesystem::path& targetPath,
                          const std::filesystem::path& destPath);
    /// Any thread. The file's whole text (a leading UTF-8 byte-order mark is
    /// dropped, invalid UTF-8 becomes U+FFFD); an error when it cannot be read.
    static Result<std::string> GetFileText(const std::filesystem::path& path);
    /// Any thread. The file's length in bytes as decimal text; "0" when the
    /// file does not exist.
    static std::string GetFileLength(const std::filesystem::path& filePath);
    /// Any thread. The file's bytes decoded as UTF-8 (invalid sequences become
    /// U+FFFD); the empty text when the file does not exist.
    static std::string GetFileContent(const std::filesystem::path& filePath);
    /// Main thread. Appends `Content` and a line end to
    /// <persistent>/logs/<fileName>, creating folder and file when missing.
    static Status PrintLogToFile(std::string_view Content, std::string_view fileName);

    /// Main thread. The address bundles are served from, by platform: the
    /// persistent folder on phones, the package's bundles elsewhere, the
    /// working folder's "Assets/StreamingAssets/" in the editor; "file://" +
    /// an absolute path.
    static std::string GetRelativePath();
    /// Main thread. The persistent data folder.
    static std::string DataPath();
    /// Any thread. True when a network interface other than loopback is up.
    static bool NetAvailable();
    /// Any thread. True when such an interface is wireless.
    static bool IsWifi();
    /// Main thread. 1 on Android, 2 on every other platform.
    static int PlatformID();

    /// Any thread. The program log at information, warning and error level.
    static void Log(std::string_view text);
    static void LogWarning(std::string_view text);
    static void LogError(std::string_view text);

    /// Any thread. "%" + the upper-case hex of each UTF-8 byte, without a
    /// leading zero ("a\n" gives "%61%A").
    static std::string ConvertToUtf8Str(std::string_view text);
    /// Main thread. 0 outside the editor; in the editor -1 when the package's
    /// "StreamingAssets" folder is missing, empty or lacks "files.txt".
    static int CheckRuntimeFile();
    /// Any thread. Every environment is accepted.
    static bool CheckEnvironment() { return true; }

    /// Any thread. Splits an address into its three parts (lower-case); an
    /// argument error when a sub-asset mark is outside the last segment.
    static Status ParseBundleAssetURI(std::string_view uri, std::string& bundleName,
                                      std::string& assetName, std::string& subAssetName,
                                      char mark = kBundleMark, char subMark = kSubAssetMark);
    /// Any thread. Bundle and asset only, always with "@" and "$" (`mark` is
    /// not used); the asset name stops before the sub-asset mark.
    static Status ParseBundleAssetURI(std::string_view uri, std::string& bundleName,
                                      std::string& assetName, char mark = kBundleMark);
    /// Any thread. The lower-cased address up to its last mark.
    static std::string GetBundleAssetURI(std::string_view uri, char mark = kBundleMark);
    /// Main thread. The path a bundle is opened from (see BundleLocator).
    static Result<std::string> GetABFileURI(std::string_view bundleName);
    /// Main thread. Opens the bundle synchronously: from the package with
    /// `fromPkg`, else from the first persistent copy (signature-checked when
    /// a content key is set; a refused copy falls back to the package). The
    /// caller owns the bundle (it is not one of the asset service's); nullptr
    /// after a logged error.
    static content::Bundle* LoadABFromFile(std::string_view bundleName, bool fromPkg = false);
    /// Main thread. Whether the address's bundle file is in "ExAssets".
    static bool HasExABFile(std::string_view uri, char mark = kBundleMark,
                            char subMark = kSubAssetMark);

    /// Any thread. Does nothing: extra assets need no configuration.
    static void LoadExAssetsConfig(std::string_view /*destDirName2*/) {}
    /// Main thread. Whether `exAssetDir` holds the key.
    static bool isExAssetResource(std::string_view key);

    /// Set once a translated-strings source has been installed; nothing reads it.
    static bool loadFinish;
    /// Consulted by isExAssetResource; nothing fills it.
    static std::set<std::string, std::less<>> exAssetDir;
};

}  // namespace pc::resources
