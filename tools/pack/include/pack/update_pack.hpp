#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pc::pack {

/// What one run of the update packer reads and writes.
struct UpdatePackOptions {
    /// The package the players have (a folder portcity-pack wrote).
    std::filesystem::path base;
    /// The newer package (portcity-pack over the newer source, same key).
    std::filesystem::path next;
    /// Where the two folders to serve go: `output`/serve and `output`/serve-tamper.
    std::filesystem::path output;
    /// The content version the update brings; names the archive.
    int version = 0;
};

/// One file of the update as the file list names it.
struct UpdateFile {
    /// Path relative to the persistent data folder ("StreamingAssets/...").
    std::string name;
    uint64_t size = 0;
    /// Lower-case hex MD5 of the bytes.
    std::string md5;
};

struct UpdatePackResult {
    bool ok = false;
    /// Set when !ok: one line naming what is at fault.
    std::string error;
    /// The archive's name in both served folders.
    std::string archiveName;
    /// The bundles of the update (changed or new), by file name, in archive order.
    std::vector<UpdateFile> files;
    /// What the tamper variant altered: the bundle and the entry inside it.
    std::string tamperedBundle;
    std::string tamperedEntry;
};

/// The file list's name in a served folder.
inline constexpr const char* kFileListName = "files.json";
/// The two served folders under the output.
inline constexpr const char* kServeFolder = "serve";
inline constexpr const char* kServeTamperFolder = "serve-tamper";

/// The text of `portcity-pack-update --help` after the options: what the
/// served folders hold.
extern const char* const kUpdateFormatHelp;

/// Any thread (one run per output folder at a time). Writes the content
/// update from `base` to `next`:
///  - serve/content-<version>.zip: every bundle of `next` whose bytes differ
///    from `base`'s or that `base` lacks, the manifest bundle among them, under
///    "StreamingAssets/<bundle>" as the persistent folder holds them; every
///    folder entry comes before the entries inside it;
///  - serve/files.json: the version, the archive's name, size and MD5, and each
///    file of the archive with its size and MD5;
///  - serve-tamper/: the same, but one stored script entry of a script bundle of
///    the update altered after signing (its signature no longer matches), with
///    the list's sizes and hashes matching the altered bytes.
/// Fails when `next` changes nothing, when a folder is not a package, or when
/// the update holds no script bundle to alter. The same inputs give the same bytes.
UpdatePackResult packUpdate(const UpdatePackOptions& options);

}  // namespace pc::pack
