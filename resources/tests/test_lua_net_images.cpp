// The image cache and upload as the scripts reach them. The binding needs the
// engine classes of every layer, so the whole registry is set up.
#include "framework/facade.hpp"
#include "framework/manager_name.hpp"
#include "registry/lua_binder.hpp"
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pc::resources {
namespace {

// Runs script snippets against a ResourceManager that Lua sees as the global rm. No frame is run
// in these tests, so whatever a snippet is expected to return must have happened inside the call
// itself.
class ScriptNetImages : public ::testing::Test {
  protected:
    void SetUp() override {
        framework::Facade::resetManagersForTests();
        m_scene = &scene::Scene::resetCurrent();
        // The folders are set before the manager is added, so paths such as headFilePath resolve
        // under the temporary directory, here to data/head.
        Util::setContext({m_dir / "data", m_dir / "pkg", app::Platform::Android, {}});
        m_scene->createObject("GameManager");
        m_rm = framework::AppFacade::Instance().AddManager<ResourceManager>(
            framework::ManagerName::Resource);
        m_loop = std::make_unique<loop::FrameLoop>(*m_scene, m_clock);
        m_state = std::make_unique<bind::LuaState>();
        m_state->openStandardLibraries();
        registry::LuaBinder binder(*m_state);
        // Binding goes in steps and is finished only when step() returns false; snippets run
        // before that could miss names such as Core or LuaFramework.Util.
        while (binder.step()) {
        }
        m_state->context().pushObject(m_state->get(), m_rm);
        lua_setglobal(m_state->get(), "rm");
    }
    void TearDown() override {
        // The Lua state goes first, while the manager behind rm still exists; the loop goes before
        // the scene it was built on is reset.
        m_state.reset();
        m_loop.reset();
        framework::Facade::resetManagersForTests();
        scene::Scene::resetCurrent();
        Util::clearContext();
    }
    std::string eval(const std::string& code) {
        try {
            // The code becomes the body of a function, so a snippet may hold several statements
            // and must use return to give a value. tostring() lets one string comparison serve
            // booleans, numbers and text, and a Lua error comes back as text too.
            auto r = m_state->runString("return tostring((function() " + code + " end)())", "=t");
            return r ? std::string((*r)[0].asString()) : "nothing";
        } catch (const bind::LuaError& e) {
            return "error: " + e.message();
        }
    }

    testing::TempDir m_dir;
    scene::Scene* m_scene = nullptr;
    ResourceManager* m_rm = nullptr;
    loop::ManualClock m_clock;
    std::unique_ptr<loop::FrameLoop> m_loop;
    std::unique_ptr<bind::LuaState> m_state;
    app::LogCapture m_log;
};

// The snippets share one Lua state and one manager, so what an earlier one sets is still there for
// later ones.
TEST_F(ScriptNetImages, MembersReachTheService) {
    struct Case {
        const char* code;
        std::string expected;
    } cases[] = {
        {"rm:SetMaxNetImage(25) rm:SetMaxNetImage(9) return 'ok'", "ok"},
        {"return rm.headFilePath", (m_dir / "data" / "head").string()},
        {"return rm:UpLoadLocalImage() == ''", "true"},
        {"local got rm:UpLoadImageToServer(nil, 'http://127.0.0.1:1/u', nil, "
         "function(body, code) got = body .. '|' .. code end) return got",
         "|2"},
        {"local d = LuaFramework.Util.NewStringDict() d:Add('a', '1') local got "
         "rm:UpLoadImageToServer(nil, 'http://127.0.0.1:1/u', d, "
         "function(body, code) got = code end) return got",
         "2"},
        // The delegate forms of the callbacks: the table comes first on the call.
        {"local got rm:UpLoadImageToServer(nil, 'http://127.0.0.1:1/u', nil, "
         "Core.Action_string_int(function(self, body, code) got = self.tag .. code end, "
         "{tag = 'upload:'})) return got",
         "upload:2"},
        {"local calls = 0 rm:LoadAssetFromLocal('file:///nonexistent/none.png', "
         "Core.Action_Engine_Object_string(function(self, tex, url) calls = calls + 1 end, {})) "
         "return calls",
         "0"},
        {"return (pcall(Core.Action_string, 5))", "false"},
        {"rm:ClearNetHeadData() rm:ClearNetHeadDataByUrl('http://h/a/b.png') "
         "rm:ClearNetHeadDataByNum() return 'ok'",
         "ok"},
        {"rm:saveToLocalFile('http://h/a/b.png', nil, true) return 'ok'", "ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    // The first snippet set 25 and then 9; the 9 was ignored without an error, so 25 still stands
    // after all the snippets.
    EXPECT_EQ(m_rm->maxNetImage(), 25);
}

}  // namespace
}  // namespace pc::resources
