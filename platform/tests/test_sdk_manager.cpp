/*
 * Runs the manager through a real frame loop, once per edition, and checks what AppConst reports
 * before the first frame, after it and after shutdown.
 */
#include "platform/sdk_manager.hpp"

#include <gtest/gtest.h>

#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"

using namespace pc;

namespace {

struct EditionCase {
    int edition;
    framework::SDKConfig channel;
};

}  // namespace

// The edition reaches AppConst only from the bridge's first frame on, as a
// phone host reports it once its bridge runs.
TEST(SDKManager, ReportsTheSettingsEditionFromItsFirstFrame) {
    // Only the channel falls back to the default: for 18, currentChannel() still returns 18 while
    // Channel() gives SDK_Default.
    const EditionCase cases[] = {
        {0, framework::SDKConfig::SDK_Default},   {17, framework::SDKConfig::SDK_VASKO},
        {1017, framework::SDKConfig::SDK_VASKO_TEST}, {18, framework::SDKConfig::SDK_Default},
        {1000, framework::SDKConfig::SDK_Default},
    };
    for (const EditionCase& c : cases) {
        app::LogCapture quiet;
        scene::Scene& scene = scene::Scene::resetCurrent();
        app::Settings settings;
        settings.setEdition(c.edition);
        app::Application application(app::ApplicationInfo{}, settings);
        // onFirstFrame reads the settings through this pointer, so it must be set before the frame
        // runs and cleared before the local application goes away.
        app::Application::setCurrent(&application);
        loop::ManualClock clock;
        {
            loop::FrameLoop frames(scene, clock);
            auto* sdk = scene.createObject("GameManager").addComponent<platform::SDKManager>();
            EXPECT_EQ(framework::AppConst::editionSource(), sdk);
            // No frame has run, so the source still reports 0, even for edition 17.
            EXPECT_EQ(framework::AppConst::Channel(), framework::SDKConfig::SDK_Default);
            frames.frame();
            EXPECT_EQ(sdk->currentChannel(), c.edition);
            EXPECT_EQ(framework::AppConst::Channel(), c.channel) << c.edition;
            frames.shutdown();
        }
        // The manager's onDestroy has run by now, so the next case starts without a source.
        EXPECT_EQ(framework::AppConst::editionSource(), nullptr);
        app::Application::setCurrent(nullptr);
    }
}
