/*
 * Builds a small content tree in a temporary folder, packs it, and reads the result back through
 * the runtime's own bundle and asset classes, so what the packer writes is checked against what a
 * running program loads. The fixture makes a new tree for each test, and the tests change it with
 * extra files before packing. Outputs go beside the source tree under the same root, which keeps
 * them from being packed as content and lets one removal clean up both. Failing inputs are mostly
 * listed in tables of cases that match a fragment of the error text, and one test runs the
 * command-line program instead of calling the library.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pack/packer.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_manifest.hpp"

namespace pc::pack {
namespace {

namespace fs = std::filesystem;
using namespace pc::content;

// A flat image with every byte set to 200, at four bytes per pixel: png(4, 4) encodes 4 * 4 * 4 =
// 64 bytes.
std::string png(int w, int h) {
    return encodePng(w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 200));
}

// Binary mode keeps the bytes exact for comparing. A file that cannot be opened gives an empty
// string, not a failure, so a missing file shows up only through the comparison the caller makes.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file under a folder with its bytes, by relative path.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    // The map sorts by path, so two trees compare equal whatever order the directory iterator
    // returns. Only regular files are recorded; an empty folder leaves no trace here and has to be
    // looked for with fs::exists.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).generic_string()] = slurp(e.path());
    }
    return out;
}

// A small content tree: scripts at the top and two levels down, an icon
// sheet with sprites and a material, a template bundle depending on it.
class Packer : public ::testing::Test {
  protected:
    // Besides the framework's call before each test, the fault table calls this by hand for each
    // case, so it must set up everything from nothing.
    void SetUp() override {
        static int counter = 0;
        // The process id separates test programs running at once, and the counter separates trees
        // within one process: process 812 uses pc_pack_812_0, then pc_pack_812_1.
        root = fs::temp_directory_path() /
               ("pc_pack_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // Process ids are reused, so a run that ended early may have left a folder of this name.
        fs::remove_all(root);
        src = root / "src";
        // Scripts get their bundle from the folder they lie in, while each art folder is tied to a
        // bundle by name. The support folder lies inside the other script folder and has an entry
        // of its own.
        put("bundles.json", R"({"scripts": [{"folder": "lua", "prefix": "lua"},
                                            {"folder": "lua/support", "prefix": "lua_support"}],
            "bundles": [
            {"folder": "art/icons", "bundle": "ui/icons"},
            {"folder": "art/npc", "bundle": "model/npc/npc", "dependencies": ["ui/icons"]}]})");
        put("settings.json", R"({"updateBase": "http://localhost"})");
        put("scenes/first.scene.json", R"({"objects": []})");
        put("lua/Main.lua", "function Main() return 1 end\n");
        put("lua/Update/Patcher.lua", "function Main(lan) return lan end\n");
        put("lua/Game/UI/Login.lua", "return {}\n");
        put("lua/support/misc/Helper.lua", "return {}\n");
        put("art/icons/icons@flag.png", png(4, 4));
        // The sheet belongs to the image of the same stem. Both 2x2 rectangles fit in the 4x4
        // image, and only "blue" gives a pivot, so one sprite has an explicit value and the other
        // does not.
        put("art/icons/icons@flag.sprites.json",
            R"({"pixelsPerUnit": 50, "sprites": [{"name": "red", "rect": [0, 0, 2, 2]},
                                                  {"name": "blue", "rect": [2, 0, 2, 2], "pivot": [0, 0]}]})");
        // The texture is named by its asset name, without folder or extension.
        put("art/icons/flag.mat.json",
            R"({"shader": "ui/flag", "textures": {"_MainTex": "icons@flag"}})");
        put("art/icons/readme.txt", "icons");
        put("art/npc/npc@CarLight.tpl.json", R"({"name": "CarLight"})");
        // A file outside every bundle folder normally stops the run, so the successful runs also
        // show that hidden folders are passed over.
        put(".hidden/ignored.txt", "skipped");
    }
    // Loaded bundles and assets are reached through static calls and do not belong to the fixture,
    // so they are dropped here to keep one test's assets out of the next. The files go last.
    void TearDown() override {
        Bundle::unloadAll(true);
        AssetStore::unloadUnused();
        fs::remove_all(root);
    }
    // Writing to an existing path replaces the file, which is how tests swap in another
    // bundles.json or settings.json. The temporary stream closes at the end of the statement, so
    // the bytes are on disk before a pack starts.
    void put(const std::string& rel, const std::string& bytes) {
        fs::create_directories((src / rel).parent_path());
        std::ofstream(src / rel, std::ios::binary) << bytes;
    }
    // Without a key the package is written unsigned.
    PackResult run(const fs::path& out, std::optional<fs::path> key = std::nullopt) {
        return pack(PackOptions{src, out, key});
    }

    fs::path root, src;
    app::LogCapture log;
};

// The same key serves both signed runs, so the signatures have to be repeatable as well. The
// second pass of the loop writes over the first pass's folders, which also exercises replacing an
// unsigned package with a signed one.
TEST_F(Packer, SameSourceGivesTheSameBytes) {
    SigningKey key = SigningKey::generate();
    std::ofstream(root / "key.pem") << key.toPem();
    for (std::optional<fs::path> k :
         {std::optional<fs::path>(), std::optional<fs::path>(root / "key.pem")}) {
        auto a = run(root / "a", k);
        ASSERT_TRUE(a.ok) << a.error;
        auto b = run(root / "b", k);
        ASSERT_TRUE(b.ok) << b.error;
        auto ta = treeOf(root / "a"), tb = treeOf(root / "b");
        EXPECT_EQ(ta, tb);
        // Guards against two equal but nearly empty trees. The settings, one scene, six bundles
        // and the manifest bundle already make nine files.
        EXPECT_GT(ta.size(), 6u);
    }
    // Running again over its own output replaces it.
    fs::create_directories(root / "a" / "StreamingAssets" / "stale");
    // The planted folder is empty, so treeOf would not show it; it disappears only if the old
    // output is replaced as a whole and not merged into.
    ASSERT_TRUE(run(root / "a").ok);
    EXPECT_FALSE(fs::exists(root / "a" / "StreamingAssets" / "stale"));
}

TEST_F(Packer, FoldersBecomeBundlesAndScriptsFollowTheFolderRule) {
    auto r = run(root / "pkg");
    ASSERT_TRUE(r.ok) << r.error;
    fs::path assets = root / "pkg" / "StreamingAssets";
    EXPECT_EQ(slurp(root / "pkg" / "settings.json"), slurp(src / "settings.json"));
    EXPECT_TRUE(fs::exists(root / "pkg" / "scenes" / "first.scene.json"));
    EXPECT_FALSE(fs::exists(root / "pkg" / "ignored.txt"));

    // Script folders are lower-cased and joined with underscores: lua/Game/UI/Login.lua lands in
    // lua/lua_game_ui. A script is stored twice, as bytecode under ".lua_64.bytes" and as source
    // under ".lua.bytes". Asset names outside the scripts are looked up in lower case, so
    // npc@CarLight is found as npc@carlight.
    struct Case {
        const char* bundle;
        std::vector<std::pair<const char*, AssetKind>> assets;
    } cases[] = {
        {"lua/lua", {{"Main.lua_64.bytes", AssetKind::Text}, {"Main.lua.bytes", AssetKind::Text}}},
        {"lua/lua_update",
         {{"Patcher.lua_64.bytes", AssetKind::Text}, {"Patcher.lua.bytes", AssetKind::Text}}},
        {"lua/lua_game_ui", {{"Login.lua_64.bytes", AssetKind::Text}}},
        {"lua/lua_support_misc", {{"Helper.lua_64.bytes", AssetKind::Text}}},
        {"ui/icons",
         {{"icons@flag", AssetKind::Texture},
          {"red", AssetKind::Sprite},
          {"blue", AssetKind::Sprite},
          {"flag", AssetKind::Material},
          {"readme.txt", AssetKind::Text}}},
        {"model/npc/npc", {{"npc@carlight", AssetKind::Template}}},
    };
    // Each bundle is opened, checked and unloaded before the next. The template's dependency,
    // ui/icons, is therefore already gone when model/npc/npc opens; that works here because the
    // template refers to nothing in it.
    for (const Case& c : cases) {
        Bundle* b = Bundle::openFile(assets / c.bundle, c.bundle);
        ASSERT_NE(b, nullptr) << c.bundle;
        for (const auto& [name, kind] : c.assets) {
            EXPECT_NE(b->loadAsset(name, assetKindType(kind)), nullptr) << c.bundle << " " << name;
        }
        if (std::string(c.bundle) == "lua/lua_update") {
            // Stripped bytecode of this LuaJIT, and the source as the other form.
            std::string code(b->loadAsset<TextAsset>("Patcher.lua_64.bytes")->text());
            EXPECT_EQ(code.substr(0, 3), "\x1bLJ");
            // The script's text never mentions "Patcher", so the word could only come from its
            // file name kept as debug information.
            EXPECT_EQ(code.find("Patcher"), std::string::npos);
            EXPECT_EQ(b->loadAsset<TextAsset>("Patcher.lua.bytes")->text(),
                      slurp(src / "lua/Update/Patcher.lua"));
        }
        if (std::string(c.bundle) == "ui/icons") {
            auto* mat = b->loadAsset<Material>("flag");
            ASSERT_NE(mat, nullptr);
            // Compares pointers: the material must refer to the very texture object the bundle
            // hands out, not to a second copy.
            EXPECT_EQ(mat->mainTexture(), b->loadAsset<Texture>("icons@flag"));
            auto* blue = b->loadAsset<Sprite>("blue");
            // The scale is given once for the sheet and reaches the sprite, while the pivot comes
            // from the sprite's own entry.
            EXPECT_EQ(blue->pixelsPerUnit(), 50);
            EXPECT_EQ(blue->pivot().x, 0);
        }
        b->unload(true);
    }

    // The manifest sits in a bundle named after the folder that holds it, hence
    // StreamingAssets/StreamingAssets.
    Bundle* mb = Bundle::openFile(assets / "StreamingAssets", "StreamingAssets");
    ASSERT_NE(mb, nullptr);
    auto* m = mb->loadAsset<BundleManifest>("AssetBundleManifest");
    ASSERT_NE(m, nullptr);
    // The list is sorted and leaves out the manifest's own bundle.
    EXPECT_EQ(m->allBundles(),
              (std::vector<std::string>{"lua/lua", "lua/lua_game_ui", "lua/lua_support_misc",
                                        "lua/lua_update", "model/npc/npc", "ui/icons"}));
    EXPECT_EQ(m->allDependencies("model/npc/npc"), std::vector<std::string>{"ui/icons"});
    // The hash covers the bundle file exactly as it lies on disk, so it can be recomputed from the
    // file alone.
    EXPECT_EQ(m->bundleHash("ui/icons"), toHex(sha256(slurp(assets / "ui/icons"))));
}

TEST_F(Packer, SignedPackagesVerifyUnderTheMatchingKey) {
    SigningKey key = SigningKey::generate();
    std::ofstream(root / "key.pem") << key.toPem();
    auto r = run(root / "pkg", root / "key.pem");
    ASSERT_TRUE(r.ok) << r.error;
    for (const std::string& name : r.bundles) {
        std::string error, reason;
        auto a = BundleArchive::openFile(root / "pkg" / "StreamingAssets" / name, name, error);
        ASSERT_TRUE(a) << error;
        // Verification uses only the public half of the pair whose private half signed the
        // package.
        EXPECT_EQ(a->verify(key.publicKey(), reason), SignatureStatus::Valid)
            << name << ": " << reason;
    }
    std::ofstream(root / "bad.pem") << "not a key";
    // A key that cannot be parsed fails the run with the key file's name; it does not fall back to
    // an unsigned package.
    auto bad = run(root / "pkg2", root / "bad.pem");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("bad.pem"), std::string::npos) << bad.error;
}

TEST_F(Packer, ThePublicKeyGoesIntoThePackedSettingsOnly) {
    // The key's field sits between two others, so the checks below can tell replacing its value in
    // place from appending a new field at the end.
    put("settings.json", R"({"_comment": "first", "contentPublicKey": "", "edition": 3})");
    const std::string source = slurp(src / "settings.json");
    SigningKey key = SigningKey::generate();
    std::ofstream(root / "key.pem") << key.toPem();
    PackOptions o{src, root / "pkg", root / "key.pem"};
    o.publicKeyIntoSettings = true;
    auto r = pack(o);
    ASSERT_TRUE(r.ok) << r.error;
    const std::string packed = slurp(root / "pkg" / "settings.json");
    // Matches the exact spelling, including the single space after the colon, so a change in how
    // the settings are formatted fails here too.
    EXPECT_NE(packed.find("\"contentPublicKey\": \"" + key.publicKey().toBase64() + "\""),
              std::string::npos)
        << packed;
    // The other keys keep their order and values; the source is untouched.
    EXPECT_LT(packed.find("_comment"), packed.find("contentPublicKey"));
    EXPECT_LT(packed.find("contentPublicKey"), packed.find("\"edition\": 3"));
    EXPECT_EQ(slurp(src / "settings.json"), source);

    // Without a key there is nothing to write; settings that are not an
    // object cannot take it. Neither run replaces the package.
    PackOptions noKey{src, root / "pkg"};
    noKey.publicKeyIntoSettings = true;
    EXPECT_FALSE(pack(noKey).ok);
    // Valid JSON, but an array has no field to put the key in.
    put("settings.json", "[1, 2]");
    auto bad = pack(o);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("settings.json"), std::string::npos) << bad.error;
    EXPECT_EQ(slurp(root / "pkg" / "settings.json"), packed);
}

TEST_F(Packer, FaultsStopTheRunNamingTheFile) {
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, std::string>> files;
        const char* error;
    } cases[] = {
        {"compile error",
         {{"lua/Update/Broken.lua", "local x = 1\n\nlocal = 2\n"}},
         "lua/Update/Broken.lua:3: '<name>' expected near '='"},
        {"stray file", {{"notes/todo.txt", "x"}}, "notes/todo.txt: not in any bundle folder"},
        {"file in sub-folder of a bundle folder",
         {{"art/icons/more/x.txt", "x"}},
         "art/icons/more/x.txt"},
        {"not a script", {{"lua/data.txt", "x"}}, "lua/data.txt: not a Lua script"},
        {"broken image", {{"art/icons/bad.png", "nope"}}, "art/icons/bad.png:"},
        {"material names a missing texture",
         {{"art/icons/m.mat.json", R"({"shader": "s", "textures": {"_MainTex": "nothing"}})"}},
         "art/icons/m.mat.json: field 'textures._MainTex'"},
        {"sprites of no texture",
         {{"art/icons/none.sprites.json", R"({"sprites": []})"}},
         "'none' is not a texture"},
        {"duplicate asset name", {{"art/icons/ICONS@FLAG.jpg", png(1, 1)}}, "listed twice"},
        {"unknown dependency",
         {{"bundles.json",
           R"({"bundles": [{"folder": "art/icons", "bundle": "ui/icons", "dependencies": ["ui/x"]}]})"},
          {"art/npc/npc@CarLight.tpl.json", ""}},
         "art/npc"},
        {"upper-case bundle",
         {{"bundles.json", R"({"bundles": [{"folder": "art/icons", "bundle": "UI/Icons"}]})"}},
         "must be lower case"},
        {"escaping bundle name",
         {{"bundles.json", R"({"bundles": [{"folder": "art/icons", "bundle": "../x"}]})"}},
         "holds '..'"},
        {"cycle",
         {{"bundles.json",
           R"({"bundles": [{"folder": "art/icons", "bundle": "a", "dependencies": ["b"]},
                                           {"folder": "art/npc", "bundle": "b", "dependencies": ["a"]}]})"}},
         "cycle"},
        {"bundle that is another's folder",
         {{"bundles.json", R"({"bundles": [{"folder": "art/icons", "bundle": "ui"},
                                           {"folder": "art/npc", "bundle": "ui/npc"}]})"}},
         "bundle 'ui' is also the folder"},
        {"unknown key",
         {{"bundles.json", R"({"bundle": []})"}},
         "bundles.json: field 'bundle': unknown"},
    };
    for (const Case& c : cases) {
        // Gives the case a tree of its own under a new root. A good package is built first, so
        // there is something for the failing run to leave alone.
        SetUp();
        ASSERT_TRUE(run(root / "pkg").ok);
        std::string before = slurp(root / "pkg" / "StreamingAssets" / "ui/icons");
        for (const auto& [rel, bytes] : c.files)
            put(rel, bytes);
        auto r = run(root / "pkg");
        EXPECT_FALSE(r.ok) << c.label;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.label << ": " << r.error;
        // A failed run leaves the previous package as it was.
        EXPECT_EQ(slurp(root / "pkg" / "StreamingAssets" / "ui/icons"), before) << c.label;
        // The framework calls TearDown once more after the test, which is harmless: removing a
        // folder that no longer exists is not an error.
        TearDown();
    }
}

// Replacing the output deletes what was there, so a folder is accepted only when it is recognised
// as an earlier package. Here a lone foreign file must make the run stop before it touches
// anything.
TEST_F(Packer, RefusesToReplaceAFolderItDidNotWrite) {
    fs::create_directories(root / "mine");
    std::ofstream(root / "mine" / "precious.txt") << "keep";
    auto r = run(root / "mine");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not a package written by portcity-pack"), std::string::npos) << r.error;
    EXPECT_EQ(slurp(root / "mine" / "precious.txt"), "keep");
}

TEST_F(Packer, CommandLineReportsACompileErrorWithFileAndLine) {
    // The parameter list is still open when "return" appears on the second line, hence the ":2:"
    // expected below.
    put("lua/Main.lua", "function Main(\n  return\n");
    std::string cmd =
        std::string(PC_PACK_EXE) + " " + src.string() + " " + (root / "pkg").string() + " 2>&1";
    // popen passes on only standard output, so the command redirects standard error into it to
    // catch the message.
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    int status = pclose(p);
    // pclose returns a wait status, not the exit code: an exit with 1 arrives as 256 on Linux, and
    // WEXITSTATUS turns it back into 1.
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(out.find("portcity-pack: error: lua/Main.lua:2:"), std::string::npos) << out;

    FILE* h = popen((std::string(PC_PACK_EXE) + " --help").c_str(), "r");
    // Cleared so that text from the failed run cannot satisfy the help checks.
    out.clear();
    while (fgets(buf, sizeof buf, h))
        out += buf;
    // A raw status of 0 means both a normal exit and exit code 0, so it needs no unpacking.
    EXPECT_EQ(pclose(h), 0);
    EXPECT_NE(out.find("bundles.json"), std::string::npos);
    EXPECT_NE(out.find("--key"), std::string::npos);
}

}  // namespace
}  // namespace pc::pack

namespace pc::pack {
namespace {

TEST_F(Packer, SystemScriptsGoIntoTheSupportBundles) {
    // The scripts come from the LuaSocket and LuaJIT folders the build passes in as macros, so
    // this test depends on those folders having the files sampled below.
    PackOptions o{src, root / "pkg", std::nullopt,
                  systemSupportScripts(PC_LUASOCKET_SCRIPT_DIR, PC_LUAJIT_SCRIPT_DIR)};
    auto r = pack(o);
    ASSERT_TRUE(r.ok) << r.error;
    const fs::path assets = root / "pkg" / "StreamingAssets";
    struct Case {
        const char* bundle;
        const char* asset;
    } cases[] = {
        {kSupportRootBundle, "socket.lua_64.bytes"}, {kSupportRootBundle, "mime.lua.bytes"},
        {kSupportRootBundle, "ltn12.lua_64.bytes"},  {kSupportSocketBundle, "url.lua_64.bytes"},
        {kSupportSocketBundle, "http.lua.bytes"},    {kSupportJitBundle, "bc.lua_64.bytes"},
        {kSupportJitBundle, "vmdef.lua_64.bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bundle) + " " + c.asset);
        Bundle* b = Bundle::openFile(assets / c.bundle, c.bundle);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(b->loadAsset<TextAsset>(c.asset), nullptr);
        b->unload(true);
    }
    // The tree's own support scripts keep their bundles beside them.
    EXPECT_TRUE(fs::exists(assets / "lua/lua_support_misc"));
}

TEST_F(Packer, ExtraScriptFaultsNameTheFile) {
    put("extra/a.lua", "return 1\n");
    put("extra/broken.lua", "return (\n");
    put("extra/notes.txt", "text");
    struct Case {
        const char* name;
        std::vector<ExtraScript> extra;
        const char* error;
    };
    // These paths serve only for their file names; the loop points each one at the folder's new
    // place under root.
    const fs::path e = src / "extra";
    const Case cases[] = {
        {"missing file", {{"lua/lua_x", e / "gone.lua"}}, "gone.lua: cannot be read"},
        {"not a script bundle", {{"ui/x", e / "a.lua"}}, "is not a script bundle"},
        {"not a script", {{"lua/lua_x", e / "notes.txt"}}, "notes.txt: not a Lua script"},
        {"same name twice",
         {{"lua/lua_x", e / "a.lua"}, {"lua/lua_x", e / "a.lua"}},
         "already holds a script 'a.lua'"},
        {"does not compile", {{"lua/lua_x", e / "broken.lua"}}, "broken.lua"},
        {"upper-case bundle", {{"lua/Lua_X", e / "a.lua"}}, "must be lower case"},
    };
    // The extra folder lies outside every bundle folder of the tree, so it
    // moves out before packing.
    fs::rename(src / "extra", root / "extra");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so the paths are rewritten in a copy.
        std::vector<ExtraScript> extra = c.extra;
        for (ExtraScript& x : extra)
            x.file = root / "extra" / x.file.filename();
        auto r = pack(PackOptions{src, root / "pkg", std::nullopt, extra});
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        // No case here packs successfully first, so a failed run must not leave even a partial
        // output folder.
        EXPECT_FALSE(fs::exists(root / "pkg"));
    }
}

}  // namespace
}  // namespace pc::pack
