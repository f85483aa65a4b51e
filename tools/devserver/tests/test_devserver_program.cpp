// The portcity-devserver program as the demo starts it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "devserver/message_schema.hpp"
#include "devserver_fixtures.hpp"
#include "net/aes_helper.hpp"
#include "net/reply_cutter.hpp"
#include "net/request_encoder.hpp"

// POSIX leaves this declaration to the program. posix_spawn gets it below, so the child runs with
// the test's own environment.
extern char** environ;

namespace pc::devserver {
namespace {

using namespace testing;

const std::string kSettings = std::string(PC_SOURCE_DIR) + "/content/demo/src/settings.json";
const std::string kReplies = std::string(PC_SOURCE_DIR) + "/content/demo/devserver/replies.json";

// The program on pipes: standard output and standard error both read here.
class Program {
  public:
    // Takes the arguments by value because the program's path is inserted in front as argv[0] and
    // posix_spawn wants writable char pointers.
    explicit Program(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both streams share one pipe, so a test finds a message in output() whichever stream the
        // program chose for it.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), PC_DEVSERVER_EXE);
        std::vector<char*> argv;
        // The pointers are taken only after the insert, which may move the strings. args must stay
        // unchanged from here until the spawn.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, PC_DEVSERVER_EXE, &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its write end. While it stayed open, the pipe would never report
        // end of file after the child's exit, and exitCode() would sit out the whole deadline.
        close(out[1]);
        m_out = out[0];
    }
    ~Program() {
        // exitCode() sets m_pid to -1 once the child is reaped. The guard matters because kill(-1,
        // ...) signals every process the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }

    // Reads output until a whole line starts with `prefix`; that line.
    std::optional<std::string> waitForLine(std::string_view prefix) {
        // One deadline covers the whole wait; output that keeps arriving does not extend it.
        const auto end = Clock::now() + kDeadline;
        for (;;) {
            std::size_t nl;
            // An unfinished last line stays in m_text beyond m_scanned and is looked at again when
            // its newline has arrived.
            while ((nl = m_text.find('\n', m_scanned)) != std::string::npos) {
                std::string line = m_text.substr(m_scanned, nl - m_scanned);
                // Moved on before the prefix test, so a later call starts behind the line returned
                // here.
                m_scanned = nl + 1;
                if (line.starts_with(prefix))
                    return line;
            }
            if (!readSome(end))
                return std::nullopt;
        }
    }
    // Waits for the exit and reads the rest of the output; the exit code.
    int exitCode() {
        const auto end = Clock::now() + kDeadline;
        // Draining comes before waitpid: a child blocked on a full pipe could not exit.
        while (readSome(end)) {
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        // Death by a signal gives -1, so a test that expects 0 after SIGTERM proves that the
        // program handled the signal and ended by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Call only before exitCode(), which leaves m_pid at -1.
    void signal(int sig) { kill(m_pid, sig); }
    const std::string& output() const { return m_text; }

  private:
    // Appends at most one chunk. False stands for a passed deadline, end of file and an error
    // alike, and both callers stop on it.
    bool readSome(Clock::time_point end) {
        // The cast cuts off fractions: with 0.7 ms left the count is 0 and the wait ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_out, POLLIN, 0};
        // poll also wakes when the child has closed its end, even though only POLLIN is asked for;
        // the read then returns 0.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = read(m_out, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_text.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
    // Index in m_text of the first character not yet handed out as part of a whole line. The text
    // before it is kept for output().
    std::size_t m_scanned = 0;
};

TEST(DevserverProgram, ServesTheDemoScriptUntilSigterm) {
    // Port 0 lets the system pick free ports, so runs cannot collide; the real numbers come from
    // the listening line.
    Program p({"--settings", kSettings, "--replies", kReplies, "--port", "0", "--socket-port", "0",
               "--log-level", "warning"});
    std::optional<std::string> line = p.waitForLine("devserver: listening ");
    ASSERT_TRUE(line) << p.output();
    unsigned gamePort = 0;
    unsigned socketPort = 0;
    ASSERT_EQ(
        std::sscanf(line->c_str(), "devserver: listening game=127.0.0.1:%u socket=127.0.0.1:%u",
                    &gamePort, &socketPort),
        2)
        << *line;
    EXPECT_NE(gamePort, socketPort);

    // The demo's plain call, straight from the client's encoder.
    net::AESHelper cipher("DEV-ONLY-KEY-16c");
    net::RequestEncoder encoder(cipher);
    net::EncodedRequest request = encoder.clientCall(1001, bytes("{}"), false, false);
    RawClient c(static_cast<std::uint16_t>(gamePort));
    c.write(request.frame);
    // The head is read first because its bodyLength says how many bytes to ask for next.
    Bytes head = c.read(net::kPackageHeadSize);
    net::ReplyHeader h = net::ReplyHeader::read(
        std::span<const std::uint8_t, net::kPackageHeadSize>(head.data(), head.size()));
    EXPECT_EQ(h.eventType, 1001);
    EXPECT_EQ(h.netCall, 1);
    MessageSchema schema;
    ASSERT_EQ(schema.load(PC_DEMO_SCHEMA_SET), "");
    std::string json;
    // The body is decoded just as it was read: the demo script's reply to 1001 is neither
    // compressed nor encrypted.
    ASSERT_EQ(schema.decode("demo.Reply", c.read(static_cast<std::size_t>(h.bodyLength)), json),
              "");
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the reply open.
    EXPECT_EQ(json.rfind(R"({"ok":true,"call":"plain",)", 0), 0u) << json;

    p.signal(SIGTERM);
    EXPECT_EQ(p.exitCode(), 0) << p.output();
}

TEST(DevserverProgram, HelpAndBadInput) {
    {
        Program p({"--help"});
        EXPECT_EQ(p.exitCode(), 0);
        // Going through allFaults() makes the help text answer for a newly added fault as well.
        for (Fault f : allFaults())
            EXPECT_NE(p.output().find(std::string(faultName(f))), std::string::npos)
                << faultName(f);
        EXPECT_NE(p.output().find("afterConnectMs"), std::string::npos);
    }
    // The process id keeps test runs at the same time out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("devserver-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string badScript = (dir / "replies.json").string();
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // the program starts. Its key must stay misspelled, as a case below expects the complaint
    // about it.
    std::ofstream(badScript) << R"({"game": {"1": [{"encrpyt": true}]}})";
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"--fault", "sometimes"}, 2, "--fault"},
        {{"--faults", "reset,later", "--settings", kSettings, "--replies", kReplies},
         2,
         "'later' is not a fault mode"},
        {{"--settings", kSettings, "--replies", badScript}, 1, "game.1[0].encrpyt: unknown key"},
        {{"--settings", kSettings, "--replies", kReplies, "--host", "::x"},
         1,
         "is not a numeric IP address"},
    };
    for (const Case& c : cases) {
        // Needs at least two arguments in each case.
        SCOPED_TRACE(c.args[1]);
        Program p(c.args);
        EXPECT_EQ(p.exitCode(), c.code) << p.output();
        EXPECT_NE(p.output().find(c.says), std::string::npos) << p.output();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pc::devserver
