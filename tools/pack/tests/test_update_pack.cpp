/*
 * Packs two small content trees with a freshly generated key, builds the update between the two
 * packages and checks it by reading the output folders back. SetUp writes and packs both trees,
 * the second with the first as its base, so a test body starts with pkg-v1 and pkg-v2 on disk.
 * Tests that need an update call run(), which writes to root/out; the others look at the packages
 * or call packUpdate with options of their own. Each test has its own folder and key, so none
 * depends on another's results.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "pack/packer.hpp"
#include "pack/update_pack.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/bundle_archive.hpp"
#include "update_bytes.hpp"

namespace pc::pack {
namespace {

namespace fs = std::filesystem;
using namespace pc::content;
using pack::test_support::md5;
using pack::test_support::slurp;

// A folder's name keeps its closing slash, which is how entriesOf tells it from a file; its
// content is not read.
struct Entry {
    std::string name;
    std::string bytes;
    bool folder = false;
};

// The archive's entries in their stored order.
std::vector<Entry> entriesOf(const fs::path& archive) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    EXPECT_NE(za, nullptr) << archive;
    std::vector<Entry> out;
    // EXPECT only records the failure and carries on, so this return is what keeps a null handle
    // out of the calls below. The caller then sees an empty list.
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // st.name belongs to the open archive, so it is copied here, before zip_discard. The
        // buffer gets its full length now because zip_fread writes into it directly.
        Entry e{st.name, std::string(st.size, '\0'), std::string(st.name).ends_with("/")};
        if (!e.folder) {
            zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
            zip_fread(f, e.bytes.data(), st.size);
            zip_fclose(f);
        }
        out.push_back(std::move(e));
    }
    // Closes the archive without writing anything back, which is all a read-only handle needs.
    zip_discard(za);
    return out;
}

// Two versions of a small content tree packed with one key: version 2
// changes one script, adds a bundle with a template and leaves the rest.
class UpdatePack : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id separates test processes running at once, each of which counts from 0;
        // the counter separates the tests inside one process.
        static int counter = 0;
        root = fs::temp_directory_path() /
               ("pc_update_pack_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // A run that ended before TearDown may have left a folder under a reused process id.
        fs::remove_all(root);
        fs::create_directories(root);
        // The temporary stream closes at the end of the statement, so the key is on disk before
        // packVersion names it.
        std::ofstream(root / "key.pem") << key.toPem();
        put("v1", "bundles.json", R"({"bundles": [{"folder": "art/ui", "bundle": "ui/main"}]})");
        put("v1", "settings.json", R"({"contentPublicKey": ""})");
        put("v1", "scenes/first.scene.json", R"({"objects": []})");
        put("v1", "lua/Main.lua", "function Main() end\n");
        put("v1", "lua/Game/Welcome.lua", "return {version = 1}\n");
        put("v1", "lua/Update/Patcher.lua", "function Main(lan) end\n");
        // A table constructor's compiled layout can differ between two runs
        // of the compiler; the unchanged bundle must still match.
        put("v1", "lua/Net/Config.lua",
            "return {alpha = 1, beta = 2, gamma = 3, delta = 4, epsilon = 5, zeta = 6,\n"
            "        eta = 7, theta = 8, iota = 9, kappa = 10, lambda = 11, mu = 12}\n");
        put("v1", "art/ui/ui@Panel.tpl.json", R"({"name": "Panel"})");
        // Copied before the edits below, so every file they do not touch has identical bytes in
        // both trees.
        fs::copy(root / "v1", root / "v2", fs::copy_options::recursive);
        put("v2", "bundles.json", R"({"bundles": [{"folder": "art/ui", "bundle": "ui/main"},
                                                  {"folder": "art/news", "bundle": "news"}]})");
        put("v2", "lua/Game/Welcome.lua", "return {version = 2}\n");
        put("v2", "art/news/news@Banner.tpl.json", R"({"name": "Banner"})");
        // v1 has to be packed first: its package is the base handed to the second call.
        packVersion("v1");
        packVersion("v2", root / "pkg-v1");
    }
    void TearDown() override {
        fs::remove_all(root);
    }
    // Replaces a file that already exists, which is how v2 gets its changed script. Binary mode
    // keeps the bytes exactly as given.
    void put(const std::string& tree, const std::string& rel, const std::string& bytes) {
        fs::create_directories((root / tree / rel).parent_path());
        std::ofstream(root / tree / rel, std::ios::binary) << bytes;
    }
    // The output folder follows from the tree's name, so packing "v2" again writes to the same
    // pkg-v2. An empty keyFile means the fixture's own key. The ASSERT returns from this function
    // only, but a fatal failure during SetUp makes gtest skip the test body.
    void packVersion(const std::string& tree, std::optional<fs::path> base = std::nullopt,
                     const fs::path& keyFile = {}) {
        PackOptions o{root / tree, root / ("pkg-" + tree), keyFile.empty() ? root / "key.pem" : keyFile};
        o.basePackage = base;
        PackResult r = pack(o);
        ASSERT_TRUE(r.ok) << r.error;
    }
    UpdatePackResult run(int version = 2) {
        return packUpdate(UpdatePackOptions{root / "pkg-v1", root / "pkg-v2", root / "out", version});
    }
    // slurp gives an empty string for a file that cannot be opened; parse then throws and gtest
    // reports the test as failed.
    nlohmann::json fileList(const char* folder) {
        return nlohmann::json::parse(slurp(root / "out" / folder / kFileListName));
    }

    SigningKey key = SigningKey::generate();
    fs::path root;
    app::LogCapture log;
};

TEST_F(UpdatePack, TheArchiveHoldsWhatChangedFoldersFirstAsTheFileListSays) {
    UpdatePackResult r = run();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.archiveName, "content-2.zip");
    const fs::path serve = root / "out" / kServeFolder;
    const std::vector<Entry> entries = entriesOf(serve / r.archiveName);

    // The changed script bundle, the new bundle and the manifest; nothing
    // that is the same in both versions. Each file lies where the
    // persistent folder keeps it and has the newer package's bytes.
    std::map<std::string, std::string> files;
    for (const Entry& e : entries) {
        if (!e.folder)
            files[e.name] = e.bytes;
    }
    const std::vector<std::string> expected = {"StreamingAssets/StreamingAssets",
                                               "StreamingAssets/lua/lua_game",
                                               "StreamingAssets/news"};
    // Equal counts together with every expected name being present mean the two sets are the same,
    // so an unchanged bundle in the archive fails here.
    ASSERT_EQ(files.size(), expected.size());
    for (const std::string& name : expected) {
        ASSERT_TRUE(files.count(name)) << name;
        EXPECT_EQ(files[name], slurp(root / "pkg-v2" / name)) << name;
    }

    // The extraction makes no folder by itself: each one is listed before
    // anything inside it.
    std::set<std::string> seen;
    for (const Entry& e : entries) {
        // The search starts at the second-last character to step over a folder's own closing
        // slash. "StreamingAssets/lua/" has 20 characters, so it starts at 18 and finds the slash
        // at 15, giving the parent "StreamingAssets/". "StreamingAssets/" itself yields npos and
        // needs no parent.
        const size_t slash = e.name.rfind('/', e.name.size() - 2);
        if (slash != std::string::npos) {
            EXPECT_TRUE(seen.count(e.name.substr(0, slash + 1)))
                << e.name << " comes before its folder";
        }
        if (e.folder)
            seen.insert(e.name);
    }
    EXPECT_TRUE(seen.count("StreamingAssets/lua/"));

    const nlohmann::json list = fileList(kServeFolder);
    EXPECT_EQ(list["version"], 2);
    const std::string archive = slurp(serve / r.archiveName);
    EXPECT_EQ(list["archive"]["name"], r.archiveName);
    EXPECT_EQ(list["archive"]["size"], archive.size());
    EXPECT_EQ(list["archive"]["md5"], md5(archive));
    ASSERT_EQ(list["files"].size(), expected.size());
    for (const nlohmann::json& f : list["files"]) {
        const std::string name = f["name"];
        ASSERT_TRUE(files.count(name)) << name;
        EXPECT_EQ(f["size"], files[name].size()) << name;
        EXPECT_EQ(f["md5"], md5(files[name])) << name;
    }

    // Packing again gives the same bytes.
    ASSERT_TRUE(run().ok);
    // `archive` was read before the second run wrote to the same folder, so anything that varies
    // between runs, such as a time stamp, shows up here.
    EXPECT_EQ(slurp(serve / r.archiveName), archive);
}

TEST_F(UpdatePack, TheTamperVariantFailsOnlyTheSignature) {
    UpdatePackResult r = run();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.tamperedBundle, "lua/lua_game");
    EXPECT_EQ(r.tamperedEntry, "Welcome.lua_64.bytes");
    const fs::path tamper = root / "out" / kServeTamperFolder;
    const nlohmann::json list = fileList(kServeTamperFolder);
    const std::string archive = slurp(tamper / r.archiveName);
    EXPECT_EQ(list["archive"]["md5"], md5(archive));
    // The altered archive has a hash of its own in its own list, so a client comparing MD5s finds
    // no mismatch in this variant.
    EXPECT_NE(list["archive"]["md5"], fileList(kServeFolder)["archive"]["md5"]);

    std::map<std::string, std::string> served, altered;
    for (const Entry& e : entriesOf(root / "out" / kServeFolder / r.archiveName))
        served[e.name] = e.bytes;
    for (const Entry& e : entriesOf(tamper / r.archiveName))
        altered[e.name] = e.bytes;
    ASSERT_EQ(served.size(), altered.size());
    for (const nlohmann::json& f : list["files"]) {
        const std::string name = f["name"];
        EXPECT_EQ(f["md5"], md5(altered[name])) << "the list matches the altered bytes: " << name;
        // Bundles are opened by their name below the package folder:
        // "StreamingAssets/lua/lua_game" becomes "lua/lua_game", and the manifest's doubled name
        // becomes "StreamingAssets".
        const std::string bundle = name.substr(std::string("StreamingAssets/").size());
        std::string error, reason;
        auto a = BundleArchive::open(std::vector<uint8_t>(altered[name].begin(), altered[name].end()),
                                     bundle, error);
        ASSERT_TRUE(a) << name << ": " << error;
        if (bundle != r.tamperedBundle) {
            EXPECT_EQ(altered[name], served[name]) << name;
            EXPECT_EQ(a->verify(key.publicKey(), reason), SignatureStatus::Valid) << reason;
            continue;
        }
        // Still a well-formed bundle with the altered entry, signed as before;
        // only the signature check can refuse it.
        EXPECT_TRUE(a->isSigned());
        EXPECT_EQ(a->verify(key.publicKey(), reason), SignatureStatus::Invalid);
        std::string script;
        ASSERT_TRUE(a->read(r.tamperedEntry, script, error)) << error;
        EXPECT_NE(script.find("TAMPERED"), std::string::npos) << script;
        // The bundle's other form of the same script still reads as version 2's source, so the
        // change is confined to the one entry.
        std::string untouched;
        ASSERT_TRUE(a->read("Welcome.lua.bytes", untouched, error)) << error;
        EXPECT_EQ(untouched, "return {version = 2}\n");
    }
}

TEST_F(UpdatePack, UnchangedBundlesKeepTheEarlierPackagesBytes) {
    const fs::path v1 = root / "pkg-v1" / "StreamingAssets";
    const fs::path v2 = root / "pkg-v2" / "StreamingAssets";
    for (const char* name : {"lua/lua", "lua/lua_net", "lua/lua_update", "ui/main"})
        EXPECT_EQ(slurp(v2 / name), slurp(v1 / name)) << name;
    // Guards against the base being copied over wholesale, which would satisfy the loop above.
    EXPECT_NE(slurp(v2 / "lua/lua_game"), slurp(v1 / "lua/lua_game"));
    // The manifest lists the bytes the bundles now have.
    std::string error;
    auto manifest = BundleArchive::openFile(v2 / "StreamingAssets", "StreamingAssets", error);
    ASSERT_TRUE(manifest) << error;
    std::string text;
    ASSERT_TRUE(manifest->read("AssetBundleManifest", text, error)) << error;
    // lua_net is one of the bundles compared with version 1 above. Its hash is taken from the file
    // on disk, so a manifest written from bytes that were later replaced would not contain it.
    EXPECT_NE(text.find(toHex(sha256(slurp(v2 / "lua/lua_net")))), std::string::npos);

    // Under another key nothing of the earlier package is taken: every
    // bundle carries the new key's signature.
    SigningKey other = SigningKey::generate();
    std::ofstream(root / "other.pem") << other.toPem();
    // Overwrites pkg-v2 with pkg-v1 still given as the base, so the key is the only thing that
    // differs from SetUp's second pack.
    packVersion("v2", root / "pkg-v1", root / "other.pem");
    // Every regular file below StreamingAssets must open as a bundle, the manifest included; a
    // packer that puts another kind of file there would fail this walk.
    for (const auto& e : fs::recursive_directory_iterator(v2)) {
        if (!e.is_regular_file())
            continue;
        const std::string name = fs::relative(e.path(), v2).generic_string();
        std::string reason;
        auto a = BundleArchive::openFile(e.path(), name, error);
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(a->verify(other.publicKey(), reason), SignatureStatus::Valid) << name;
    }
}

// Each case has a single reason to fail: two identical packages, a source tree in place of a
// package, or version 0 with two good packages. They share one output folder, so a serve folder
// left behind by one case also fails those after it.
TEST_F(UpdatePack, RunsThatCannotMakeAnUpdateSayWhy) {
    struct Case {
        const char* label;
        UpdatePackOptions options;
        const char* message;
    } cases[] = {
        {"same package twice", {root / "pkg-v1", root / "pkg-v1", root / "out", 2},
         "nothing to update"},
        {"not a package", {root / "v1", root / "pkg-v2", root / "out", 2},
         "not a package written by portcity-pack"},
        {"no version", {root / "pkg-v1", root / "pkg-v2", root / "out", 0},
         "positive content version"},
    };
    for (const Case& c : cases) {
        UpdatePackResult r = packUpdate(c.options);
        EXPECT_FALSE(r.ok) << c.label;
        EXPECT_NE(r.error.find(c.message), std::string::npos) << c.label << ": " << r.error;
        EXPECT_FALSE(fs::exists(root / "out" / kServeFolder)) << c.label;
    }
}

}  // namespace
}  // namespace pc::pack
