#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pc::pack {

/// A script from outside the content tree (a library's Lua files installed
/// by the system), packed into a script bundle under its file name.
struct ExtraScript {
    /// The script bundle, "lua/..." in lower case.
    std::string bundle;
    /// The .lua file.
    std::filesystem::path file;
    /// Its name in messages and tracebacks ("socket/http.lua"); empty: the
    /// file name.
    std::string name;
};

/// The support bundles the program's script host reads the system's Lua
/// libraries from: the socket library's root scripts (socket, mime, ltn12)
/// into the root support bundle, its socket/ modules into their own, and
/// LuaJIT's jit/ modules into the JIT tools bundle.
inline constexpr const char* kSupportRootBundle = "lua/lua_support";
inline constexpr const char* kSupportSocketBundle = "lua/lua_support_socket";
inline constexpr const char* kSupportJitBundle = "lua/lua_support_jit";

/// Any thread. The extra scripts for those bundles: the three root scripts of
/// `luaSocketDir`, every .lua of `luaSocketDir`/socket and every .lua of
/// `luaJitDir` (the folder holding LuaJIT's jit/*.lua), each set sorted by
/// name. A missing root script is listed anyway, so the run names it.
std::vector<ExtraScript> systemSupportScripts(const std::filesystem::path& luaSocketDir,
                                              const std::filesystem::path& luaJitDir);

/// What one run of the packer reads and writes.
struct PackOptions {
    /// The content source tree (holds bundles.json).
    std::filesystem::path source;
    /// The package folder to (re)write.
    std::filesystem::path output;
    /// A PEM Ed25519 private key: every bundle written is signed with it.
    std::optional<std::filesystem::path> keyFile;
    /// Scripts from outside the tree, compiled like the tree's scripts. Two
    /// scripts of one bundle with one file name, a file that cannot be read or
    /// a bundle that bundles.json gives to assets stop the run.
    std::vector<ExtraScript> extraScripts;
    /// With `keyFile`: the packed settings.json gets the key's public half as
    /// its "contentPublicKey" (the source tree's copy is left alone), so the
    /// package checks downloads against the key that signed them.
    bool publicKeyIntoSettings = false;
    /// An earlier package of the same content: a bundle that holds what the
    /// earlier one holds keeps the earlier file's bytes (and signature), so
    /// an update cut from the two packages carries only what changed. A
    /// script counts as unchanged when its source is, as the compiled form
    /// of a table constructor can vary from run to run. Bundles signed by
    /// another key, or unsigned when this run signs, are not taken.
    std::optional<std::filesystem::path> basePackage;
    /// Compiled scripts without debug information, for a shipping build:
    /// smaller, but errors and tracebacks then show no file or line
    /// ("?:0:"). By default they keep their names ("@Game/World.lua") and
    /// line numbers.
    bool strip = false;
    /// A tree laid over `source` (a newer version of the content): its files
    /// add to the source's or replace those of the same path, and its
    /// bundles.json, when it has one, lists only the script folders and
    /// bundles it adds or changes (a bundle named again, or a script folder
    /// given again, takes the overlay's rule). Everything else comes from
    /// the source's bundles.json, so a bundle added there is in both.
    std::optional<std::filesystem::path> overlay;
};

struct PackResult {
    bool ok = false;
    /// Set when !ok: one line naming the file (and line, for scripts) at fault.
    std::string error;
    /// Every bundle written, manifest bundle last.
    std::vector<std::string> bundles;
};

/// The text of `portcity-pack --help` after the options: the source layout,
/// the bundles.json format and the asset kinds.
extern const char* const kPackFormatHelp;

/// Any thread (one run per output folder at a time). Builds the whole package
/// in a sibling folder and replaces `output` with it only when everything
/// succeeded, so a failed run leaves the previous package untouched. The
/// output is refused when it exists and is neither empty nor a package this
/// tool wrote. The same source gives the same bytes, except for the compiled
/// form of a script with table constructors: LuaJIT seeds its string hash at
/// random, so the order of a constructor's keys can change from run to run
/// (`basePackage` keeps the earlier bytes of what did not change).
PackResult pack(const PackOptions& options);

}  // namespace pc::pack
