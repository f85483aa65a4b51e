// Templates copied from a bundle find the assets their fields name: in their
// own bundle by name, in any loaded bundle by "bundle@name".
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "content_fixtures.hpp"
#include "runtime/content/template_assets.hpp"
#include "runtime/scene/component_registry.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::content {
namespace {

// A component with one asset field: the text it shows.
class Label : public scene::Component {
  public:
    PC_OBJECT_TYPE(Label, scene::Component)
    scene::Handle<TextAsset> text;
};

void registerLabel() {
    scene::ComponentRegistry::add<Label>("Label").field(
        "text", [](Label& l, const nlohmann::json& v) {
            std::string why;
            auto* found =
                scene::AssetSource::findNamed(v.get<std::string>(), TextAsset::staticType(), why);
            if (!found)
                throw std::runtime_error(why);
            l.text = static_cast<TextAsset*>(found);
        });
}

std::vector<uint8_t> bundleOf(std::string_view name, std::string_view greeting,
                              const std::string& labelText) {
    BundleWriter w;
    std::string error;
    EXPECT_TRUE(w.add("greeting", AssetKind::Text, std::string(greeting), error)) << error;
    EXPECT_TRUE(w.add("sign", AssetKind::Template,
                      R"({"name": "sign", "components": [{"type": "Label", "fields": {"text": ")" +
                          labelText + R"("}}]})",
                      error))
        << error;
    return testing::writeBundle(w, name);
}

class TemplateAssetsTest : public testing::ContentTest {
  protected:
    void SetUp() override {
        ContentTest::SetUp();
        registerLabel();
        scene = &scene::Scene::resetCurrent();
    }
    void TearDown() override {
        scene::Scene::resetCurrent();
        ContentTest::TearDown();
    }
    // The text the copied sign shows, or the load's error.
    std::string copy(Bundle* b) {
        Template* t = b->loadAsset<Template>("sign");
        EXPECT_NE(t, nullptr);
        scene::LoadResult r = instantiateTemplate(*t, nullptr);
        if (!r)
            return r.error;
        Label* l = r.roots.front()->getComponent<Label>();
        return l->text ? std::string(l->text->text()) : "no text";
    }
    scene::Scene* scene = nullptr;
};

TEST_F(TemplateAssetsTest, NamesFindTheOwnBundleAndQualifiedNamesALoadedOne) {
    Bundle* city = Bundle::openMemory(bundleOf("maps/city", "hello city", "greeting"), "maps/city");
    Bundle* sea =
        Bundle::openMemory(bundleOf("maps/sea", "hello sea", "MAPS/CITY@greeting"), "maps/sea");
    ASSERT_NE(city, nullptr);
    ASSERT_NE(sea, nullptr);
    EXPECT_EQ(copy(city), "hello city") << "the template's own bundle";
    EXPECT_EQ(copy(sea), "hello city") << "a loaded bundle, named ignoring case";
}

TEST_F(TemplateAssetsTest, ANameFindingNothingIsAnErrorNamingFieldAndName) {
    struct Case {
        const char* label;
        const char* named;
    } cases[] = {
        {"farewell", "holds no TextAsset named \"farewell\""},
        {"maps/gone@greeting", "no bundle \"maps/gone\" is loaded"},
        {"sign", "holds no TextAsset named \"sign\""},  // a template, not a text
        {"@greeting", "names no TextAsset"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = fmt::format("b{}", n++);
        Bundle* b = Bundle::openMemory(bundleOf(name, "hi", c.label), name);
        std::string error = copy(b);
        EXPECT_NE(error.find("field \"text\""), std::string::npos) << error;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(scene->find("sign"), nullptr);
    }
    // Without a bundle of its own a file can only name loaded bundles.
    auto r = scene->loadSceneText(
        R"({"objects": [{"name": "sign", "components": [{"type": "Label",
            "fields": {"text": "greeting"}}]}]})",
        "first.scene.json", &TemplateAssets::loadedBundles());
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("comes from no bundle"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace pc::content
