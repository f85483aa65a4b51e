// The packed demo against the update server, through the real executable:
// the patcher fetches, resumes, unpacks and checks the update, and the main
// phase runs the updated script; a script altered after signing is refused
// and the package copy runs; without a server the package content runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "updateserver/update_server.hpp"

namespace pc::updateserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sanitizer builds start slowly; the demo itself needs a few seconds at most.
constexpr auto kDeadline = 120s;

class DemoUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        data = fs::temp_directory_path() /
               ("pc_demo_update_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::remove_all(data);
    }
    void TearDown() override { fs::remove_all(data); }

    std::unique_ptr<UpdateServer> startServer(bool tamper) {
        ServerOptions o;
        o.root = fs::path(PC_BINARY_DIR) / "update";
        o.port = 0;
        o.tamper = tamper;
        std::string error;
        auto s = UpdateServer::start(o, error);
        EXPECT_TRUE(s) << error;
        return s;
    }

    // Runs the demo until `last` is logged, then quits it as a signal would.
    std::string runDemo(uint16_t updatePort, const std::string& last) {
        test_support::ChildProcess demo(
            {PC_PORTCITY_EXE, "run", "--package", std::string(PC_BINARY_DIR) + "/package",
             "--data-dir", data.string(), "--fps", "60", "--seconds", "300"},
            {"PORTCITY_DEMO_UPDATE_PORT=" + std::to_string(updatePort),
             // No game server runs here; the demo must cope with that.
             "PORTCITY_DEMO_GAME_PORT=" + std::to_string(freePort()),
             "PORTCITY_DEMO_SOCKET_PORT=" + std::to_string(freePort())});
        EXPECT_TRUE(demo.started());
        const bool reached = demo.readUntilContains(last, kDeadline);
        EXPECT_TRUE(reached) << "never logged: " << last << "\n" << demo.output();
        EXPECT_EQ(demo.stop(SIGTERM, kDeadline), 0) << demo.output();
        return demo.output();
    }

    // A port nothing listens on: one the system just handed out and took back.
    static uint16_t freePort() {
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
        return a.local_endpoint().port();
    }

    static void expectInOrder(const std::string& output, const std::vector<std::string>& lines) {
        size_t from = 0;
        for (const std::string& line : lines) {
            const size_t at = output.find(line, from);
            ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n"
                                             << output;
            from = at + line.size();
        }
    }

    fs::path data;
};

TEST_F(DemoUpdate, ThePatcherInstallsTheUpdateAndTheMainPhaseRunsIt) {
    auto server = startServer(false);
    ASSERT_TRUE(server);
    const std::string out = runDemo(server->port(), "Welcome: NewsBanner from the update is up");
    expectInOrder(out, {
                           "Patcher: content version 2: 3 of 3 files to update",
                           // The server cuts the first transfer; the patcher resumes it.
                           "resuming (attempt 2 of 5)",
                           "Patcher: content-2.zip 100%",
                           "Patcher: unpacking 100%",
                           "Patcher: content version 2 installed: 3 files checked",
                           "Patcher: handing over to the main phase",
                           "Initialize OK!!!",
                           "Main: the main phase runs",
                           "Welcome: content version 2 (updated)",
                           "Welcome: NewsBanner from the update is up",
                       });
    EXPECT_EQ(out.find("' refused: "), std::string::npos) << "no bundle is refused\n" << out;
    EXPECT_EQ(out.find("(as packaged)"), std::string::npos) << out;
    // What the update brought is in the persistent folder; the archive is gone.
    for (const char* f : {"StreamingAssets/StreamingAssets", "StreamingAssets/lua/lua_game",
                          "StreamingAssets/news"})
        EXPECT_TRUE(fs::is_regular_file(data / f)) << f;
    EXPECT_FALSE(fs::exists(data / "download" / server->archiveName()));

    // A second start finds the update installed and fetches no archive.
    const std::string again = runDemo(server->port(), "Welcome: content version 2 (updated)");
    expectInOrder(again, {"Patcher: content version 2 is installed already",
                          "Welcome: content version 2 (updated)"});
    EXPECT_EQ(again.find("unpacking"), std::string::npos) << again;
}

TEST_F(DemoUpdate, AScriptAlteredAfterSigningIsRefusedAndThePackageCopyRuns) {
    auto server = startServer(true);
    ASSERT_TRUE(server);
    const std::string out = runDemo(server->port(), "Welcome: content version 1 (as packaged)");
    // The altered bundle passes every hash of the file list: only its
    // signature gives it away when the main phase reads it.
    expectInOrder(out, {
                           "Patcher: content version 2 installed: 3 files checked",
                           "Initialize OK!!!",
                           "StreamingAssets/lua/lua_game' refused: its signature does not match",
                           "trying the package copy",
                           "Welcome: content version 1 (as packaged)",
                       });
    const size_t refusal = out.find("lua_game' refused");
    const size_t lineStart = out.rfind('\n', refusal);
    EXPECT_NE(out.substr(lineStart, refusal - lineStart).find("[error]"), std::string::npos)
        << "the refusal is logged as an error\n"
        << out;
    EXPECT_EQ(out.find("TAMPERED"), std::string::npos) << out;
    EXPECT_EQ(out.find("content version 2 (updated)"), std::string::npos) << out;
}

TEST_F(DemoUpdate, WithoutAnUpdateServerThePackageContentRuns) {
    const std::string out = runDemo(freePort(), "Welcome: content version 1 (as packaged)");
    expectInOrder(out, {"Patcher: no update server at http://127.0.0.1:",
                        "running the package content", "Patcher: handing over to the main phase",
                        "Initialize OK!!!", "Welcome: content version 1 (as packaged)"});
    EXPECT_FALSE(fs::exists(data / "StreamingAssets"));
}

}  // namespace
}  // namespace pc::updateserver
