/*
 * Tests bundles from writing to unloading: assets are packed with BundleWriter, opened from memory
 * or a file, loaded by name and kind, and released. Refusals are checked twice, by the null result
 * and by the text of the logged error. Lifetime tests count the objects in AssetStore, so their
 * numbers include assets that were made only because another asset refers to them. Tests for
 * broken input build the zip by hand, since they need indexes and entries that disagree.
 */
#include <gtest/gtest.h>

#include "content_fixtures.hpp"
#include "runtime/content/bundle_manifest.hpp"

namespace pc::content {
namespace {

using testing::ContentTest;

// A bundle holding one asset of every kind, as the packer writes them.
std::vector<uint8_t> everyKindBundle() {
    BundleWriter w;
    std::string e;
    // The add() call is evaluated before this body runs, so e already holds its error when the
    // message is printed.
    auto ok = [&](bool b) { EXPECT_TRUE(b) << e; };
    // The explicit length 14 matters because the text has a zero byte inside; without it the
    // string would end after four bytes.
    ok(w.add("Patcher.lua_64.bytes", AssetKind::Text, std::string("\x1bLJ\x02\x00 bytecode", 14),
             e));
    ok(w.add("icons@flag", AssetKind::Texture, testing::makePng(4, 2), e));
    ok(w.add("icons@photo", AssetKind::Texture, testing::makeJpeg(8, 6), e));
    // The sheet is spelt in capitals on purpose: a reference between assets ignores case just as a
    // lookup does.
    ok(w.addSprite("red", SpriteData{"ICONS@FLAG", {1, 0, 2, 2}, {0.25f, 1}, 32}, e));
    // The material names its texture by asset name, so loading it brings in icons@flag as well.
    ok(w.add("flagmat", AssetKind::Material,
             R"({"shader": "ui/flag", "color": [1, 0.5, 0, 1], "floats": {"cutoff": 0.25},
                 "vectors": {"offset": [1, 2, 3, 4]}, "textures": {"_MainTex": "icons@flag"},
                 "keywords": ["GRAY"]})",
             e));
    ok(w.add("flagshader", AssetKind::Shader, R"({"name": "ui/flag"})", e));
    ok(w.add("npc@carlight", AssetKind::Template, R"({"name": "CarLight", "children": []})", e));
    // Each piece carries its length because the header is full of zero bytes.
    std::string wav =
        std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00", 24) +
        std::string("\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00", 12) +
        std::string("data\x10\xb1\x02\x00", 8) + std::string(176400, '\0');
    ok(w.add("horn", AssetKind::AudioClip, wav, e));
    return testing::writeBundle(w, "model/npc");
}

// Loads the assets one by one from a single bundle and compares them with what everyKindBundle()
// put in. The order matters for the identity checks: the texture is loaded first, and the sprite
// and material must then point to that same object.
TEST_F(ContentTest, EveryKindSurvivesWriteAndRead) {
    Bundle* b = Bundle::openMemory(everyKindBundle(), "model/npc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bundleName(), "model/npc");

    auto* text = b->loadAsset<TextAsset>("Patcher.lua_64.bytes");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->bytes(), std::string("\x1bLJ\x02\x00 bytecode", 14));

    auto* flag = b->loadAsset<Texture>("icons@flag");
    ASSERT_NE(flag, nullptr);
    ASSERT_EQ(flag->width(), 4);
    ASSERT_EQ(flag->height(), 2);
    // Pixel (3, 1) is (3, 1, 7, 255): rows and channels come out in order.
    const auto& px = flag->pixels();
    // Row 1, column 3 of a texture 4 pixels wide is pixel 7, and at 4 bytes a pixel it starts at
    // byte 28.
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 28, px.begin() + 32),
              (std::vector<uint8_t>{3, 1, 7, 255}));
    auto* photo = b->loadAsset<Texture>("icons@photo");
    ASSERT_NE(photo, nullptr);
    // JPEG does not keep exact colours, so only the area is compared: 8 x 6 = 48.
    EXPECT_EQ(photo->width() * photo->height(), 48);

    auto* red = b->loadAsset<Sprite>("red");
    ASSERT_NE(red, nullptr);
    // Pointer equality shows that the sprite shares the loaded texture and did not make a second
    // one.
    EXPECT_EQ(red->texture(), flag);
    EXPECT_EQ(red->rect(), (SpriteRect{1, 0, 2, 2}));
    EXPECT_EQ(red->pivot().x, 0.25f);
    EXPECT_EQ(red->pixelsPerUnit(), 32);

    auto* mat = b->loadAsset<Material>("flagmat");
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(mat->shader(), "ui/flag");
    EXPECT_EQ(mat->color(), (scene::Color{1, 0.5f, 0, 1}));
    EXPECT_EQ(mat->getFloat("cutoff"), 0.25f);
    EXPECT_EQ(mat->getVector("offset"), (scene::Vector4{1, 2, 3, 4}));
    EXPECT_EQ(mat->mainTexture(), flag);
    EXPECT_TRUE(mat->isKeywordEnabled("GRAY"));
    // The clone must carry over shader, floats and textures, and it shares the texture object with
    // the original.
    auto copy = mat->clone("copy");
    EXPECT_EQ(copy->shader(), "ui/flag");
    EXPECT_EQ(copy->mainTexture(), flag);
    EXPECT_EQ(copy->getFloat("cutoff"), 0.25f);

    auto* shader = b->loadAsset<Shader>("flagshader");
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->shaderName(), "ui/flag");

    auto* tpl = b->loadAsset<Template>("npc@carlight");
    ASSERT_NE(tpl, nullptr);
    EXPECT_EQ(tpl->node().at("name"), "CarLight");

    auto* horn = b->loadAsset<AudioClip>("horn");
    ASSERT_NE(horn, nullptr);
    EXPECT_EQ(horn->format(), "wav");
    EXPECT_EQ(horn->channels(), 2);
    EXPECT_EQ(horn->frequency(), 44100);
    // The wave holds 176400 data bytes; at 44100 frames a second and 4 bytes a frame that is one
    // second.
    EXPECT_DOUBLE_EQ(horn->length(), 1.0);

    // Each loaded object must point back to its bundle. UnloadKeepsOrDestroysTakenObjects checks
    // that the link is cleared when the bundle goes.
    for (Asset* a : std::vector<Asset*>{text, flag, red, mat, shader, tpl, horn}) {
        EXPECT_EQ(a->bundle(), b) << a->name();
    }
}

// A lookup needs the full name in any case and a type that the asset is or derives from. A
// shortened name, an unrelated type, or a sprite asked for as a texture finds nothing.
TEST_F(ContentTest, NamesAreLookedUpIgnoringCaseAndKindMustFit) {
    Bundle* b = Bundle::openMemory(everyKindBundle(), "model/npc");
    ASSERT_NE(b, nullptr);
    // Kept so that the last line can compare a differently spelt load with this object.
    Asset* first = b->loadAsset<TextAsset>("Patcher.lua_64.bytes");
    ASSERT_NE(first, nullptr);
    struct Case {
        const char* name;
        const scene::TypeInfo& type;
        bool found;
    } cases[] = {
        {"PATCHER.LUA_64.BYTES", TextAsset::staticType(), true},
        {"patcher.lua_64.bytes", TextAsset::staticType(), true},
        {"patcher.lua_64.bytes", Asset::staticType(), true},
        {"Patcher.lua", TextAsset::staticType(), false},
        {"Patcher.lua_64.bytes", Texture::staticType(), false},
        {"ICONS@Flag", Texture::staticType(), true},
        {"red", Texture::staticType(), false},
    };
    for (const Case& c : cases) {
        Asset* a = b->loadAsset(c.name, c.type);
        EXPECT_EQ(a != nullptr, c.found) << c.name << " as " << c.type.name;
        // contains() must give the same answer as loading, for hits and for misses.
        EXPECT_EQ(b->contains(c.name, c.type), c.found) << c.name;
    }
    // One object per asset, however it is spelled.
    EXPECT_EQ(b->loadAsset("PATCHER.lua_64.BYTES", TextAsset::staticType()), first);
}

// Loading all assets of a type compares the exact kind, while loading by name also accepts a base
// type. The manifest shows the difference, being a TextAsset by inheritance.
TEST_F(ContentTest, LoadAllTakesExactlyTheKindAsked) {
    BundleWriter w;
    std::string e;
    ASSERT_TRUE(w.add("notes.txt", AssetKind::Text, "notes", e));
    ASSERT_TRUE(w.add("AssetBundleManifest", AssetKind::Manifest, R"({"bundles": []})", e));
    ASSERT_TRUE(w.add("sheet", AssetKind::Texture, testing::makePng(2, 2), e));
    ASSERT_TRUE(w.addSprite("a", SpriteData{"sheet", {0, 0, 1, 1}}, e));
    ASSERT_TRUE(w.addSprite("b", SpriteData{"sheet", {1, 0, 1, 1}}, e));
    Bundle* b = Bundle::openMemory(testing::writeBundle(w, "StreamingAssets"), "StreamingAssets");
    ASSERT_NE(b, nullptr);

    auto texts = b->loadAllAssets<TextAsset>();
    ASSERT_EQ(texts.size(), 1u);  // the manifest derives from TextAsset and is left out
    EXPECT_EQ(texts[0]->name(), "notes.txt");
    auto sprites = b->loadAllAssets<Sprite>();
    ASSERT_EQ(sprites.size(), 2u);
    EXPECT_EQ(sprites[0]->name(), "a");
    EXPECT_EQ(sprites[1]->name(), "b");
    EXPECT_EQ(b->loadAllAssets<Texture>().size(), 1u);
    // No asset has the bare base kind, so asking for Asset gives an empty list, not the whole
    // bundle.
    EXPECT_TRUE(b->loadAllAssets<Asset>().empty());
    // By name a derived kind does answer for its base.
    EXPECT_NE(b->loadAsset<TextAsset>("AssetBundleManifest"), nullptr);
    EXPECT_NE(b->loadAsset<BundleManifest>("AssetBundleManifest"), nullptr);
}

// A file is identified by where it leads, not by the spelling of its path or by the bundle name
// passed along. A second open gives null and an error while the first bundle stays usable.
TEST_F(ContentTest, BundleFileOpensOncePerProcess) {
    auto file = dir() / "lua" / "lua_update";
    testing::writeFile(file, testing::textBundle("lua/lua_update", "print(1)"));

    Bundle* first = Bundle::openFile(file, "lua/lua_update");
    ASSERT_NE(first, nullptr);
    // The same file spelt another way is still the same file.
    for (auto again :
         {file, dir() / "lua" / "." / "lua_update", dir() / "x" / ".." / "lua" / "lua_update"}) {
        EXPECT_EQ(Bundle::openFile(again, "other"), nullptr) << again;
    }
    // One error for each of the three spellings tried above.
    EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, "already open"), 3u);
    EXPECT_GE(m_log.sink().count(app::LogLevel::Error, file.string()), 1u);
    EXPECT_EQ(Bundle::loaded().size(), 1u);

    // Memory copies of the same bytes are not files and open freely.
    EXPECT_NE(
        Bundle::openMemory(testing::textBundle("lua/lua_update", "print(1)"), "lua/lua_update"),
        nullptr);

    // Unloading frees the path, so the same file can be opened again.
    first->unload(false);
    Bundle* reopened = Bundle::openFile(file, "lua/lua_update");
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened->loadAsset<TextAsset>("patcher.lua_64.bytes"), nullptr);
}

TEST_F(ContentTest, FilesThatAreNoBundleAreRefusedNamingTheFile) {
    std::filesystem::create_directories(dir() / "folder");
    // An empty file can be read, so it gets further than the other two cases and fails for want of
    // an index.
    testing::writeFile(dir() / "empty", {});
    struct Case {
        const char* label;
        std::filesystem::path file;
        const char* error;
    } cases[] = {
        {"missing", dir() / "absent", "cannot be read"},
        {"a folder", dir() / "folder", "cannot be read"},
        {"empty", dir() / "empty", "no index entry"},
    };
    for (const Case& c : cases) {
        // Clearing the log for each case makes the exact counts below refer to this case alone.
        m_log.sink().clear();
        EXPECT_EQ(Bundle::openFile(c.file, "ui/x"), nullptr) << c.label;
        EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, c.error), 1u) << c.label;
        EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, c.file.string()), 1u) << c.label;
    }
    EXPECT_TRUE(Bundle::loaded().empty());
}

// unload(false) drops the bundle but leaves loaded objects to whoever holds them; unload(true)
// destroys them even while a handle is held. The handles reveal which happened, as they turn false
// once their object is gone.
TEST_F(ContentTest, UnloadKeepsOrDestroysTakenObjects) {
    struct Case {
        bool unloadAllObjects;
        bool survives;
    } cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
        Bundle* b = Bundle::openMemory(everyKindBundle(), "model/npc");
        ASSERT_NE(b, nullptr);
        scene::Handle<Material> mat(b->loadAsset<Material>("flagmat"));
        scene::Handle<Bundle> bundle(b);
        ASSERT_TRUE(mat);
        b->unload(c.unloadAllObjects);
        // The bundle itself goes in both cases.
        EXPECT_TRUE(bundle.missing());
        EXPECT_EQ(static_cast<bool>(mat), c.survives) << c.unloadAllObjects;
        if (c.survives) {
            // A surviving asset no longer has a bundle to point to.
            EXPECT_EQ(mat->bundle(), nullptr);
            // The texture lives on through the material that references it.
            EXPECT_EQ(AssetStore::unloadUnused(), 0u);
            ASSERT_NE(mat->mainTexture(), nullptr);
            EXPECT_EQ(mat->mainTexture()->width(), 4);
            mat.reset();
            // With the handle gone nothing holds the material, and so nothing holds its texture:
            // both are swept, which makes 2.
            EXPECT_EQ(AssetStore::unloadUnused(), 2u);
        }
        EXPECT_EQ(AssetStore::size(), 0u);
    }
}

// The sweep also takes assets whose bundle is still open, because the bundle can make them anew.
// Raw pointers from loadAsset() do not keep an asset alive; a handle does.
TEST_F(ContentTest, UnusedAssetsOfALoadedBundleAreMadeAgainOnDemand) {
    Bundle* b = Bundle::openMemory(everyKindBundle(), "model/npc");
    ASSERT_NE(b, nullptr);
    scene::Handle<Sprite> red(b->loadAsset<Sprite>("red"));
    b->loadAsset<TextAsset>("Patcher.lua_64.bytes");
    // The sprite, the sheet it pulled in, and the text.
    EXPECT_EQ(AssetStore::size(), 3u);
    EXPECT_EQ(AssetStore::unloadUnused(), 1u);  // the text; the sprite holds its texture
    ASSERT_TRUE(red);
    EXPECT_NE(red->texture(), nullptr);
    red.reset();
    // Sprite and sheet leave together once the handle is reset.
    EXPECT_EQ(AssetStore::unloadUnused(), 2u);
    auto* again = b->loadAsset<Sprite>("red");
    // The sprite and its texture are built again from the open bundle.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->texture()->height(), 2);
}

// Each archive breaks one rule, and opening it must give null with one error that names both the
// bundle and the fault. Index faults also name the asset by position and name, as in "asset 0
// 's'". Archive entries must match the index in exact spelling, although lookups ignore case.
TEST_F(ContentTest, MalformedArchivesAreRefusedWithTheFault) {
    // A valid index for one text asset, shared by the cases where the entries are at fault.
    const std::string index =
        R"({"format": 1, "assets": [{"name": "a.txt", "kind": "TextAsset"}]})";
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"not a zip", {'n', 'o', 'p', 'e'}, "not a zip archive"},
        {"no index", testing::zipOf({{"a.txt", "x"}}), "no index entry '.index'"},
        {"listed but absent", testing::zipOf({{".index", index}}),
         "asset 'a.txt' is listed but has no entry"},
        {"unlisted entry", testing::zipOf({{".index", index}, {"a.txt", "x"}, {"extra", "y"}}),
         "entry 'extra' is not in the index"},
        {"case twin", testing::zipOf({{".index", index}, {"a.txt", "x"}, {"A.TXT", "y"}}),
         "appears twice"},
        {"entry spelt otherwise", testing::zipOf({{".index", index}, {"A.txt", "x"}}),
         "is listed but has no entry"},
        {"index not json", testing::zipOf({{".index", "{"}}), "index: not a JSON object"},
        {"bad format", testing::zipOf({{".index", R"({"format": 2, "assets": []})"}}),
         "field 'format'"},
        {"unknown kind",
         testing::zipOf(
             {{".index", R"({"format": 1, "assets": [{"name": "a", "kind": "Mesh"}]})"}}),
         "asset 0 'a': field 'kind'"},
        {"sprite without sheet",
         testing::zipOf({{".index",
                          R"({"format": 1, "assets": [{"name": "s", "kind": "Sprite",
                              "texture": "none", "rect": [0, 0, 1, 1]}]})"}}),
         "asset 0 's': field 'texture'"},
        {"reserved name",
         testing::zipOf(
             {{".index",
               R"({"format": 1, "assets": [{"name": ".SIGNATURE", "kind": "TextAsset"}]})"}}),
         "reserved"},
        {"control character in a name",
         testing::zipOf(
             {{".index",
               R"({"format": 1, "assets": [{"name": "a\u0000b", "kind": "TextAsset"}]})"}}),
         "control character"},
        {"unknown field",
         testing::zipOf(
             {{".index",
               R"({"format": 1, "assets": [{"name": "a", "kind": "TextAsset", "rect": []}]})"}}),
         "field 'rect': unknown"},
    };
    for (const Case& c : cases) {
        // Without this the count of 1 for the bundle name would fail from the second case on.
        m_log.sink().clear();
        EXPECT_EQ(Bundle::openMemory(c.bytes, "ui/broken"), nullptr) << c.label;
        EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, "bundle 'ui/broken'"), 1u) << c.label;
        EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, c.error), 1u)
            << c.label << ": "
            << (m_log.sink().entries().empty() ? "" : m_log.sink().entries()[0].message);
    }
}

// The writer and the opening step accept these payloads, so a bad asset does not stop its bundle
// from opening. The fault shows when the asset is loaded: null for the caller and one error with
// bundle, asset and kind.
TEST_F(ContentTest, AnAssetThatFailsToDecodeIsLoggedAndGivesNothing) {
    BundleWriter w;
    std::string e;
    ASSERT_TRUE(w.add("broken", AssetKind::Texture, "not an image", e));
    // Valid JSON, but the shader must be a string, so the error names that field.
    ASSERT_TRUE(w.add("badmat", AssetKind::Material, R"({"shader": 3})", e));
    // Also valid JSON, but an array where a template needs an object.
    ASSERT_TRUE(w.add("badtpl", AssetKind::Template, "[1]", e));
    Bundle* b = Bundle::openMemory(testing::writeBundle(w, "ui/bad"), "ui/bad");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->loadAsset<Texture>("broken"), nullptr);
    EXPECT_EQ(b->loadAsset<Material>("badmat"), nullptr);
    EXPECT_EQ(b->loadAsset<Template>("badtpl"), nullptr);
    EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, "bundle 'ui/bad': asset 'broken' (Texture)"),
              1u);
    EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, "asset 'badmat' (Material): field 'shader'"),
              1u);
    EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, "asset 'badtpl' (Template)"), 1u);
}

}  // namespace
}  // namespace pc::content
