#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "framework/facade.hpp"
#include "framework/message.hpp"
#include "pack/packer.hpp"
#include "resources/util.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "startup/game_manager.hpp"
#include "startup/startup.hpp"

namespace pc::startup::test {

namespace fs = std::filesystem;

/// Files of a content source tree: path -> text.
using Tree = std::map<std::string, std::string>;

/// The scripts every start needs besides the two entry scripts: a panel
/// template, a pool template and the host's own support scripts.
inline Tree baseTree() {
    return {
        {"bundles.json", R"({"scripts": [{"folder": "lua", "prefix": "lua"}],
            "bundles": [{"folder": "bundles/bag", "bundle": "bag"}]})"},
        {"bundles/bag/BagPanel.tpl.json",
         R"({"name": "BagPanel", "children": [{"name": "Close", "components": [{"type": "Button"}]}]})"},
        {"lua/Panels/BagPanel.lua", R"(
            BagPanel = {}
            function BagPanel.Awake(go) print_log("BagPanel.Awake " .. go.name) end
            return BagPanel)"},
    };
}

/// A package packed by the real packer from a tree, a scene holding
/// "GameManager" and "GuiCamera", and a frame loop on a manual clock. The
/// start runs through the real start-up command.
class StartFixture : public ::testing::Test {
  public:
    void SetUp() override {
        std::random_device rd;
        m_root = fs::temp_directory_path() /
                 ("pc_start_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        fs::create_directories(m_root / "data");
        framework::AppFacade::resetForTests();
        registerProgramComponents();
        GameManager::resetStaticsForTests();
        m_scene = &scene::Scene::resetCurrent();
        app::Application::setCurrent(&m_app);
        m_clock.setAdvancePerFrame(0.02);
        m_loop = std::make_unique<loop::FrameLoop>(*m_scene, m_clock);
    }
    void TearDown() override {
        m_loop->shutdown();
        m_loop.reset();
        scene::Scene::resetCurrent();
        content::Bundle::unloadAll(true);
        framework::AppFacade::resetForTests();
        GameManager::resetStaticsForTests();
        resources::Util::clearContext();
        app::Application::setCurrent(nullptr);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    /// Packs baseTree() plus `extra` (and the support scripts) into the package.
    void packTree(const Tree& extra) {
        const fs::path src = m_root / "src";
        Tree tree = baseTree();
        for (const auto& [k, v] : extra)
            tree[k] = v;
        for (const auto& [path, text] : tree) {
            fs::create_directories((src / path).parent_path());
            std::ofstream(src / path) << text;
        }
        fs::copy(fs::path(PC_SOURCE_DIR) / "content/demo/src/lua/support", src / "lua/support",
                 fs::copy_options::recursive);
        pack::PackOptions options;
        options.source = src;
        options.output = m_root / "pkg";
        pack::PackResult r = pack::pack(options);
        ASSERT_TRUE(r.ok) << r.error;
        resources::Util::setContext({m_root / "data", m_root / "pkg", app::Platform::Android, ""});
    }

    /// The scene and the start-up command, as Main's first frame runs it.
    void start() {
        ASSERT_TRUE(m_scene->loadSceneText(
            R"({"objects": [{"name": "GameManager"},
                            {"name": "GuiCamera", "tag": "GuiCamera"}]})",
            "first.scene.json"));
        framework::Message message("StartUp");
        StartUpCommand().Execute(message);
    }

    /// Runs frames one at a time until `text` has been logged `times` times,
    /// at most `limit` frames and never past a deadline (bundles are read on
    /// a worker thread); the frames run, or 0 when it never appeared.
    uint64_t framesUntil(std::string_view text, uint64_t limit = UINT64_MAX, size_t times = 1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (uint64_t i = 1; i <= limit && std::chrono::steady_clock::now() < deadline; ++i) {
            m_loop->frame();
            if (m_capture.sink().count(text) >= times)
                return i;
            std::this_thread::yield();
        }
        return 0;
    }

    GameManager* gameManager() {
        return framework::AppFacade::Instance().GetManager<GameManager>("GameManager");
    }
    size_t logged(std::string_view text) { return m_capture.sink().count(text); }

    app::LogCapture m_capture;
    fs::path m_root;
    app::Application m_app{app::ApplicationInfo{}, app::Settings{}};
    scene::Scene* m_scene = nullptr;
    loop::ManualClock m_clock;
    std::unique_ptr<loop::FrameLoop> m_loop;
};

}  // namespace pc::startup::test
