/*
 * Runs the start-up command over small scenes and checks what it leaves behind: the registered
 * commands, the managers and the order in which they were added. One test enters through the Main
 * component's first frame, while the other two execute the command directly. All of them use the
 * process-wide facade, current scene and current application, so the fixture sets these up afresh
 * and clears them afterwards; otherwise one test would find the managers of another.
 */
#include "startup/startup.hpp"

#include <gtest/gtest.h>

#include "framework/facade.hpp"
#include "framework/message.hpp"
#include "platform/sdk_manager.hpp"
#include "resources/resource_manager.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"

using namespace pc;
using app::LogLevel;

namespace {

class StartUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reset comes before the registration because it forgets the start-up command class,
        // which registerProgramComponents() hands in again on every call.
        framework::AppFacade::resetForTests();
        startup::registerProgramComponents();
        m_scene = &scene::Scene::resetCurrent();
        app::Application::setCurrent(&m_app);
    }
    void TearDown() override {
        // The objects, and the managers on them, end first, while the facade and the application
        // are still in place.
        m_scene->destroyAll();
        framework::AppFacade::resetForTests();
        app::Application::setCurrent(nullptr);
    }

    app::Application m_app{app::ApplicationInfo{}, app::Settings{}};
    scene::Scene* m_scene = nullptr;
    loop::ManualClock m_clock;
};

// Runs through the real entry: Main's first frame sends "StartUp" once.
TEST_F(StartUpTest, MainStartsTheFrameOnceAndTheCommandsChange) {
    app::LogCapture capture;
    loop::FrameLoop frames(*m_scene, m_clock);
    ASSERT_TRUE(m_scene->loadSceneText(
        R"({"objects": [{"name": "Main", "components": [{"type": "Main"}]}, {"name": "GameManager"}]})",
        "first.scene.json"));
    framework::AppFacade& facade = framework::AppFacade::Instance();
    EXPECT_TRUE(facade.HasCommand("StartUp"));
    // The first frame does the start; the other two would expose a second one as repeated names in
    // the list below.
    frames.runFrames(3);

    EXPECT_FALSE(facade.HasCommand("StartUp"));
    EXPECT_TRUE(facade.HasCommand("DispatchMessage"));
    auto* sdk = facade.GetManager<platform::SDKManager>("SDKManager");
    ASSERT_NE(sdk, nullptr);
    EXPECT_EQ(&sdk->sceneObject(), m_scene->find("GameManager"));
    // The managers of this build, in their fixed order.
    std::vector<std::string> added;
    for (const auto& e : capture.sink().entries()) {
        const std::string prefix = "StartUpCommand: adding manager ";
        // rfind with position 0 matches only at the start of the message. "StartUpCommand: adding
        // manager SDKManager" leaves "SDKManager", and the closing "managers added" line is passed
        // over.
        if (e.message.rfind(prefix, 0) == 0)
            added.push_back(e.message.substr(prefix.size()));
    }
    // These are registry names, not class names: TimerManager is registered as "TimeManager".
    EXPECT_EQ(added,
              (std::vector<std::string>{"SDKManager", "LuaManager", "PanelManager", "TimeManager",
                                        "NetworkManager", "ResourceManager", "ThreadManager",
                                        "GameManager", "ObjectPoolManager"}));
    EXPECT_NE(facade.GetManager<resources::ResourceManager>("ResourceManager"), nullptr);

    // A dispatch without a socket event is refused by the socket command.
    facade.SendMessageCommand("DispatchMessage");
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "carries no socket event"), 1u);
    frames.shutdown();
}

TEST_F(StartUpTest, WithoutAGameManagerNothingIsAdded) {
    struct Case {
        const char* scene;
        const char* why;
    } cases[] = {
        {R"({"objects": [{"name": "Other"}]})", "no object"},
        {R"({"objects": [{"name": "GameManager", "active": false}]})", "inactive object"},
    };
    for (const Case& c : cases) {
        // Both cases run inside one test, so the fixture's reset does not come between them and
        // the managers and the scene are renewed by hand.
        framework::Facade::resetManagersForTests();
        m_scene = &scene::Scene::resetCurrent();
        ASSERT_TRUE(m_scene->loadSceneText(c.scene, "first.scene.json")) << c.why;
        framework::Message message("StartUp");
        startup::StartUpCommand command;
        EXPECT_THROW(command.Execute(message), framework::FrameworkError) << c.why;
        EXPECT_FALSE(framework::AppFacade::Instance().HasManager("SDKManager")) << c.why;
        // The registry alone would not show a component that was attached before the failure, so
        // the objects are searched too.
        for (scene::SceneObject* o : m_scene->objects()) {
            EXPECT_EQ(o->getComponent<platform::SDKManager>(), nullptr) << c.why;
        }
    }
}

// Base's accessors ask the registry until the manager exists, then keep it.
TEST_F(StartUpTest, BaseFindsManagersOnceTheyAreAdded) {
    app::LogCapture quiet;
    ASSERT_TRUE(
        m_scene->loadSceneText(R"({"objects": [{"name": "GameManager"}]})", "first.scene.json"));
    auto* probe = m_scene->createObject("probe").addComponent<framework::View>();
    // Asking too early is part of the test: if the null result were kept, the last check would
    // still get null after the managers are added.
    EXPECT_EQ(probe->ResManager(), nullptr);
    framework::Message message("StartUp");
    startup::StartUpCommand().Execute(message);
    auto* resources =
        framework::AppFacade::Instance().GetManager<resources::ResourceManager>("ResourceManager");
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(probe->ResManager(), resources);
}

}  // namespace
