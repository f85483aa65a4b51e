// Asset fields of the drawing components in scene and template files.
#include <gtest/gtest.h>

#include <map>

#include "runtime/content/asset_store.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/render/mesh_renderer.hpp"
#include "runtime/render/render_components.hpp"
#include "runtime/render/renderer.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

using namespace pc::render;
using pc::content::AssetStore;
using pc::content::Material;
using pc::content::Sprite;
using pc::content::Texture;
using pc::scene::AssetSource;
using pc::scene::Object;
using pc::scene::Scene;
using pc::scene::TypeInfo;

namespace {

// Bundles as a map: "" is the file's own bundle.
class FakeBundles : public AssetSource {
  public:
    // Gives the asset itself, not a copy, which lets the tests compare pointers. On failure it
    // sets the reason and returns null.
    Object* find(std::string_view bundle, std::string_view name, const TypeInfo& type,
                 std::string& why) const override {
        // The key joins both parts with "@": an empty bundle and "floor" make "@floor", and bundle
        // "world" with "shiny" makes "world@shiny".
        auto it = assets.find(std::string(bundle) + "@" + std::string(name));
        // An asset of the wrong type counts as not found. A material field naming "floor" reaches
        // a Sprite here and is refused, which one of the error cases below relies on.
        if (it == assets.end() || !it->second->type().isA(type)) {
            why = "not in the test bundles";
            return nullptr;
        }
        return it->second;
    }
    // The pointers are borrowed: the objects were handed to the AssetStore when they were added.
    std::map<std::string, Object*> assets;
};

// Gives each test a fresh scene and the same four assets, three in the file's own bundle and one
// in "world", and loads component lists as a single object named "thing".
class AssetFields : public ::testing::Test {
  protected:
    void SetUp() override {
        // Done before any load, since the files name components such as "SpriteRenderer" by their
        // type names.
        registerRenderComponents();
        scene = &Scene::resetCurrent();
        auto* texture = AssetStore::add(
            std::make_unique<Texture>("tiles", 2, 2, pc::content::TextureFormat::RGBA8));
        pc::content::SpriteData data;
        // The sprite data names the texture while the constructor below also gets its pointer;
        // both mean the same asset.
        data.texture = "tiles";
        data.rect = {0, 0, 2, 2};
        own.assets["@floor"] = AssetStore::add(std::make_unique<Sprite>("floor", data, texture));
        own.assets["@tiles"] = texture;
        own.assets["world@shiny"] =
            AssetStore::add(std::make_unique<Material>("shiny", "Builtin/Texture"));
        own.assets["@plain"] = AssetStore::add(std::make_unique<Material>("plain", "Builtin/Color"));
    }
    void TearDown() override { Scene::resetCurrent(); }

    // `components` is the text of a JSON array. It is pasted unchanged into the object's text, so
    // a slip in its syntax fails in the parser and not in the loader under test.
    pc::scene::LoadResult load(const std::string& components) {
        std::string node = R"({"name": "thing", "components": )" + components + "}";
        // The name "thing.json" is what the first error case expects to read in the message.
        return scene->instantiate(nlohmann::json::parse(node), nullptr, "thing.json", &own);
    }

    FakeBundles own;
    Scene* scene = nullptr;
};

}  // namespace

TEST_F(AssetFields, NamesFindAssetsInTheOwnOrANamedBundle) {
    auto r = load(R"([
        {"type": "SpriteRenderer", "fields": {"sprite": "floor", "material": "world@shiny",
                                              "color": "#FF8040", "flipX": true,
                                              "sortingOrder": 4}}])");
    // Stops here on a failed load, because the next line takes the first root and needs one to
    // exist.
    ASSERT_TRUE(r) << r.error;
    auto* sprite = r.roots.front()->getComponent<SpriteRenderer>();
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->sprite(), own.assets["@floor"]);
    EXPECT_EQ(sprite->sharedMaterial(), own.assets["world@shiny"]);
    EXPECT_EQ(sprite->sortingOrder(), 4);
    EXPECT_TRUE(sprite->flipX());
    // Green is the middle pair of "#FF8040": hex 80 is 128, so the channel is 128/255, about
    // 0.502.
    EXPECT_FLOAT_EQ(sprite->color().g, 128.0f / 255.0f);
}

// One material list mixes an object written in place with a plain name, and the mesh is written in
// place too. The parts must keep their order in the list.
TEST_F(AssetFields, MaterialsAndMeshesMayStandInlineAndFieldsTakeLists) {
    auto r = load(R"([
        {"type": "MeshFilter", "fields": {"mesh": {
            "positions": [[0, 0, 0], [1, 0, 0], [0, 1, 0]],
            "uv": [[0, 0], [1, 0], [0, 1]],
            "triangles": [0, 1, 2]}}},
        {"type": "MeshRenderer", "fields": {"material": [
            {"shader": "Builtin/Texture", "textures": {"_MainTex": "tiles"}},
            "plain"]}}])");
    ASSERT_TRUE(r) << r.error;
    auto* filter = r.roots.front()->getComponent<MeshFilter>();
    ASSERT_NE(filter->mesh(), nullptr);
    EXPECT_EQ(filter->mesh()->triangles().size(), 3u);
    EXPECT_EQ(filter->mesh()->uv().size(), 3u);
    auto* renderer = r.roots.front()->getComponent<MeshRenderer>();
    ASSERT_EQ(renderer->sharedMaterials().size(), 2u);
    EXPECT_EQ(renderer->sharedMaterials()[0]->shader(), "Builtin/Texture");
    // The texture name inside the inline material is looked up in the same bundles as a field's
    // own names.
    EXPECT_EQ(renderer->sharedMaterials()[0]->mainTexture(), own.assets["@tiles"]);
    // A named material is shared: the slot holds the very object from the bundles, not a copy of
    // it.
    EXPECT_EQ(renderer->sharedMaterials()[1].get(), own.assets["@plain"]);
}

// Runs bad files one by one and wants each to fail as a whole, with a message that holds every
// listed part. "world@floor" fails although "floor" exists, since that sprite is only in the
// file's own bundle. The mesh case has one position but uses indices 0, 1 and 2.
TEST_F(AssetFields, ANameFindingNothingIsAFileErrorNamingFieldAndName) {
    struct Case {
        const char* components;
        // Parts of the message to look for. Field names include their quotes, so the bare word
        // elsewhere in the message does not satisfy the check.
        std::vector<std::string> named;
    } cases[] = {
        {R"([{"type": "SpriteRenderer", "fields": {"sprite": "nowhere"}}])",
         {"thing.json", "\"sprite\"", "nowhere"}},
        {R"([{"type": "SpriteRenderer", "fields": {"sprite": "world@floor"}}])",
         {"\"sprite\"", "world@floor"}},
        {R"([{"type": "SpriteRenderer", "fields": {"material": "floor"}}])",
         {"\"material\"", "floor"}},  // a sprite, not a material
        {R"([{"type": "MeshRenderer", "fields": {"material": ["plain", "@gone"]}}])",
         {"\"material\"", "@gone"}},
        {R"([{"type": "MeshFilter", "fields": {"mesh": {"positions": [[0, 0, 0]],
                                                         "triangles": [0, 1, 2]}}}])",
         {"\"mesh\"", "triangles"}},
        {R"([{"type": "MeshRenderer", "fields": {"material": {"shader": "Builtin/Texture",
                                                 "textures": {"_MainTex": "lost"}}}}])",
         {"\"material\"", "lost"}},
        {R"([{"type": "Camera", "fields": {"clearFlags": "sometimes"}}])",
         {"\"clearFlags\"", "sometimes"}},
        {R"([{"type": "Camera", "fields": {"cullingMask": ["Default", "NoSuchLayer"]}}])",
         {"\"cullingMask\"", "NoSuchLayer"}},
        {R"([{"type": "SpriteRenderer", "fields": {"color": "#12"}}])", {"\"color\""}},
    };
    for (const Case& c : cases) {
        auto r = load(c.components);
        EXPECT_FALSE(r) << c.components;
        for (const std::string& part : c.named)
            EXPECT_NE(r.error.find(part), std::string::npos) << part << " in: " << r.error;
        // The scene is shared by all cases of the loop, so an object left by one of them would
        // also show up in the later ones.
        EXPECT_EQ(scene->find("thing"), nullptr) << "nothing of a bad file is built";
    }
}

TEST_F(AssetFields, CameraFieldsReadFromFiles) {
    auto r = load(R"([{"type": "Camera", "fields": {
        "orthographic": true, "orthographicSize": 5.4, "nearClipPlane": -10,
        "farClipPlane": 50, "rect": [0.5, 0, 0.5, 1], "depth": 2, "clearFlags": "sky",
        "backgroundColor": [0, 0, 1], "cullingMask": ["Default", 8], "depthTexture": true,
        "targetTexture": {"width": 384, "height": 216, "depth": 24}}}])");
    ASSERT_TRUE(r) << r.error;
    auto* c = r.roots.front()->getComponent<Camera>();
    EXPECT_TRUE(c->orthographic());
    EXPECT_FLOAT_EQ(c->orthographicSize(), 5.4f);
    EXPECT_FLOAT_EQ(c->nearClipPlane(), -10);
    EXPECT_EQ(c->rect(), (pc::scene::Rect{0.5f, 0, 0.5f, 1}));
    EXPECT_EQ(c->clearFlags(), ClearFlags::Sky);
    // A mask entry may be a layer's name or its number: "Default" sets bit 0 and 8 sets bit 8,
    // together 257.
    EXPECT_EQ(c->cullingMask(), (1u << 0) | (1u << 8));
    EXPECT_TRUE(c->depthTexture());
    ASSERT_NE(c->targetTexture(), nullptr);
    EXPECT_EQ(c->targetTexture()->width(), 384);
    // This "depth" belongs to the texture and counts bits; the camera's own "depth" of 2 is
    // another field.
    EXPECT_EQ(c->targetTexture()->depthBits(), 24);
    // The rect is a fraction of the target texture, not of a screen: half of 384 gives x 192 and
    // width 192, and the full height is 216.
    EXPECT_EQ(c->pixelRect(), (pc::scene::Rect{192, 0, 192, 216}));
}
