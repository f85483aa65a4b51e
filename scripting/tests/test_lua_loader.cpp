/*
 * Tests how a script name leads to source text. A name is split into a bundle key, an asset name
 * and a fallback key, and the loader then reads from its registered bundles, or from its search
 * folders when the name ends in "#A" or the loader was built for disk use. The pointer size
 * chooses between the two stored forms of a script, and bundle tests often set it to 4 because
 * that form is readable text. The last test goes through the host instead, to see what scripts
 * themselves can load.
 */
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "runtime/content/signature.hpp"
#include "scripting/lua_loader.hpp"

namespace pc::scripting::test {
namespace {

TEST(LuaLoaderKeys, BundleKeysAndScriptLocations) {
    // The key is the part after the folder, in lower case, so names that differ only in case share
    // one key.
    EXPECT_EQ(LuaLoader::bundleKey("lua/lua_update"), "lua_update");
    EXPECT_EQ(LuaLoader::bundleKey("lua/lua"), "lua");
    EXPECT_EQ(LuaLoader::bundleKey("lua/Lua_Common"), "lua_common");

    struct Case {
        const char* name;
        size_t pointer;
        const char* key;
        const char* asset;
        const char* fallback;
    };
    // In "Game/UI/Login" the folders become the lower-case key lua_game_ui, while the file name
    // keeps its case, gains ".lua" when that is absent, and takes "_64" for pointer size 8. A
    // leading slash names no folder: "/abs.lua" stays whole as the asset name and belongs to the
    // root bundle.
    const Case cases[] = {
        {"Update/Patcher.lua", 8, "lua_update", "Patcher.lua_64.bytes", "lua_support_update"},
        {"Update/Patcher", 8, "lua_update", "Patcher.lua_64.bytes", "lua_support_update"},
        {"Main.lua", 8, "lua", "Main.lua_64.bytes", "lua_support"},
        {"Game/UI/Login", 8, "lua_game_ui", "Login.lua_64.bytes", "lua_support_game_ui"},
        {"/abs.lua", 8, "lua", "/abs.lua_64.bytes", "lua_support"},
        {"Main.lua", 4, "lua", "Main.lua.bytes", "lua_support"},
        {"types/Vector3", 4, "lua_types", "Vector3.lua.bytes", "lua_support_types"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptLocation loc = LuaLoader::locate(c.name, c.pointer);
        EXPECT_EQ(loc.key, c.key);
        EXPECT_EQ(loc.asset, c.asset);
        EXPECT_EQ(loc.fallbackKey, c.fallback);
    }
}

class Loader : public HostFixture {
  protected:
    std::string read(LuaLoader& loader, const char* name) {
        std::optional<std::string> s = loader.ReadFile(name);
        return s ? *s : "<none>";
    }
};

TEST_F(Loader, GameBundlesWinOverSupportBundlesAndPointerSizeIsStrict) {
    writeBundle("lua/lua", {{"Main.lua", "return 'game'"}});
    writeBundle("lua/lua_support",
                {{"Main.lua", "return 'support'"}, {"Only.lua", "return 'only'"}});
    LuaLoader loader;
    // Main.lua is in both bundles and must come from the game's. Only.lua is just in the support
    // bundle, so reading it proves the fallback.
    loader.AddBundle("lua/lua", false);
    loader.AddBundle("lua/lua_support", false);
    loader.setPointerSize(4);  // the text forms make the results readable
    EXPECT_EQ(read(loader, "Main.lua"), "return 'game'");
    EXPECT_EQ(read(loader, "Only"), "return 'only'");
    EXPECT_EQ(read(loader, "Nowhere"), "<none>");
    loader.setPointerSize(8);
    EXPECT_EQ(*loader.ReadFile("Main.lua"), compile("return 'game'"));

    // A bundle holding only 64-bit forms serves a 32-bit process nothing.
    content::BundleWriter writer;
    // The bundle is written by hand here because writeBundle stores both forms of every script.
    std::string error;
    ASSERT_TRUE(writer.add("Solo.lua_64.bytes", content::AssetKind::Text, "x = 1", error));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writer.write("lua/lua_solo", nullptr, bytes, error));
    std::ofstream(m_root / "pkg/StreamingAssets/lua/lua_solo", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    loader.AddBundle("lua/lua_solo", false);
    loader.setPointerSize(4);
    // "Solo/Solo" leads to the right bundle, lua_solo, but with pointer size 4 it asks for
    // Solo.lua.bytes, and the 64-bit form is not used in its place.
    EXPECT_EQ(read(loader, "Solo/Solo"), "<none>");
}

TEST_F(Loader, RegistrationReplacementRemovalAndManifest) {
    writeBundle("lua/Lua_Common", {{"A.lua", "return 'first'"}});
    writeBundle("lua/lua_common", {{"A.lua", "return 'second'"}});
    writeBundle("lua/lua_map", {{"M.lua", "return 'map'"}});
    LuaLoader loader;
    loader.setPointerSize(4);
    loader.AddBundle("lua/Lua_Common", false);
    // The pointer is kept so that the first bundle can still be looked for among the open ones
    // after another has taken its key.
    content::Bundle* first = loader.bundle("lua_common");
    ASSERT_NE(first, nullptr);
    loader.AddBundle("lua/lua_common", false);
    EXPECT_EQ(read(loader, "Common/A"), "return 'second'");
    const auto open = content::Bundle::loaded();
    EXPECT_NE(std::find(open.begin(), open.end(), first), open.end()) << "replaced, not unloaded";

    loader.AddBundle("lua/lua_absent", false);
    // Only names below "lua/" are taken from a manifest list, so "ui/main" and the bare "lua" are
    // dropped. The bundle without a file, added just before, leaves no key either.
    loader.AddBundles({"ui/main", "lua", "lua/lua_map"});
    EXPECT_EQ(loader.keys(), (std::vector<std::string>{"lua_common", "lua_map"}));

    // Removal ignores case just as registration does, and removing a name that was never added
    // does nothing.
    loader.RemoveBundle("lua/LUA_MAP");
    EXPECT_EQ(read(loader, "Map/M"), "<none>");
    loader.RemoveBundle("lua/lua_never");
    loader.clearBundles();
    EXPECT_TRUE(loader.keys().empty());
}

TEST_F(Loader, DiskNamesReadOnlyInsideTheSearchFolders) {
    const fs::path dev = m_root / "dev";
    fs::create_directories(dev / "Config");
    std::ofstream(dev / "Config/Local.lua") << "return 'disk'";
    // This file really exists one level above the search folder, so the refusals below are due to
    // its place and not to its absence.
    std::ofstream(m_root / "outside.lua") << "return 'outside'";
    LuaLoader loader;
    loader.AddSearchPath(dev);
    EXPECT_EQ(read(loader, "Config/Local#A"), "return 'disk'");
    EXPECT_EQ(read(loader, "Config/Local.lua#A"), "return 'disk'");
    EXPECT_EQ(read(loader, "Config/Local"), "<none>") << "bundle mode without the mark";
    EXPECT_EQ(read(loader, "../outside#A"), "<none>");
    EXPECT_EQ(read(loader, (m_root / "outside#A").c_str()), "<none>");
    // An absolute path is accepted as long as it lies inside a search folder.
    EXPECT_EQ(read(loader, (dev / "Config/Local#A").c_str()), "return 'disk'");
    // A loader built with false reads from disk without needing the mark on the name.
    LuaLoader diskOnly(false);
    diskOnly.AddSearchPath(dev);
    EXPECT_EQ(read(diskOnly, "Config/Local"), "return 'disk'");
}

TEST_F(Loader, DownloadedDiskScriptsRefusedWhenContentIsSigned) {
    fs::create_directories(m_root / "data/lua");
    std::ofstream(m_root / "data/lua/Patch.lua") << "return 'patched'";
    LuaLoader loader;
    loader.AddSearchPath(m_root / "data/lua");
    loader.setUncheckedFolder(m_root / "data", false);
    EXPECT_EQ(read(loader, "Patch#A"), "return 'patched'");
    app::LogCapture capture;
    // The file and the search path are the same as before and only the flag differs, so the flag
    // alone causes the refusal.
    loader.setUncheckedFolder(m_root / "data", true);
    EXPECT_EQ(read(loader, "Patch#A"), "<none>");
    EXPECT_EQ(capture.sink().count(app::LogLevel::Error, "Patch.lua"), 1u);
}

TEST_F(Loader, ScriptsFindModulesOnlyThroughTheLoader) {
    runUpdatePhase();
    // The stray file lies in the current directory, where Lua's standard search path and dofile
    // would normally find it.
    const fs::path stray = fs::current_path() / "pc_h6_stray_module.lua";
    std::ofstream(stray) << "return 'stray'";
    EXPECT_THROW(m_host->DoString("return require 'pc_h6_stray_module'"), bind::LuaError);
    EXPECT_THROW(m_host->DoString("return dofile 'pc_h6_stray_module.lua'"), bind::LuaError);
    fs::remove(stray);
    EXPECT_TRUE(m_host->lua()->globals().get("package").asTable()->get("loadlib").isNil());
    // DoString takes text only.
    EXPECT_THROW(m_host->DoString(compile("return 1")), bind::LuaError);
    // Disk scripts are text only too.
    fs::create_directories(m_root / "data/lua");
    // The host already searches data/lua, so this bytecode file is found by its name and then
    // refused for its form, while the text file beside it runs.
    std::ofstream(m_root / "data/lua/Bin.lua", std::ios::binary) << compile("return 1");
    EXPECT_THROW(m_host->DoFile("Bin#A"), bind::LuaError);
    std::ofstream(m_root / "data/lua/Txt.lua") << "return 7";
    EXPECT_TRUE(m_host->DoExists("Txt#A"));
    EXPECT_EQ((*m_host->DoFile("Txt#A"))[0].asNumber(), 7.0);
}

}  // namespace
}  // namespace pc::scripting::test
