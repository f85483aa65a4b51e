/*
 * Builds an update by comparing two package folders bundle by bundle and serving the files whose
 * bytes are new or different. packUpdate calls run, which reads both packages into maps from name
 * to bytes, collects the changed bundles, alters one script entry in a copy of them, and has each
 * set written as an archive with its file list. Helpers report trouble by throwing, and packUpdate
 * turns that into the error text of a result. Bundles stay in memory from reading to writing, and
 * the zip code borrows those buffers instead of copying them.
 */
#include "pack/update_pack.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <span>

#include "pack_files.hpp"
#include "runtime/content/bundle_index.hpp"
#include "runtime/content/bundle_manifest.hpp"
#include "runtime/content/bundle_writer.hpp"
#include "runtime/content/signature.hpp"

namespace pc::pack {

namespace fs = std::filesystem;

const char* const kUpdateFormatHelp = R"(Output:
  serve/files.json               {"version": N,
                                  "archive": {"name": "content-N.zip", "size": S, "md5": "..."},
                                  "files": [{"name": "StreamingAssets/<bundle>", "size": S,
                                             "md5": "..."}, ...]}
  serve/content-N.zip            the changed and new bundles of the newer package, manifest
                                 bundle included, as "StreamingAssets/<bundle>"; each folder
                                 entry ("StreamingAssets/", "StreamingAssets/lua/") comes
                                 before the entries inside it
  serve-tamper/                  the same two files, with one stored script entry of one
                                 script bundle altered after signing; the sizes and MD5
                                 hashes listed match the altered bytes, so only the bundle's
                                 signature can tell
Both packages must be written by portcity-pack with the same key, so that
bundles that did not change have the same bytes.
)";

namespace {

using files::fail;
using files::Failure;
using files::readFile;
using files::writeFile;

// Names both the folder inside a package and the prefix of the served names, so run can add it and
// later cut it off again.
constexpr const char* kAssetDir = "StreamingAssets";

// 1980-01-01 00:00:00, as the bundle writer stamps its entries, so the
// archive's bytes depend on its contents only.
constexpr zip_uint16_t kDosTime = 0;
// A DOS date holds the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
// bits 0 to 4; this one comes to 33.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Zip keeps the Unix mode in the upper 16 bits of the external attributes. Octal 0100644 is a
// regular file its owner may write, 040755 a folder that can be entered.
constexpr zip_uint32_t kUnixFileMode = 0100644u << 16;
constexpr zip_uint32_t kUnixDirMode = 040755u << 16;

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The digest buffer has room for the largest hash; size receives the length really written, 16
    // bytes for MD5, which gives 32 hex digits.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1)
        fail("MD5 is not available in this OpenSSL");
    return content::toHex(std::span<const uint8_t>(digest, size));
}

// Every bundle file of a package folder by bundle name ("lua/lua_game").
std::map<std::string, std::string> bundlesOf(const fs::path& package) {
    if (!fs::exists(package / files::kMarkerName))
        fail(fmt::format("{}: not a package written by portcity-pack", package.string()));
    const fs::path assets = package / kAssetDir;
    std::map<std::string, std::string> out;
    // A missing assets folder makes the iterator throw filesystem_error, which packUpdate catches.
    // Generic paths use forward slashes, so a name can serve as a map key, a zip entry name and a
    // "lua/" prefix test alike.
    for (const auto& e : fs::recursive_directory_iterator(assets)) {
        if (e.is_regular_file())
            out[fs::relative(e.path(), assets).generic_string()] = readFile(e.path());
    }
    if (!out.count(std::string(content::BundleManifest::kBundleName)))
        fail(fmt::format("{}: no manifest bundle", package.string()));
    return out;
}

// Files by name with their bytes, in a fixed order: the entries of a zip
// archive, or the bundles of an update as the archive names them.
using NamedFiles = std::vector<std::pair<std::string, std::string>>;

struct ZipCloser {
    // Discarding closes the archive without writing changes, which suits one opened for reading.
    // It also releases the source the archive took over.
    void operator()(zip_t* za) const { zip_discard(za); }
};

// The entries of a bundle file, in archive order.
NamedFiles entriesOf(const std::string& bytes, const std::string& label) {
    zip_error_t ze;
    zip_error_init(&ze);
    // The 0 means libzip does not take ownership of the buffer, so bytes must outlive the archive
    // opened on it.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
    if (!src) {
        zip_error_fini(&ze);
        fail(label + ": cannot be read as a zip archive");
    }
    // A successful open takes over src. After a failed one the source still belongs to this
    // function, so the branch below frees it, having first copied the message out of ze.
    std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, ZIP_RDONLY, &ze));
    if (!za) {
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        zip_source_free(src);
        fail(fmt::format("{}: not a zip archive: {}", label, why));
    }
    zip_error_fini(&ze);
    NamedFiles out;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto at = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za.get(), at, 0, &st) != 0)
            fail(fmt::format("{}: {}", label, zip_strerror(za.get())));
        // st.size is the unpacked size, so one read should fill the string. An empty entry skips
        // the read and counts as 0 bytes; an error (-1) or a short read differs from st.size and
        // fails.
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za.get(), at, 0);
        if (!f)
            fail(fmt::format("{}: {}", label, zip_strerror(za.get())));
        const zip_int64_t got = st.size ? zip_fread(f, data.data(), st.size) : 0;
        zip_fclose(f);
        if (got != static_cast<zip_int64_t>(st.size))
            fail(fmt::format("{}: entry '{}' reads short", label, st.name));
        out.emplace_back(st.name, std::move(data));
    }
    return out;
}

// The archive of the update: a folder entry before anything inside it (the
// extraction on the phone creates no folder by itself), then the files.
std::string writeArchive(const NamedFiles& files) {
    std::set<std::string> folders;
    for (const auto& [name, bytes] : files) {
        // Collects each parent path with its final slash: "StreamingAssets/lua/lua_game" adds
        // "StreamingAssets/" and "StreamingAssets/lua/". The set drops the repeats that bundles in
        // the same folder bring.
        for (size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1))
            folders.insert(name.substr(0, slash + 1));
    }
    // "a/" sorts before "a/b" and "a/b/", so one sorted list keeps the order.
    std::vector<std::pair<std::string, const std::string*>> order;
    // A null pointer marks a folder entry. File entries point at the caller's strings, which must
    // stay unchanged until zip_close has read them.
    for (const std::string& f : folders)
        order.emplace_back(f, nullptr);
    for (const auto& [name, bytes] : files)
        order.emplace_back(name, &bytes);
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &ze);
    // ZIP_TRUNCATE starts an empty archive in the memory buffer, whatever the source held before.
    zip_t* za = target ? zip_open_from_source(target, ZIP_TRUNCATE, &ze) : nullptr;
    if (!za) {
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        if (target)
            zip_source_free(target);
        fail("cannot make the update archive: " + why);
    }
    zip_error_fini(&ze);
    // zip_close and zip_discard drop the archive's reference to the buffer. This second reference
    // keeps it alive for reading back, and each path from here on must release it once.
    zip_source_keep(target);
    // Ends in fail, which throws, so callers may go on as if the step had worked. The message is
    // taken as a std::string because zip_strerror's text belongs to za, which is discarded before
    // the message is used.
    auto abandon = [&](const std::string& why) {
        zip_discard(za);
        zip_source_free(target);
        fail("update archive: " + why);
    };
    for (const auto& [name, bytes] : order) {
        zip_int64_t i = -1;
        zip_uint32_t mode = kUnixDirMode;
        if (!bytes) {
            i = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            mode = kUnixFileMode;
            zip_source_t* s = zip_source_buffer(za, bytes->data(), bytes->size(), 0);
            if (!s)
                abandon(zip_strerror(za));
            // On success the archive owns s; on failure it is still ours and has to be freed
            // before abandon discards the archive.
            i = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
            if (i < 0)
                zip_source_free(s);
        }
        if (i < 0)
            abandon(fmt::format("entry '{}': {}", name, zip_strerror(za)));
        const auto at = static_cast<zip_uint64_t>(i);
        // The fixed time, the fixed compression level and the explicit mode replace values libzip
        // would otherwise choose, such as the current time. Folder entries have no data, so they
        // skip the compression setting.
        if (zip_file_set_dostime(za, at, kDosTime, kDosDate, 0) != 0 ||
            (bytes && zip_set_file_compression(za, at, ZIP_CM_DEFLATE, 9) != 0) ||
            zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX, mode) != 0)
            abandon(fmt::format("entry '{}': {}", name, zip_strerror(za)));
    }
    // The entries are compressed and written here, not when they are added. If closing fails, za
    // remains open, so abandon can still discard it.
    if (zip_close(za) != 0)
        abandon(zip_strerror(za));
    zip_stat_t st;
    zip_stat_init(&st);
    // Only after the close does the source describe the finished archive, so its size is asked for
    // now.
    if (zip_source_stat(target, &st) != 0 || zip_source_open(target) != 0) {
        zip_source_free(target);
        fail("update archive: cannot read back the written archive");
    }
    std::string out(st.size, '\0');
    const zip_int64_t got = st.size ? zip_source_read(target, out.data(), st.size) : 0;
    zip_source_close(target);
    zip_source_free(target);
    if (got != static_cast<zip_int64_t>(st.size))
        fail("update archive: cannot read back the written archive");
    return out;
}

// What an altered script entry holds: text a script host would run, saying
// loudly that it ran, should its bundle's signature go unchecked.
std::string tamperedScript(const std::string& bundle, const std::string& entry) {
    // Doubled braces are fmt's escape for single ones, so the last line starts "return
    // setmetatable({}, {__index". Looking up any field of the returned table gives a function
    // whose call returns an empty function, so code that uses the module gets past its first
    // lookups.
    return fmt::format(
        "-- Altered after {} was signed: a host that checks signatures never runs this.\n"
        "print_error(\"TAMPERED: {}/{} was altered after signing and ran anyway\")\n"
        "return setmetatable({{}}, {{__index = function() return function() end end}})\n",
        bundle, bundle, entry);
}

std::vector<UpdateFile> writeServed(const fs::path& folder, const NamedFiles& served, int version,
                                    const std::string& archiveName) {
    // The size and hash in the list are taken from these very bytes, the same ones written below,
    // so the list matches the archive for the altered set too.
    const std::string archive = writeArchive(served);
    nlohmann::ordered_json list;
    list["version"] = version;
    // A braced list of two-element pairs that start with a string becomes a JSON object, and
    // ordered_json keeps the keys in the order written here.
    list["archive"] = {{"name", archiveName}, {"size", archive.size()}, {"md5", md5Hex(archive)}};
    list["files"] = nlohmann::ordered_json::array();
    std::vector<UpdateFile> files;
    for (const auto& [name, bytes] : served) {
        UpdateFile f{name, bytes.size(), md5Hex(bytes)};
        list["files"].push_back({{"name", f.name}, {"size", f.size}, {"md5", f.md5}});
        files.push_back(std::move(f));
    }
    // Both files are written into a sibling such as "serve.partial" and renamed into place at the
    // end, so a failure while writing leaves the previous folder alone. Sharing the parent makes
    // the rename a plain move, and remnants of an interrupted run are removed first.
    const fs::path partial = folder.parent_path() / (folder.filename().string() + ".partial");
    fs::remove_all(partial);
    writeFile(partial / archiveName, archive);
    writeFile(partial / kFileListName, list.dump(2) + "\n");
    fs::remove_all(folder);
    fs::rename(partial, folder);
    return files;
}

UpdatePackResult run(const UpdatePackOptions& o) {
    if (o.version <= 0)
        fail(fmt::format("version {}: expected a positive content version", o.version));
    const auto base = bundlesOf(o.base);
    const auto next = bundlesOf(o.next);

    NamedFiles served;
    // Walks the newer package only, so a bundle found just in the base is not mentioned. With base
    // {a: 1, b: 2} and next {a: 1, b: 3, c: 4}, b and c are served. The map yields names in sorted
    // order, which fixes the order of the file list.
    for (const auto& [name, bytes] : next) {
        auto was = base.find(name);
        if (was == base.end() || was->second != bytes)
            served.emplace_back(std::string(kAssetDir) + "/" + name, bytes);
    }
    // A manifest that differs alone (say, only its order) brings nothing to fetch.
    const std::string manifest(content::BundleManifest::kBundleName);
    bool anyBundle = false;
    for (const auto& [name, bytes] : served)
        anyBundle |= name != std::string(kAssetDir) + "/" + manifest;
    if (!anyBundle) {
        fail(fmt::format("{} changes no bundle of {}: there is nothing to update",
                         o.next.string(), o.base.string()));
    }

    UpdatePackResult result;
    result.archiveName = fmt::format("content-{}.zip", o.version);

    // The tamper variant alters the 64-bit form, the one this host runs, of
    // the first script of the first script bundle the update brings.
    NamedFiles tampered = served;
    // Works on a full copy, so the bytes in served stay as they were signed.
    for (auto& [name, bytes] : tampered) {
        // Cuts the 15 letters of the prefix and its slash: "StreamingAssets/lua/lua_game" becomes
        // "lua/lua_game".
        const std::string bundle = name.substr(std::string(kAssetDir).size() + 1);
        if (!bundle.starts_with("lua/"))
            continue;
        auto entries = entriesOf(bytes, name);
        for (auto& [entry, data] : entries) {
            if (!entry.ends_with("_64.bytes"))
                continue;
            // data refers into entries, so this changes the list that is zipped again below; the
            // other entries go in as they were read.
            data = tamperedScript(bundle, entry);
            std::vector<uint8_t> rewritten;
            std::string why;
            if (!content::writeDeterministicZip(entries, rewritten, why))
                fail(fmt::format("{}: cannot be rewritten: {}", name, why));
            bytes.assign(rewritten.begin(), rewritten.end());
            result.tamperedBundle = bundle;
            result.tamperedEntry = entry;
            // Leaves the entry loop, and the test below then leaves the bundle loop. A script
            // bundle without a "_64.bytes" entry sets no name, so the search moves on to the next
            // one.
            break;
        }
        if (!result.tamperedBundle.empty())
            break;
    }
    // This and the earlier checks come before the first write, so a refused update leaves the
    // output folders untouched.
    if (result.tamperedBundle.empty())
        fail("the update brings no script bundle: the tamper variant has nothing to alter");

    result.files = writeServed(o.output / kServeFolder, served, o.version, result.archiveName);
    writeServed(o.output / kServeTamperFolder, tampered, o.version, result.archiveName);
    result.ok = true;
    return result;
}

}  // namespace

// Turns Failure and filesystem_error into a result that carries the text; other exception types,
// such as running out of memory, pass through to the caller.
UpdatePackResult packUpdate(const UpdatePackOptions& options) {
    try {
        return run(options);
    } catch (const Failure& f) {
        UpdatePackResult r;
        r.error = f.what();
        return r;
    } catch (const fs::filesystem_error& e) {
        UpdatePackResult r;
        r.error = e.what();
        return r;
    }
}

}  // namespace pc::pack
