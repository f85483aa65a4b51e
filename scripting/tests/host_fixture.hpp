#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/facade.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_writer.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "scripting/lua_manager.hpp"
#include "scripting/script_frame_events.hpp"

namespace pc::scripting::test {

namespace fs = std::filesystem;

/// Scripts of one bundle: path inside the bundle's folder -> source text.
using Scripts = std::map<std::string, std::string>;

/// Stands for the game manager: the component the phases are started on.
class Driver : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Driver, scene::Behaviour)
};

/// LuaJIT bytecode of `text`, or the text itself when it does not compile
/// (so a broken script reaches the host as it would from a bad bundle).
inline std::string compile(const std::string& text) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string out = text;
    if (luaL_loadbuffer(L, text.data(), text.size(), "=fixture") == 0) {
        lua_getglobal(L, "string");
        lua_getfield(L, -1, "dump");
        lua_pushvalue(L, -3);
        lua_pushboolean(L, 1);
        if (lua_pcall(L, 2, 1, 0) == 0) {
            size_t n = 0;
            const char* s = lua_tolstring(L, -1, &n);
            out.assign(s, n);
        }
    }
    lua_close(L);
    return out;
}

/// What the registration steps of an update phase saw.
struct StepProbe {
    /// The frame each step ran in, in step order.
    std::vector<uint64_t> frames;
    /// Whether the native modules (JSON, LPeg, the preloaded socket core)
    /// were open by step 0.
    bool modulesOpenAtStep0 = false;
};

/// A scene, a frame loop on a manual clock, "GameManager" with a LuaManager,
/// and a package folder the test fills with script bundles.
class HostFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        m_root = fs::temp_directory_path() /
                 ("pc_scripting_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        fs::create_directories(m_root / "data");
        fs::create_directories(m_root / "pkg/StreamingAssets");
        useContext("");
        framework::Facade::resetManagersForTests();
        scene::Scene& s = scene::Scene::resetCurrent();
        m_clock = std::make_unique<loop::ManualClock>();
        m_clock->setAdvancePerFrame(0.02);
        m_loop = std::make_unique<loop::FrameLoop>(s, *m_clock);
    }
    void TearDown() override {
        // Objects first (their routines live in the loop), then the loop, then the scene.
        scene::Scene::current().destroyAll();
        m_loop.reset();
        scene::Scene::resetCurrent();
        content::Bundle::unloadAll(true);
        framework::Facade::resetManagersForTests();
        resources::Util::clearContext();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    void useContext(const std::string& publicKey) {
        resources::Util::setContext(
            {m_root / "data", m_root / "pkg", app::Platform::Android, publicKey});
    }

    /// Adds the manager (and a splash object first when asked).
    LuaManager& makeHost(bool withSplash) {
        scene::Scene& s = scene::Scene::current();
        if (withSplash) {
            scene::SceneObject& splash = s.createObject("Splash");
            splash.setTag("Splash");
            m_splash = &splash;
        }
        scene::SceneObject& gm = s.createObject("GameManager");
        m_driver = gm.addComponent<Driver>();
        m_host = gm.addComponent<LuaManager>();
        m_host->setLanguageSource([] { return std::string("en"); });
        return *m_host;
    }

    /// Writes bundle `name` holding each script twice (64-bit bytecode, text).
    void writeBundle(const std::string& name, const Scripts& scripts) {
        content::BundleWriter writer;
        std::string error;
        for (const auto& [path, text] : scripts) {
            ASSERT_TRUE(
                writer.add(path + "_64.bytes", content::AssetKind::Text, compile(text), error))
                << error;
            ASSERT_TRUE(writer.add(path + ".bytes", content::AssetKind::Text, text, error))
                << error;
        }
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(writer.write(name, nullptr, bytes, error)) << error;
        const fs::path file = m_root / "pkg/StreamingAssets" / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    /// The host's own support scripts, from the demo content, in their bundles.
    void writeSupportBundles() {
        const fs::path src = fs::path(PC_SOURCE_DIR) / "content/demo/src/lua/support";
        std::map<std::string, Scripts> bundles;
        for (const auto& e : fs::recursive_directory_iterator(src)) {
            if (!e.is_regular_file() || e.path().extension() != ".lua")
                continue;
            const fs::path rel = fs::relative(e.path(), src);
            std::string bundle = "lua/lua_support";
            if (rel.has_parent_path())
                bundle += "_" + rel.parent_path().generic_string();
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            bundles[bundle][rel.filename().string()] = text.str();
        }
        // The phase's other fixed bundles, empty here (the JIT tools come from
        // the system's LuaJIT at packing time).
        bundles["lua/lua_info"];
        bundles["lua/lua_support_jit"];
        for (const auto& [name, scripts] : bundles)
            writeBundle(name, scripts);
    }

    void writePatcher(const std::string& text) {
        writeBundle("lua/lua_update", {{"Patcher.lua", text}});
    }

    /// Starts the update phase on the driver (frame 0 is now, before any frame).
    loop::RoutineRef startUpdatePhase() {
        return loop::startRoutine(*m_driver, m_host->InitPatcher());
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            m_loop->frame();
    }
    uint64_t frameCount() const { return m_loop->time().frameCount(); }

    /// Adds a probe filling `probe` to every registration step of `host`.
    void probeSteps(LuaManager& host, StepProbe& probe) {
        for (int step = 0; step < LuaBinder::kStepCount; ++step) {
            host.binder().add(step, "probe", [this, &probe, step](bind::LuaState& s) {
                probe.frames.push_back(frameCount());
                if (step != 0)
                    return;
                lua_State* L = s.get();
                lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
                lua_getfield(L, -1, "cjson");
                lua_getfield(L, -2, "lpeg");
                lua_getfield(L, LUA_GLOBALSINDEX, "package");
                lua_getfield(L, -1, "preload");
                lua_getfield(L, -1, "socket.core");
                probe.modulesOpenAtStep0 =
                    lua_istable(L, -5) && lua_istable(L, -4) && lua_isfunction(L, -1);
                lua_pop(L, 6);
            });
        }
    }
    /// Frames 1 .. kStepCount: one registration step per frame, from the first.
    static std::vector<uint64_t> oneStepPerFrame() {
        std::vector<uint64_t> frames;
        for (uint64_t f = 1; f <= LuaBinder::kStepCount; ++f)
            frames.push_back(f);
        return frames;
    }

    /// Support scripts and a patcher whose Main records its language, then the
    /// whole update phase.
    void runUpdatePhase() {
        writeSupportBundles();
        writePatcher("function Main(lang) patcherLanguage = lang end");
        makeHost(false);
        startUpdatePhase();
        frames(LuaBinder::kStepCount + 1);
        ASSERT_NE(m_host->lua(), nullptr);
        ASSERT_NE(m_host->loop(), nullptr);
    }

    fs::path m_root;
    std::unique_ptr<loop::ManualClock> m_clock;
    std::unique_ptr<loop::FrameLoop> m_loop;
    Driver* m_driver = nullptr;
    LuaManager* m_host = nullptr;
    scene::SceneObject* m_splash = nullptr;
};

}  // namespace pc::scripting::test
