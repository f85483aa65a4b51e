/*
 * Checks how objects are built from JSON: whole scenes from text or from disk, and single
 * templates placed under a parent. Good input is checked through the resulting tree and the hook
 * journal. Bad input has to give one error that names its source, with the object's path where one
 * applies, and leave the existing objects as they were. A load replaces the current scene, but
 * from inside a hook the old objects are only marked until the frame ends.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "recorder.hpp"
#include "runtime/app/log.hpp"
#include "runtime/scene/layers.hpp"

using namespace pc::scene;
using namespace pc::scene::test;
using pc::app::LogCapture;
using pc::app::LogLevel;

namespace {

class SceneFile : public ::testing::Test {
  protected:
    void SetUp() override {
        registerTestComponents();
        scene = &Scene::resetCurrent();
        journal().clear();
    }
    void TearDown() override { Scene::resetCurrent(); }
    Scene* scene = nullptr;
};

TEST_F(SceneFile, LoadsTheTreeWithFieldsSetBeforeCreate) {
    // Covers both spellings the format takes: a layer by name or by number, and a rotation as
    // three angles in degrees or as four numbers.
    std::string text = R"({"objects": [
      {"name": "GameManager", "tag": "Splash", "layer": "UI", "position": [1, 2, 3],
       "rotation": [0, 90, 0], "scale": [2, 2, 2],
       "components": [{"type": "Recorder", "fields": {"label": "gm", "value": 7}}],
       "children": [
         {"name": "off", "active": false, "components": [{"type": "Recorder"}]},
         {"name": "idle", "layer": 3, "rotation": [0, 0, 0, 1],
          "components": [{"type": "Recorder", "enabled": false}]}]}]})";
    int valueAtCreate = -1;
    LogCapture capture;
    auto result = scene->loadSceneText(text, "first.json");
    ASSERT_TRUE(result) << result.error;
    ASSERT_EQ(result.roots.size(), 1u);
    SceneObject* gm = scene->find("GameManager");
    ASSERT_NE(gm, nullptr);
    auto* r = gm->getComponent<Recorder>();
    ASSERT_NE(r, nullptr);
    valueAtCreate = r->value;
    EXPECT_EQ(valueAtCreate, 7);
    EXPECT_EQ(gm->tag(), "Splash");
    // The name "UI" is resolved to its layer number, while the 3 on "idle" is used as it stands.
    EXPECT_EQ(gm->layer(), 5);
    EXPECT_EQ(gm->transform().localPosition(), (Vector3{1, 2, 3}));
    EXPECT_NEAR(gm->transform().localEulerAngles().y, 90, 0.01);
    EXPECT_EQ(gm->transform().localScale(), (Vector3{2, 2, 2}));
    EXPECT_EQ(gm->transform().childCount(), 2u);
    EXPECT_FALSE(gm->transform().find("off")->sceneObject().activeInHierarchy());
    EXPECT_EQ(gm->transform().find("idle")->sceneObject().layer(), 3);
    // The inactive child is not created; the disabled one is created, not enabled.
    EXPECT_EQ(journal(), (std::vector<std::string>{"gm.create", "gm.enable", "idle.create"}));
    EXPECT_EQ(capture.sink().count(LogLevel::Error, ""), 0u);
}

TEST_F(SceneFile, ABadFileGivesOneErrorAndBuildsNothing) {
    // One faulty scene per row. In the path within an error, an object without a name is shown by
    // its position counted from zero, so "/[1]" is the second root. The unknown type sits on the
    // child "b", below an "a" whose Recorder is valid, so an empty journal shows that the hooks of
    // "a" had not run either.
    struct Case {
        const char* name;
        const char* text;
        const char* error;  // expected in the one error line
    } cases[] = {
        {"malformed", R"({"objects": [{"name": "a",}]})", "bad.json: malformed JSON: "},
        {"unknown component type",
         R"({"objects": [{"name": "a", "components": [{"type": "Recorder"}],
             "children": [{"name": "b", "components": [{"type": "Missing"}]}]}]})",
         "bad.json: object /a/b: unknown component type \"Missing\""},
        {"unknown field",
         R"({"objects": [{"name": "a", "components": [{"type": "Recorder", "fields": {"speed": 1}}]}]})",
         "bad.json: object /a: component \"Recorder\" has no field \"speed\""},
        {"field of the wrong kind",
         R"({"objects": [{"name": "a", "components": [{"type": "Recorder", "fields": {"value": "x"}}]}]})",
         "bad.json: object /a: component \"Recorder\" field \"value\": "},
        {"misspelt key",
         R"({"objects": [{"name": "a", "children": [{"name": "b", "positon": [0, 0, 0]}]}]})",
         "bad.json: object /a/b: key \"positon\" is not known"},
        {"bad vector", R"({"objects": [{"name": "a", "scale": [1, 2]}]})",
         "bad.json: object /a: \"scale\": a Vector3 must be an array of 3 numbers"},
        {"unknown layer", R"({"objects": [{"name": "a", "layer": "Sky"}]})",
         "bad.json: object /a: \"layer\": no layer is named \"Sky\""},
        {"missing name", R"({"objects": [{"name": "a"}, {"tag": "x"}]})",
         "bad.json: object /[1]: \"name\" (a string) is required"},
        {"no objects", R"({"object": []})", "bad.json: key \"object\" is not known"},
    };
    // Loaded once for all rows: since each row fails, this object has to outlast every one of
    // them.
    ASSERT_TRUE(scene->loadSceneText(R"({"objects": [{"name": "before"}]})", "ok.json"));
    SceneObject* before = scene->find("before");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per row, so the count of one error refers to this row's load alone.
        LogCapture capture;
        journal().clear();
        auto result = scene->loadSceneText(c.text, "bad.json");
        EXPECT_FALSE(result);
        // Looks for part of the message, because some expected texts stop where the detail begins,
        // such as "malformed JSON: ".
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        // The two counts together say that one error was logged in total and that it is the
        // expected one.
        EXPECT_EQ(capture.sink().count(LogLevel::Error, ""), 1u);
        EXPECT_EQ(capture.sink().count(LogLevel::Error, c.error), 1u);
        EXPECT_EQ(scene->objects().size(), 1u) << "nothing half-built stays";
        // Compares pointers, so an object rebuilt under the same name would not pass.
        EXPECT_EQ(scene->find("before"), before) << "the old scene stays on failure";
        EXPECT_TRUE(journal().empty()) << "no hook ran for a half-built object";
    }
}

TEST_F(SceneFile, FilesNameThemselvesInErrors) {
    LogCapture capture;
    auto missing = scene->loadScene(std::string(PC_TEST_DATA_DIR) + "/does-not-exist.json");
    EXPECT_FALSE(missing);
    // Starts at the file name, so the check holds wherever the data directory lies.
    EXPECT_NE(missing.error.find("does-not-exist.json: cannot be read"), std::string::npos);
    // Needs a file of this name in the test data directory, with a "panel" under "root" that uses
    // the component type "Nope".
    auto bad = scene->loadScene(std::string(PC_TEST_DATA_DIR) + "/unknown_type.json");
    EXPECT_FALSE(bad);
    EXPECT_NE(
        bad.error.find("unknown_type.json: object /root/panel: unknown component type \"Nope\""),
        std::string::npos)
        << bad.error;
}

TEST_F(SceneFile, InstantiateATemplateUnderAParent) {
    SceneObject& parent = scene->createObject("gui");
    auto node = nlohmann::json::parse(R"({"name": "BagPanel", "position": [1, 0, 0],
        "components": [{"type": "Recorder", "fields": {"label": "bag"}}],
        "children": [{"name": "icon"}]})");
    // The last argument only labels the source in messages; no file of that name is read here. The
    // same parsed node is used again below and has to give a second, separate object.
    auto first = scene->instantiate(node, &parent.transform(), "bag.json");
    ASSERT_TRUE(first) << first.error;
    EXPECT_EQ(journal(), (std::vector<std::string>{"bag.create", "bag.enable"}))
        << "created inside the call";
    auto second = scene->instantiate(node, &parent.transform(), "bag.json");
    ASSERT_TRUE(second);
    EXPECT_NE(first.roots[0], second.roots[0]);
    EXPECT_EQ(parent.transform().childCount(), 2u);
    EXPECT_NE(scene->find("/gui/BagPanel/icon"), nullptr);

    LogCapture capture;
    auto bad =
        scene->instantiate(nlohmann::json::parse(R"({"name": "x", "components": [{"type": "Q"}]})"),
                           &parent.transform(), "x.json");
    EXPECT_FALSE(bad);
    // The path starts at the parent, giving "/gui/x", although "x" is the root of its template.
    EXPECT_NE(bad.error.find("x.json: object /gui/x: unknown component type \"Q\""),
              std::string::npos)
        << bad.error;
    // Still the two panels from before: the failed template leaves no child behind.
    EXPECT_EQ(parent.transform().childCount(), 2u);
}

TEST_F(SceneFile, LoadingFromInsideAHookDefersTheOldObjects) {
    SceneObject& old = scene->createObject("old");
    auto* r = old.addComponent<Recorder>();
    // Lives outside the action, so the result of the nested load can be checked once the frame is
    // over.
    LoadResult inner;
    r->action = [&](Recorder& self, const std::string& hook) {
        if (hook == "frame") {
            // The old object's own hook is running at this point, so freeing it now would destroy
            // the component in the middle of its call. The load therefore marks it: alive() is
            // already false, and destroyed() is not yet true.
            inner = self.scene().loadSceneText(R"({"objects": [{"name": "new"}]})", "n.json");
            EXPECT_TRUE(self.alive() == false && !self.destroyed()) << "marked, not yet freed";
        }
    };
    // The helper ends with processDestroyed, which frees "old" after the hook has returned and
    // leaves "new" as the one object in the scene.
    runFrame(*scene);
    ASSERT_TRUE(inner);
    EXPECT_EQ(scene->find("old"), nullptr);
    EXPECT_NE(scene->find("new"), nullptr);
    EXPECT_EQ(scene->objects().size(), 1u);
}

}  // namespace
