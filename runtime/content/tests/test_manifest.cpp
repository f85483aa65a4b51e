#include <gtest/gtest.h>

#include "content_fixtures.hpp"
#include "runtime/content/bundle_manifest.hpp"

namespace pc::content {
namespace {

const std::string kHash(64, 'a');

std::string bundleJson(const std::string& name, const std::string& deps, const std::string& all,
                       const std::string& hash = kHash) {
    return R"({"name": ")" + name + R"(", "dependencies": )" + deps + R"(, "allDependencies": )" +
           all + R"(, "hash": ")" + hash + R"("})";
}

TEST(ManifestData, ReadsBundlesInListedOrder) {
    std::string json = R"({"bundles": [)" +
                       bundleJson("ui/icons", R"(["ui/common"])", R"(["ui/base", "ui/common"])") +
                       "," + bundleJson("ui/common", R"(["ui/base"])", R"(["ui/base"])") + "," +
                       bundleJson("ui/base", "[]", "[]") + "]}";
    std::string error;
    auto m = ManifestData::parse(json, "StreamingAssets", error);
    ASSERT_TRUE(m) << error;
    BundleManifest asset("AssetBundleManifest", json, *m);
    EXPECT_EQ(asset.allBundles(), (std::vector<std::string>{"ui/icons", "ui/common", "ui/base"}));
    EXPECT_EQ(asset.directDependencies("ui/icons"), (std::vector<std::string>{"ui/common"}));
    EXPECT_EQ(asset.allDependencies("ui/icons"),
              (std::vector<std::string>{"ui/base", "ui/common"}));
    EXPECT_EQ(asset.bundleHash("ui/base"), kHash);
    EXPECT_TRUE(asset.allDependencies("ui/none").empty());
    EXPECT_EQ(asset.bundleHash("UI/BASE"), "");  // manifest names are exact

    auto again = ManifestData::parse(m->serialize(), "StreamingAssets", error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->serialize(), m->serialize());
}

TEST(ManifestData, ErrorsNameTheManifestBundleTheListedBundleAndTheField) {
    struct Case {
        std::string bundles;
        const char* error;
    } cases[] = {
        {bundleJson("ui/a", "[]", "[]", "ABC"), "bundle 'ui/a': field 'hash'"},
        {bundleJson("ui/a", "[]", "[]", std::string(64, 'A')), "bundle 'ui/a': field 'hash'"},
        {R"({"name": "ui/a", "allDependencies": [], "hash": ")" + kHash + R"("})",
         "bundle 'ui/a': field 'dependencies': missing"},
        {bundleJson("ui/a", R"([1])", "[1]"),
         "bundle 'ui/a': field 'dependencies': expected bundle names"},
        {bundleJson("ui/a", R"(["ui/x"])", R"(["ui/x"])"),
         "bundle 'ui/a': field 'dependencies': 'ui/x' is not listed"},
        {bundleJson("ui/a", R"(["ui/a"])", R"(["ui/a"])"),
         "field 'dependencies': 'ui/a' is the bundle itself"},
        {bundleJson("ui/a", "[]", R"(["ui/q"])"),
         "bundle 'ui/a': field 'allDependencies': 'ui/q' is not listed"},
        {bundleJson("ui/a", R"(["ui/b"])", "[]") + "," + bundleJson("ui/b", "[]", "[]"),
         "bundle 'ui/a': field 'allDependencies': misses direct dependency 'ui/b'"},
        {bundleJson("../evil", "[]", "[]"), "bundle '../evil': field 'name': the name holds '..'"},
        {bundleJson("ui/a", "[]", "[]") + "," + bundleJson("ui/a", "[]", "[]"),
         "bundle 'ui/a': field 'name': listed twice"},
        {R"({"name": "ui/a", "dependencies": [], "allDependencies": [], "hash": ")" + kHash +
             R"(", "size": 3})",
         "bundle 'ui/a': field 'size': unknown"},
        {R"({"dependencies": []})", "bundle 0: field 'name'"},
        {R"("ui/a")", "bundle 0: expected an object"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(
            ManifestData::parse(R"({"bundles": [)" + c.bundles + "]}", "StreamingAssets", error))
            << c.bundles;
        EXPECT_NE(error.find("manifest of bundle 'StreamingAssets'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos)
            << "wanted: " << c.error << "\n got: " << error;
    }
    for (const char* doc : {"", "[]", R"({"bundles": 1})", R"({"bundle": []})"}) {
        std::string error;
        EXPECT_FALSE(ManifestData::parse(doc, "StreamingAssets", error)) << doc;
        EXPECT_NE(error.find("manifest of bundle 'StreamingAssets'"), std::string::npos) << error;
    }
}

TEST(ManifestData, BuildListsEveryDependencyDepthFirstPostOrder) {
    auto entry = [](std::string name, std::vector<std::string> deps) {
        return ManifestEntry{std::move(name), std::move(deps), {}, kHash};
    };
    std::string error;
    // a -> b, c; b -> d; c -> d, e; d -> e
    auto m = ManifestData::build({entry("a", {"b", "c"}), entry("b", {"d"}), entry("c", {"d", "e"}),
                                  entry("d", {"e"}), entry("e", {})},
                                 error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->find("a")->allDependencies, (std::vector<std::string>{"e", "d", "b", "c"}));
    EXPECT_EQ(m->find("c")->allDependencies, (std::vector<std::string>{"e", "d"}));
    EXPECT_TRUE(m->find("e")->allDependencies.empty());
    EXPECT_TRUE(ManifestData::parse(m->serialize(), "StreamingAssets", error)) << error;

    EXPECT_FALSE(
        ManifestData::build({entry("a", {"b"}), entry("b", {"c"}), entry("c", {"a"})}, error));
    EXPECT_NE(error.find("cycle: a -> b -> c -> a"), std::string::npos) << error;
    EXPECT_FALSE(ManifestData::build({entry("a", {"x"})}, error));
    EXPECT_NE(error.find("'x', which is not a bundle"), std::string::npos) << error;
}

using ManifestBundle = testing::ContentTest;

TEST_F(ManifestBundle, ManifestAssetLoadsFromTheManifestBundleOrLogsWhy) {
    struct Case {
        std::string json;
        bool loads;
    } cases[] = {
        {R"({"bundles": [)" + bundleJson("lua/lua", "[]", "[]") + "]}", true},
        {R"({"bundles": [)" + bundleJson("lua/lua", "[]", "[]", "x") + "]}", false},
    };
    for (const Case& c : cases) {
        BundleWriter w;
        std::string e;
        ASSERT_TRUE(w.add("AssetBundleManifest", AssetKind::Manifest, c.json, e));
        Bundle* b =
            Bundle::openMemory(testing::writeBundle(w, "StreamingAssets"), "StreamingAssets");
        ASSERT_NE(b, nullptr);
        auto* m = b->loadAsset<BundleManifest>(BundleManifest::kAssetName);
        EXPECT_EQ(m != nullptr, c.loads);
        if (m) {
            EXPECT_EQ(m->allBundles(), std::vector<std::string>{"lua/lua"});
        } else {
            EXPECT_EQ(m_log.sink().count(
                          app::LogLevel::Error,
                          "manifest of bundle 'StreamingAssets': bundle 'lua/lua': field 'hash'"),
                      1u);
        }
        b->unload(true);
    }
}

}  // namespace
}  // namespace pc::content
