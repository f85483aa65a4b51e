// Runs the packed demo through the real executable and reads its start from
// the log: every phase in order, the panel and the pool, the world and its
// input, the screenshot, a clean quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/content/asset.hpp"

namespace {

// The development game server as a child process on ephemeral loopback
// ports, reported by its "listening" line.
class DevServer {
  public:
    // Starts the server and blocks until two lines have arrived: the pid echoed by the shell, then
    // the line with the ports. If a step fails, the fields keep their zeros and ready() returns
    // false.
    DevServer() {
        // The shell prints its pid and becomes the server, so that pid is the
        // server's.
        const std::string command = std::string("echo $$; exec ") + PC_DEVSERVER_EXE +
                                    " --settings " PC_BINARY_DIR "/package/settings.json"
                                    " --replies " PC_SOURCE_DIR "/content/demo/devserver/replies.json"
                                    " --port 0 --socket-port 0 2>/dev/null";
        m_pipe = ::popen(command.c_str(), "r");
        if (!m_pipe)
            return;
        char line[512];
        if (std::fgets(line, sizeof line, m_pipe))
            m_pid = std::atoi(line);
        if (std::fgets(line, sizeof line, m_pipe)) {
            const std::string text(line);
            m_gamePort = portAfter(text, "game=");
            m_socketPort = portAfter(text, "socket=");
        }
    }
    ~DevServer() {
        // The signal has to come before pclose, which waits for the child to exit and would
        // otherwise block on a server that keeps running. A pid of 0 must not reach kill, since it
        // would signal the whole process group of the test.
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        if (m_pipe)
            ::pclose(m_pipe);
    }
    // The server is started with port 0 and reports the ports it really got, so a 0 here means
    // that no port was read.
    bool ready() const { return m_gamePort > 0 && m_socketPort > 0; }
    // Environment assignments that point the demo's config script here.
    std::string environment() const {
        // The trailing blank matters: runDemo puts this text directly in front of the executable's
        // path, where the shell takes it as variables for that one command.
        return "PORTCITY_DEMO_GAME_PORT=" + std::to_string(m_gamePort) +
               " PORTCITY_DEMO_SOCKET_PORT=" + std::to_string(m_socketPort) + " ";
    }

  private:
    // Returns the number after the first colon that follows key. In "game=host:4000
    // socket=host:4001" the key "game=" gives 4000 and "socket=" gives 4001. A missing key or
    // colon gives 0.
    static int portAfter(const std::string& text, const std::string& key) {
        const size_t at = text.find(key);
        if (at == std::string::npos)
            return 0;
        const size_t colon = text.find(':', at);
        return colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
    }
    FILE* m_pipe = nullptr;
    int m_pid = 0;
    int m_gamePort = 0;
    int m_socketPort = 0;
};

struct DemoOutput {
    int exitCode = -1;
    std::string output;
};

// Runs the packed demo once with its own data folder and removes that folder afterwards, so each
// run starts without downloads or preferences from the last. The folder's name holds only the
// process id, so two calls in one process must not overlap.
DemoOutput runDemo(const std::string& args, const std::string& environment = "") {
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("pc_demo_run_" + std::to_string(::getpid()));
    const std::string command = environment + std::string(PC_PORTCITY_EXE) +
                                " run --package " PC_BINARY_DIR "/package --data-dir " +
                                data.string() + " " + args + " 2>&1";
    DemoOutput run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer{};
    // Reads until end of file before pclose. A child with more output than the pipe can hold would
    // otherwise stay blocked in its write.
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        run.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove_all(data);
    return run;
}

// The start of the first line at or after `from` holding every part in turn,
// or npos.
size_t lineWith(const std::string& text, const std::vector<std::string>& parts, size_t from) {
    while (from != std::string::npos && from < text.size()) {
        const size_t end = std::min(text.find('\n', from), text.size());
        size_t at = from;
        bool all = true;
        for (const std::string& part : parts) {
            at = text.find(part, at);
            if (at == std::string::npos || at + part.size() > end) {
                all = false;
                break;
            }
            at += part.size();
        }
        if (all)
            return from;
        from = end + 1;
    }
    return std::string::npos;
}

TEST(DemoRun, TheStartPhasesAppearInOrderAndTheQuitIsClean) {
    DevServer server;
    ASSERT_TRUE(server.ready()) << "the development server did not report its ports";
    const std::filesystem::path shot = std::filesystem::temp_directory_path() /
                                       ("pc_demo_shot_" + std::to_string(::getpid()) + ".png");
    // The run of scripts/demo.sh, with the screenshot in a scratch place.
    const DemoOutput run = runDemo(
        "--fps 60 --frames 400 --frame-time 0.02 --focus-cycle-at 120 --click 150:StartButton "
        "--input " PC_SOURCE_DIR "/content/demo/input.json --screenshot " +
            shot.string() + " --at-frame 380",
        server.environment());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> phases = {
        "adding manager LuaManager",
        "adding manager GameManager",
        "GameManager: update phase starting",
        "adding manager ObjectPoolManager",
        "Register lua type cost time",
        "Patcher: Main(",
        "Initialize OK!!!",
        "Main: the main phase runs",
        "onResourceInitFinish",
        "GameManager: start-up finished",
        "Main: OnApplicationFocus(0)",
        "Main: OnApplicationFocus(1)",
        "Main: OnApplicationQuit",
        "~GameManager was destroyed",
        "stopped after 400 frames",
    };
    size_t from = 0;
    for (const std::string& phase : phases) {
        const size_t at = run.output.find(phase, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << phase << "\n"
                                         << run.output;
        from = at + phase.size();
    }
    // The panel and the pool load side by side, in either order.
    const size_t started = run.output.find("GameManager: start-up finished");
    for (const char* line :
         {"Main: pool coins handed out 4 of at most 4 coins", "Main: pool coins has its coins back",
          "Main: panel DemoPanel is up", "DemoPanel.Start"})
        EXPECT_NE(run.output.find(line, started), std::string::npos) << line << "\n" << run.output;
    // The exchange with the development server: the message types loaded,
    // each send call answered (the zipped one compressed and encrypted both
    // ways) with a protocol-buffer reply decoded field by field (64-bit ids
    // above 2^53 as decimal text, enums by name, a map, a byte string with
    // zeros), a push, and the template socket's message and answer.
    for (const char* line :
         {"MinaClientLua: 5 message types loaded from proto@demo.pb",
          "MinaClientLua: connected to the game server",
          "MinaClientLua: reply 1001 to call 1: demo.Reply {call = plain, "
          "fleet_id = 18446744073709551557, ok = true, rank = RANK_CAPTAIN, ships = "
          "{{cannons = 8, crew = {Ann, Bo}, id = 1, name = Gull, rank = RANK_CAPTAIN, speed = 2.5}, "
          "{cannons = 24, id = 9007199254740993, name = Tern, rank = RANK_ADMIRAL, speed = 1.75}}, "
          "stock = {gold = 12000000000000000, wood = 40}}",
          "MinaClientLua: reply 1002 to call 2: demo.Reply {call = zip, "
          "fleet_id = 9007199254740993, ok = true, token = 0x0001000200}",
          "MinaClientLua: reply 1003 to call 3: demo.Reply {call = string, fleet_id = 7, ok = true}",
          "MinaClientLua: push 2001: demo.Push {fleet_id = 18446744073709551557, "
          "sent_at = -9007199254740993, text = Fair winds, topic = welcome}",
          "Network: template socket connected",
          "Network: message 3002: {\"call\":\"socket\",\"echo\":\"hello from the demo\""})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(run.output.find("[error]"), std::string::npos) << run.output;

    // The world: the screen, the centre there and back, the drag's pan (the
    // finger went 200 pixels left, 2 units at 100 pixels a unit), the tap and
    // the key, in the order the input came.
    const std::vector<std::string> world = {
        "world: screen 1920x1080 at 160 dpi",
        "world: screen centre (960, 540) is world (0.00, 0.00), back to screen (960, 540)",
        "world: CornerCamera draws into a 384x216 render texture",
        "world: camera panned by (2.00, 0.00) to (2.00, 0.00)",
        "world: tinted sprite Disc at screen (",
        "world: tap at screen (960, 540) is world (2.00, 0.00)",
        "world: key Space went down",
        "runner: screenshot " + shot.string() + " of frame 380 written",
    };
    size_t at = 0;
    for (const std::string& line : world) {
        at = run.output.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n"
                                         << run.output;
    }
    // The motion: the crate falls and comes to rest on the ground, the
    // downward ray finds its top, the mover crosses the gate (both hear the
    // trigger's begin and end, the point query sees both inside) and stops
    // past it; the rock's notch is outside its L, the 3D ray meets the beacon.
    const std::vector<std::vector<std::string>> motion = {
        {"motion: 0 s crate at height ", ", falling"},
        {"motion: ray down from (-5.00, 7.00) hits Crate at (-5.00, "},
        {"motion: at the mover (", "): Mover"},
        {"motion: rock holds its inside true, its notch false"},
        {"motion: 3D ray at the beacon hits Beacon at distance 9.50"},
        {"motion: 1 s crate at height ", ", falling"},
        {" s crate at height -2.2", ", at rest"},
        {"Gate: trigger begin with Mover"},
        {"motion: at the mover (", "): Gate, Mover"},
        {"Gate: trigger end with Mover"},
        {"motion: mover stopped past the gate at ("},
        {" s crate at height -2.2", ", at rest"},
    };
    // The input's hold, spread, drag and tap as gestures, the tap's touch on
    // the sign, its moves (the killed one never completes) and the animator
    // passing through the one-shot state.
    const std::vector<std::vector<std::string>> gestures = {
        {"motion: sign animator Idle, particles playing true"},
        {"GestureLog WorldCamera: long press began at (300.0, 900.0)"},
        {"GestureLog WorldCamera: long press ended at (300.0, 900.0)"},
        {"GestureLog WorldCamera: pinch began at ("},
        {"GestureLog WorldCamera: pinch ended at (", "), scale 1.1"},
        {"GestureLog WorldCamera: pan began at ("},
        {"GestureLog WorldCamera: pan ended at (760.0, 540.0), velocity (-400.0, 0.0)"},
        {"world: camera panned by (2.00, 0.00) to (2.00, 0.00)"},
        {"Sign: pointer down"},
        {"GestureLog WorldCamera: tap ended at (960.0, 540.0)"},
        {"motion: sign move 1 done at (4.00, 3.50)"},
        {"motion: sign move 2 killed, active false"},
        {"motion: sign move 3 done at (4.00, 3.50)"},
        {"motion: sign animator Show 0."},
        {"motion: sign animator Show 1."},
    };
    for (const auto* chain : {&motion, &gestures}) {
        size_t line = 0;
        for (const std::vector<std::string>& parts : *chain) {
            line = lineWith(run.output, parts, line);
            ASSERT_NE(line, std::string::npos)
                << "missing or out of order: " << parts.front() << "\n"
                << run.output;
            line = run.output.find('\n', line);
        }
    }
    EXPECT_NE(run.output.find("Mover: trigger begin with Gate"), std::string::npos);
    EXPECT_NE(run.output.find("Mover: trigger end with Gate"), std::string::npos);
    EXPECT_EQ(run.output.find("motion: sign move 2 done"), std::string::npos) << run.output;
    // Neither the hold nor the spread's still finger is a tap.
    for (const char* line : {"world: tap at screen (300, 900)", "world: tap at screen (800, 300)"})
        EXPECT_EQ(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    const std::string pointLine = "tinted sprite Disc at screen (";
    int x = -1;
    int y = -1;
    ASSERT_EQ(std::sscanf(run.output.c_str() + run.output.find(pointLine) + pointLine.size(),
                          "%d, %d)", &x, &y),
              2);

    std::ifstream file(shot, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    std::filesystem::remove(shot);
    pc::content::TextureData png;
    std::string error;
    ASSERT_TRUE(pc::content::decodeTexture(bytes.str(), png, error)) << error;
    ASSERT_EQ(png.width, 1920);
    ASSERT_EQ(png.height, 1080);
    ASSERT_TRUE(x >= 0 && x < png.width && y >= 0 && y < png.height) << x << "," << y;
    // Rows from the bottom, as the logged screen point counts them; the disc
    // is white where it is not rimmed, so it shows the tint "#FF8040" itself.
    const uint8_t* p = &png.rgba[(static_cast<size_t>(y) * png.width + x) * 4];
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{255, 128, 64}))
        << "at " << x << "," << y;
    // With the camera 2 units right, a world point (wx, wy) is at screen
    // ((wx - 2) x 100 + 960, wy x 100 + 540): the crate's fill at rest on the
    // ground, the mover's past the gate, the moved sign's.
    struct Spot {
        const char* what;
        int x;
        int y;
        std::array<int, 3> rgb;
    };
    for (const Spot& spot : {Spot{"crate at rest", 290, 316, {200, 150, 80}},
                             Spot{"mover past the gate", 1464, 190, {70, 140, 240}},
                             Spot{"moved sign", 1077, 890, {90, 180, 90}}}) {
        const uint8_t* q = &png.rgba[(static_cast<size_t>(spot.y) * png.width + spot.x) * 4];
        EXPECT_EQ((std::array<int, 3>{q[0], q[1], q[2]}), spot.rgb) << spot.what;
    }
}

// Copies the built settings with a key of fifteen bytes, one short of the required sixteen, and
// runs the demo with that copy. The package folder itself stays unchanged. No server is started,
// because the key is checked before the application is created.
TEST(DemoRun, ABadCipherKeyStopsTheStart) {
    const std::filesystem::path settings =
        std::filesystem::temp_directory_path() / ("pc_bad_key_" + std::to_string(::getpid()));
    std::string text;
    {
        FILE* f = std::fopen(PC_BINARY_DIR "/package/settings.json", "r");
        ASSERT_NE(f, nullptr);
        std::array<char, 4096> buffer{};
        while (size_t n = std::fread(buffer.data(), 1, buffer.size(), f))
            text.append(buffer.data(), n);
        std::fclose(f);
    }
    // This has to match the built settings file to the character, including the blank after the
    // colon; otherwise the assertion below stops the test before anything is run.
    const std::string key = "\"bodyCipherKey\": \"DEV-ONLY-KEY-16c\"";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, key.size(), "\"bodyCipherKey\": \"fifteen-bytes!!\"");
    FILE* out = std::fopen(settings.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    const DemoOutput run = runDemo("--frames 5 --settings " + settings.string());
    std::filesystem::remove(settings);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("bodyCipherKey"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("fifteen-bytes"), std::string::npos) << "the key is never logged";
}

}  // namespace
