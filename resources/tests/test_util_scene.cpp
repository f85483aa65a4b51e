/*
 * Checks how Util looks up scene objects by slash-separated paths and how it clears the children
 * of a transform. The tree is built in the current Scene, which is shared by the process, so it is
 * reset both before and after each test. Child resolves a path from the given object and Peer from
 * that object's parent.
 */
#include "resources/util.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

#include <gtest/gtest.h>

namespace pc::resources {
namespace {

using scene::Scene;
using scene::SceneObject;

// root
//   panel
//     button        inactive
//     label
//   sibling
//     icon
class UtilScene : public ::testing::Test {
  protected:
    void SetUp() override {
        m_scene = &Scene::resetCurrent();
        m_root = &m_scene->createObject("root");
        m_panel = &m_scene->createObject("panel", &m_root->transform());
        m_button = &m_scene->createObject("button", &m_panel->transform());
        m_label = &m_scene->createObject("label", &m_panel->transform());
        m_sibling = &m_scene->createObject("sibling", &m_root->transform());
        m_icon = &m_scene->createObject("icon", &m_sibling->transform());
        m_button->setActive(false);
    }
    void TearDown() override { Scene::resetCurrent(); }

    Scene* m_scene = nullptr;
    // Plain pointers into the scene: they do not keep the objects alive.
    SceneObject *m_root, *m_panel, *m_button, *m_label, *m_sibling, *m_icon;
};

TEST_F(UtilScene, ChildAndPeerFollowRelativePaths) {
    EXPECT_EQ(Util::Child(m_root, "panel/label"), m_label);
    EXPECT_EQ(Util::Child(&m_root->transform(), "panel/button"), m_button);  // inactive found
    EXPECT_EQ(Util::Child(m_root, "panel/nothing"), nullptr);
    EXPECT_EQ(Util::Peer(m_panel, "sibling/icon"), m_icon);
    EXPECT_EQ(Util::Peer(&m_label->transform(), "button"), m_button);
    EXPECT_EQ(Util::Peer(m_root, "panel"), nullptr);  // a root has no parent
    // The cast selects an overload, since a bare nullptr would fit both the object and the
    // transform versions.
    EXPECT_EQ(Util::Child(static_cast<const SceneObject*>(nullptr), "x"), nullptr);
    EXPECT_EQ(Util::Peer(static_cast<const SceneObject*>(nullptr), "x"), nullptr);

    // destroy only marks the object, so the pointer stays readable while lookups already skip it.
    m_scene->destroy(*m_label);
    EXPECT_EQ(Util::Child(m_root, "panel/label"), nullptr);  // pending counts as gone
}

TEST_F(UtilScene, ClearChildDestroysEveryChildButNotTheParent) {
    // Handles can still be asked once processDestroyed has removed the objects, when the button
    // and label pointers may no longer be followed.
    scene::Handle<SceneObject> button(m_button), label(m_label), panel(m_panel);
    Util::ClearChild(&m_panel->transform());
    EXPECT_TRUE(m_button->pendingDestroy());
    EXPECT_TRUE(m_label->pendingDestroy());
    EXPECT_FALSE(m_panel->pendingDestroy());
    m_scene->processDestroyed();
    EXPECT_TRUE(button.missing());
    EXPECT_TRUE(label.missing());
    ASSERT_FALSE(panel.missing());
    EXPECT_EQ(m_panel->transform().childCount(), 0u);
    Util::ClearChild(nullptr);
}

}  // namespace
}  // namespace pc::resources
