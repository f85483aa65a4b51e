/*
 * Checks which objects the lookups by name, path and tag return, and which objects survive a scene
 * load. The tests share the tree built in SetUp, where repeated names and tags, an inactive branch
 * and an object marked for destruction make a wrong pick visible. Searches on the scene skip
 * inactive and dying objects, while a search from a transform skips only the dying ones.
 */
#include <gtest/gtest.h>

#include "recorder.hpp"
#include "runtime/app/log.hpp"

using namespace pc::scene;
using namespace pc::scene::test;

namespace {

class Lookup : public ::testing::Test {
  protected:
    void SetUp() override {
        registerTestComponents();
        scene = &Scene::resetCurrent();
        // /mapMgr            tag Map
        //   /mapMgr/city     tag GuiCamera
        //   /mapMgr/hidden   inactive, tag GuiCamera
        //     /mapMgr/hidden/deep
        // /dying             pending destruction, tag Splash
        // /other
        //   /other/city      tag GuiCamera
        // /splash            tag Splash
        SceneObject& map = scene->createObject("mapMgr");
        map.setTag("Map");
        scene->createObject("city", &map.transform()).setTag("GuiCamera");
        SceneObject& hidden = scene->createObject("hidden", &map.transform());
        hidden.setTag("GuiCamera");
        scene->createObject("deep", &hidden.transform());
        // Only this object's own flag is cleared; "deep" below it becomes unreachable for scene
        // lookups through its parent.
        hidden.setActive(false);
        SceneObject& dying = scene->createObject("dying");
        dying.setTag("Splash");
        SceneObject& other = scene->createObject("other");
        scene->createObject("city", &other.transform()).setTag("GuiCamera");
        scene->createObject("splash").setTag("Splash");
        // Marked without a processDestroyed call, so it is still waiting to be freed, ahead of
        // "splash" with the same tag, and lookups have to pass over it.
        scene->destroy(dying);
    }
    void TearDown() override { Scene::resetCurrent(); }
    Scene* scene = nullptr;
};

TEST_F(Lookup, ByNameAndPath) {
    // A leading slash anchors the path at a root, so "/city" finds nothing although two objects
    // are named city.
    struct Case {
        const char* query;
        const char* expectedPath;  // nullptr: nothing found
    } cases[] = {
        {"mapMgr", "/mapMgr"},
        {"/mapMgr", "/mapMgr"},
        {"city", "/mapMgr/city"},  // first in hierarchy order
        {"/other/city", "/other/city"},
        {"other/city", "/other/city"},
        {"mapMgr/city", "/mapMgr/city"},
        {"hidden", nullptr},  // inactive
        {"deep", nullptr},    // under an inactive parent
        {"/mapMgr/hidden/deep", nullptr},
        {"dying", nullptr},  // pending destruction
        {"/dying", nullptr},
        {"/city", nullptr},  // not a root
        {"nothing", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SceneObject* o = scene->find(c.query);
        if (!c.expectedPath) {
            EXPECT_EQ(o, nullptr) << c.query;
        } else {
            ASSERT_NE(o, nullptr) << c.query;
            // Compares paths because the name alone wouldn't tell the two "city" objects apart.
            EXPECT_EQ(o->path(), c.expectedPath) << c.query;
        }
    }
}

TEST_F(Lookup, ByTag) {
    ASSERT_NE(scene->findWithTag("GuiCamera"), nullptr);
    EXPECT_EQ(scene->findWithTag("GuiCamera")->path(), "/mapMgr/city");
    ASSERT_NE(scene->findWithTag("Splash"), nullptr);
    EXPECT_EQ(scene->findWithTag("Splash")->path(), "/splash") << "a dying object is skipped";
    EXPECT_EQ(scene->findAllWithTag("GuiCamera").size(), 2u) << "the inactive one is skipped";
    EXPECT_EQ(scene->findWithTag(""), nullptr);
}

TEST_F(Lookup, ChildSearchIncludesInactiveButSkipsDying) {
    Transform& map = scene->find("mapMgr")->transform();
    // The scene finds nothing for "/mapMgr/hidden/deep", but a search from the transform reaches
    // it.
    ASSERT_NE(map.find("hidden/deep"), nullptr);
    EXPECT_EQ(map.find("hidden/nope"), nullptr);
    // The empty segment between the slashes is not collapsed, so the path matches no child.
    EXPECT_EQ(map.find("hidden//deep"), nullptr);
    SceneObject& city = map.find("city")->sceneObject();
    scene->destroy(city);
    EXPECT_EQ(map.find("city"), nullptr);
}

TEST_F(Lookup, PersistentObjectsSurviveASceneLoad) {
    SceneObject* map = scene->find("mapMgr");
    auto* r = map->addComponent<Recorder>();
    Handle<Recorder> keep(r);
    // Persistence is set on the root and carries its children along: "/mapMgr/city" is still found
    // after the load.
    ASSERT_TRUE(scene->markPersistent(*map));
    pc::app::LogCapture capture;
    EXPECT_FALSE(scene->markPersistent(map->transform().find("city")->sceneObject()))
        << "only roots persist";
    Handle<SceneObject> other(scene->find("other"));
    // Drops the create and enable lines from the add above, which would fail the last check.
    journal().clear();
    ASSERT_TRUE(scene->loadSceneText(R"({"objects": [{"name": "fresh"}]})", "next.json"));
    EXPECT_TRUE(keep);
    // The test makes no processDestroyed call, so the load itself has freed the old objects by the
    // time it returns.
    EXPECT_TRUE(other.missing());
    EXPECT_NE(scene->find("/mapMgr/city"), nullptr);
    EXPECT_NE(scene->find("fresh"), nullptr);
    EXPECT_EQ(scene->find("splash"), nullptr);
    EXPECT_TRUE(journal().empty()) << "the persistent component saw no hooks";
}

}  // namespace
