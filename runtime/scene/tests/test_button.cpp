/*
 * Exercises click dispatch on a button: the order listeners run in, the conditions under which a
 * click is taken, and what happens when a listener throws or edits the list in the middle of a
 * click. Each test starts on a fresh current scene with one object, "Ok", that carries the button.
 * Listeners report through the fixture's vector or a local counter, which the test compares after
 * the click.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/app/log.hpp"
#include "runtime/scene/button.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

using namespace pc::scene;
using pc::app::LogCapture;
using pc::app::LogLevel;

namespace {

class ButtonClicks : public ::testing::Test {
  protected:
    void SetUp() override {
        scene = &Scene::resetCurrent();
        go = &scene->createObject("Ok");
        button = go->addComponent<Button>();
    }
    void TearDown() override { Scene::resetCurrent(); }
    Scene* scene = nullptr;
    SceneObject* go = nullptr;
    Button* button = nullptr;
    std::vector<std::string> got;
};

TEST_F(ButtonClicks, ListenersRunInOrderOverTheListHeldWhenTheClickBegan) {
    Button::ListenerId second = 0;
    button->addClickListener([&] {
        got.push_back("a");
        // Changes during a click: the added one waits, the removed one is skipped.
        button->addClickListener([&] { got.push_back("late"); });
        // Captured by reference, so at click time this is the id assigned after this listener was
        // registered, not the initial 0.
        button->removeClickListener(second);
    });
    second = button->addClickListener([&] { got.push_back("b"); });
    button->addClickListener([&] { got.push_back("c"); });
    EXPECT_TRUE(button->click());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "c"}));
    // The id was already removed during the click, so removing it again reports false.
    EXPECT_FALSE(button->removeClickListener(second));
}

TEST_F(ButtonClicks, ClicksAreTakenOnlyWhenInteractableActiveAndEnabled) {
    int clicks = 0;
    button->addClickListener([&] { ++clicks; });
    struct Case {
        const char* name;
        bool interactable, active, enabled, taken;
    } cases[] = {
        {"all on", true, true, true, true},
        {"not interactable", false, true, true, false},
        {"object inactive", true, false, true, false},
        {"disabled", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed per row; otherwise the second row would still see the 1 left by "all on".
        clicks = 0;
        button->interactable = c.interactable;
        go->setActive(c.active);
        button->setEnabled(c.enabled);
        EXPECT_EQ(button->click(), c.taken);
        EXPECT_EQ(clicks, c.taken ? 1 : 0);
        button->interactable = true;
        go->setActive(true);
        button->setEnabled(true);
    }
}

TEST_F(ButtonClicks, AThrowingListenerIsLoggedAndTheNextRuns) {
    LogCapture capture;
    button->addClickListener([] { throw std::runtime_error("listener broke"); });
    button->addClickListener([&] { got.push_back("next"); });
    // The result says that the click was taken, not that each listener succeeded.
    EXPECT_TRUE(button->click());
    EXPECT_EQ(got, std::vector<std::string>{"next"});
    EXPECT_EQ(capture.sink().count(LogLevel::Error,
                                   "Button 'Ok': a click listener failed: "
                                   "listener broke"),
              1u);
}

TEST_F(ButtonClicks, AListenerClearingTheListStopsTheRest) {
    button->addClickListener([&] {
        got.push_back("a");
        button->removeAllClickListeners();
    });
    button->addClickListener([&] { got.push_back("b"); });
    button->click();
    // "b" was in the list when the click began, yet it doesn't run once removed.
    EXPECT_EQ(got, std::vector<std::string>{"a"});
    EXPECT_EQ(button->clickListenerCount(), 0u);
}

}  // namespace
