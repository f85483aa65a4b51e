// The download component as the scripts drive it: the callback must survive
// its first call (a failed download calls it twice), the stop flag is the
// scripts' to write and the progress fields are theirs only to read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "range_server.hpp"
#include "resources/lua/lua_web_request_download.hpp"
#include "resources/util.hpp"
#include "resources/web_request_download.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/lua/lua_scene.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "runtime/web/web_request.hpp"
#include "temp_dir.hpp"

namespace pc::resources {
namespace {

namespace fs = std::filesystem;

// Drives one WebRequestDownLoad from Lua as the global dl, against a local server whose file is
// 5000 bytes long. Scripts start the work through eval(), and pumpUntil() then runs the frames in
// which its results become visible.
class ScriptDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        m_scene = &scene::Scene::resetCurrent();
        Util::setContext({m_dir / "data", m_dir / "pkg", app::Platform::Android, {}});
        m_loop = std::make_unique<loop::FrameLoop>(*m_scene, m_clock);
        m_web = std::make_shared<web::WebClient>();
        // The client is set on the class, not on one component, so it must be in place before a
        // download starts and be taken back in TearDown.
        WebRequestDownLoad::setWebClient(m_web);
        m_dl = m_scene->createObject("updater").addComponent<WebRequestDownLoad>();

        m_state = std::make_unique<bind::LuaState>();
        m_state->openStandardLibraries();
        bind::ModuleBuilder global = m_state->globalModule();
        scene::lua::bindObjectClasses(global);
        lua::bindWebRequestDownLoad(global);
        m_state->context().pushObject(m_state->get(), m_dl);
        lua_setglobal(m_state->get(), "dl");
        // Taken once the globals are set, this is the stack height that TearDown expects to find
        // again; a binding that leaves a value behind or pops one too many shows up there.
        m_top = lua_gettop(m_state->get());
    }
    void TearDown() override {
        // The height has to be read before the state is destroyed on the next line.
        EXPECT_EQ(lua_gettop(m_state->get()), m_top) << "Lua stack not balanced";
        m_state.reset();
        m_loop.reset();
        WebRequestDownLoad::setWebClient(nullptr);
        m_web.reset();
        scene::Scene::resetCurrent();
        Util::clearContext();
    }

    /// First result through tostring(), or "error: <message>".
    std::string eval(const std::string& code) {
        try {
            auto r = m_state->runString("return tostring((function() " + code + " end)())", "=t");
            return r ? std::string((*r)[0].asString()) : "nothing";
        } catch (const bind::LuaError& e) {
            return "error: " + e.message();
        }
    }
    /// Runs frames until the script expression is true; false after ten seconds.
    bool pumpUntil(const std::string& condition) {
        // The deadline uses real time because the server answers in real time, while the loop runs
        // on a manual clock. A condition that raises a Lua error yields "error: ..." instead of
        // "true", so it ends as a timeout.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            m_loop->frame();
            if (eval("return " + condition) == "true")
                return true;
            std::this_thread::yield();
        }
        return false;
    }
    // Nothing is escaped, so the text must hold no single quote or backslash that Lua would read
    // as syntax.
    std::string quoted(const std::string& s) { return "'" + s + "'"; }

    testing::RangeServer m_server{std::string(5000, 'z')};
    testing::TempDir m_dir;
    app::LogCapture m_log;
    scene::Scene* m_scene = nullptr;
    loop::ManualClock m_clock;
    std::unique_ptr<loop::FrameLoop> m_loop;
    std::shared_ptr<web::WebClient> m_web;
    WebRequestDownLoad* m_dl = nullptr;
    std::unique_ptr<bind::LuaState> m_state;
    int m_top = 0;
};

// The table codes is a Lua global on purpose: each eval() is a chunk of its own, and a local would
// be gone before the callback fires.
TEST_F(ScriptDownload, TheCallbackHearsEveryCodeAndTheFieldsFollow) {
    const std::string path = (m_dir / "data" / "u.bin").string();
    EXPECT_EQ(eval("codes = {} dl:DownLoad(" + quoted(m_server.url("/error")) + ", " +
                   quoted(path) + ", function(code) codes[#codes + 1] = code end) return #codes"),
              "0");
    // Waiting for two entries proves that the callback is still callable after its first run; the
    // failed download reports 0 and then 3.
    ASSERT_TRUE(pumpUntil("#codes == 2"));
    EXPECT_EQ(eval("return table.concat(codes, ',')"), "0,3");
    EXPECT_EQ(eval("return dl.isDone"), "true");
    EXPECT_EQ(eval("return dl:GetfileLength()"), "0");

    // A nil callback is fine; the download still runs to its end.
    EXPECT_EQ(eval("dl:DownLoad(" + quoted(m_server.url("/file")) + ", " + quoted(path) +
                   ", nil) return 'started'"),
              "started");
    // With no callback to count, the progress field is the sign of the end.
    ASSERT_TRUE(pumpUntil("dl.progress == 1"));
    EXPECT_EQ(eval("return dl:GetfileLength()"), "5000");
    EXPECT_EQ(eval("return type(dl:GetfileLength())"), "string");
}

// Writes to isStop are checked from both sides, through Lua and on the C++ object, so a value kept
// only in the Lua wrapper would not pass.
TEST_F(ScriptDownload, StopIsWritableAndProgressReadOnly) {
    EXPECT_EQ(eval("dl.isStop = true return dl.isStop"), "true");
    EXPECT_TRUE(m_dl->isStop());
    EXPECT_EQ(eval("dl.isStop = false return dl.isStop"), "false");
    EXPECT_FALSE(m_dl->isStop());
    for (const char* field : {"progress", "isDone"}) {
        SCOPED_TRACE(field);
        const std::string r = eval(std::string("dl.") + field + " = 1 return 'assigned'");
        // rfind with position 0 tests for a prefix: the assignment must raise an error, not be
        // dropped silently.
        EXPECT_EQ(r.rfind("error:", 0), 0u) << r;
    }
    // The refused writes of 1 must also have left both fields at their starting values.
    EXPECT_EQ(eval("return dl.progress"), "0");
    EXPECT_EQ(eval("return dl.isDone"), "false");
}

}  // namespace
}  // namespace pc::resources
