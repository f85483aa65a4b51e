/*
 * Runs the built executable as a child process and judges it from outside, by its exit code and by
 * text in its merged stdout and stderr. A shared helper builds the shell command, drains the pipe
 * and decodes the status. Tests that need a package on disk use a fixture that gives each of them
 * a scratch folder, which they fill with a scene, settings or input before the launch. The
 * expected codes separate two kinds of failure: 2 for a command line that is refused, 1 for a
 * start or a run that fails. The screenshot tests also read back the files the child leaves
 * behind.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/content/asset.hpp"
#include "runtime/render/testing/fixtures.hpp"

namespace fs = std::filesystem;

namespace {

// An exitCode of -1 means that no exit code was obtained: popen failed, or the process it started
// did not end by a normal exit.
struct Outcome {
    int exitCode = -1;
    std::string output;
};

// Runs the real executable, as a user would, and collects stdout and stderr.
Outcome runPortcity(const std::string& args) {
    // The shell splits args at spaces, so one string can carry several options, and a path
    // containing a space would have to arrive already quoted. The redirection is needed because
    // popen in read mode captures stdout alone.
    std::string command = std::string(PC_PORTCITY_EXE) + " " + args + " 2>&1";
    Outcome out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.output.append(buffer.data(), n);
    // pclose waits for the child, so it comes after the loop has read to end of file; a child
    // still writing into a full pipe could not finish.
    int status = pclose(pipe);
    // The wait status packs more than the exit code, so the code has to be extracted before it can
    // be compared with 1 or 2.
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Replaces a file that already exists. The stream is a temporary, closed at the end of its
// statement, so the text is written out before a child process is launched to read it.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Tests start with valid settings but no scene, and add what they need. The child is pointed at
// "package" and "data" under m_root, so removing that one folder clears up everything.
class Package : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart, and the test name
        // separates tests within one process.
        m_root = fs::temp_directory_path() /
                 ("portcity-app-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process that died before TearDown may have left a folder under a process id that is
        // now in use again.
        fs::remove_all(m_root);
        // A marked test key: the cipher refuses to start without one.
        writeFile(m_root / "package/settings.json", R"({"bodyCipherKey": "TEST-ONLY-KEY-16"})");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The extra options go last and are passed on as written, so they follow the same shell rules
    // as the argument of runPortcity.
    std::string runArgs(const std::string& extra) const {
        return "run --package " + (m_root / "package").string() + " --data-dir " +
               (m_root / "data").string() + " " + extra;
    }
    void writeScene(const std::string& text) const {
        writeFile(m_root / "package/scenes/first.scene.json", text);
    }

    fs::path m_root;
};

}  // namespace

TEST(CommandLine, UsageErrorsExitWithTwo) {
    const char* bad[] = {
        "",                                  // no subcommand
        "fly",                               // unknown subcommand
        "run --frames 0",                    // not positive
        "run --frames 5 --seconds 1",        // exclusive
        "run --log-level loud",              // not a level
        "run --package /nonexistent/folder", // must exist
        "run --fps 0",                       // neither -1 nor positive
        "run --click StartButton",           // no frame
        "run --click 0:StartButton",         // frames count from 1
        "run --click 5x:StartButton",        // not a number
        // past 64 bits
        "run --click 99999999999999999999:A",
        "run --click 5:",                    // no object
        "run --bogus",
        "run --frame-time 0",                // not positive
        "run --frame-time -0.02",
        "run --frame-time inf",              // not finite
        "run --frame-time nan",
        "run --frame-time 0.02s",            // not a number
        "run --input /nonexistent/input.json",              // does not read
        "run --input " PC_TEST_DATA_DIR "/input_not_json.json",  // does not parse
        "run --input " PC_TEST_DATA_DIR "/input_bad_key.json",   // a bad entry
        "run --frames 9 --input " PC_TEST_DATA_DIR "/input_late.json",  // the drag lifts at 11
    };
    // Each case needs some output as well as the code, so a silent refusal fails too.
    for (const char* args : bad) {
        Outcome r = runPortcity(args);
        EXPECT_EQ(r.exitCode, 2) << args << "\n" << r.output;
        EXPECT_FALSE(r.output.empty()) << args;
    }
}

// The named text is not always something the user typed: "--at-frame 3" alone must be answered
// with the missing partner, "--screenshot". A frame past the run's end, 6 with "--frames 5", is
// refused as a usage error.
TEST(CommandLine, RenderUsageErrorsNameOptionAndValue) {
    // A regular file stands where a screenshot folder should be.
    const std::string fileAsFolder = std::string(PC_PORTCITY_EXE) + "/shot.png";
    struct Case {
        std::string args;
        std::string named;  // option and value the message must hold
    } cases[] = {
        {"run --screen 1920", "--screen"},
        {"run --screen 0x1080", "0x1080"},
        {"run --screen 1920x", "1920x"},
        {"run --screen 1920x1080x3", "1920x1080x3"},
        {"run --screen 1920x99999", "1920x99999"},
        {"run --screen -5x10", "-5x10"},
        {"run --screenshot a.png", "--screenshot"},
        {"run --at-frame 3", "--screenshot"},
        {"run --screenshot a.png --at-frame 0", "'0'"},
        {"run --screenshot a.png --at-frame x", "'x'"},
        {"run --screenshot a.png --at-frame 2 --screenshot b.png", "--screenshot"},
        {"run --frames 5 --screenshot a.png --at-frame 6", "frame 6"},
        {"run --screenshot " + fileAsFolder + " --at-frame 1", fileAsFolder},
    };
    for (const Case& c : cases) {
        Outcome r = runPortcity(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.named), std::string::npos) << c.args << "\n" << r.output;
    }
}

// The list is kept by hand, so a new option is checked only once it is added here; "--input",
// "--frame-time" and "--window" are looked up in the next test.
TEST(CommandLine, HelpListsEveryRunOption) {
    Outcome r = runPortcity("run --help");
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option :
         {"--package", "--data-dir", "--settings", "--frames", "--seconds", "--fps", "--log-level",
          "--screen", "--render", "--screenshot", "--at-frame"}) {
        EXPECT_NE(r.output.find(option), std::string::npos) << option;
    }
}

// Whole messages are compared here, so rewording one in the program means changing it here too.
// For the files in the test data folder the expected text starts at the file name, which keeps it
// independent of where that folder lies.
TEST(CommandLine, InputAndClockErrorsNameTheOptionAndValue) {
    const struct {
        std::string args;
        std::string expected;
    } cases[] = {
        {"run --frame-time nan", "--frame-time: expected a positive finite number of seconds, got 'nan'"},
        {"run --input /nonexistent/input.json",
         "--input /nonexistent/input.json: /nonexistent/input.json: cannot be read"},
        {"run --input " PC_TEST_DATA_DIR "/input_bad_key.json",
         "input_bad_key.json: events[0]: \"key\": unknown key \"Spacebar\""},
        {"run --frames 9 --input " PC_TEST_DATA_DIR "/input_late.json",
         "input_late.json: events[1] runs to frame 11, past --frames 9"},
    };
    for (const auto& c : cases) {
        Outcome r = runPortcity(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.args << "\n" << r.output;
    }
    Outcome help = runPortcity("run --help");
    for (const char* option : {"--input", "--frame-time", "--window"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
}

// The child inherits this process's environment, so the video driver has to be set before each
// launch that depends on it, and it is unset afterwards so that later tests do not inherit it.
TEST_F(Package, TheWindowOpensOnlyWhenAskedAndAFailureEndsTheStart) {
    writeScene(R"({"objects": [{"name": "Plain"}]})");
    writeFile(m_root / "input.json",
              R"({"events": [{"frame": 2, "type": "tap", "x": 5, "y": 5}]})");
    const std::string input = " --input " + (m_root / "input.json").string();
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    Outcome shown = runPortcity(runArgs("--frames 4 --frame-time 0.02 --window" + input));
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find("window: 1920x1080 opened"), std::string::npos) << shown.output;
    // The file holds a single tap entry, yet the count expected is 2: one tap is reported as two
    // events.
    EXPECT_NE(shown.output.find("input: 2 events from"), std::string::npos) << shown.output;
    Outcome headless = runPortcity(runArgs("--frames 4"));
    EXPECT_EQ(headless.exitCode, 0) << headless.output;
    // The dummy driver is still set for this run, so the missing window line comes from leaving
    // out "--window" and not from a different environment.
    EXPECT_EQ(headless.output.find("window:"), std::string::npos) << headless.output;
    ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    Outcome failed = runPortcity(runArgs("--frames 4 --window"));
    ::unsetenv("SDL_VIDEODRIVER");
    // The command line itself is valid, so the failure counts as a failed start, 1, and not as a
    // usage error, 2.
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("cannot start: cannot open a window: "), std::string::npos)
        << failed.output;
    EXPECT_EQ(failed.output.find("first scene"), std::string::npos) << "nothing started";
}

TEST_F(Package, MissingFirstSceneFailsWithTheFileNamed) {
    Outcome r = runPortcity(runArgs("--frames 3"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("first.scene.json"), std::string::npos) << r.output;
}

TEST_F(Package, BadSettingsFailWithTheKeyNamed) {
    // With a scene in place, a missing scene cannot be the reason for the failure. The settings
    // written next replace those from SetUp entirely, cipher key included.
    writeScene(R"({"objects": [{"name": "GameManager"}]})");
    writeFile(m_root / "package/settings.json", R"({"edition": "seven"})");
    Outcome r = runPortcity(runArgs("--frames 3"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("edition"), std::string::npos) << r.output;
}

namespace {

// A scene of its own files only: a camera and a triangle of three colours,
// an inline mesh with an inline material.
const char* kTriangleScene = R"({"objects": [
    {"name": "Camera", "tag": "main-camera", "position": [0, 0, -5],
     "components": [{"type": "Camera", "fields": {
         "orthographic": true, "orthographicSize": 1, "backgroundColor": "#203040"}}]},
    {"name": "Triangle", "components": [
        {"type": "MeshFilter", "fields": {"mesh": {
            "positions": [[-1.5, -0.8, 0], [1.5, -0.8, 0], [0, 0.9, 0]],
            "colors": [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
            "triangles": [0, 1, 2]}}},
        {"type": "MeshRenderer", "fields": {"material": {"shader": "Builtin/Color"}}}]}]})";

// Binary mode keeps PNG bytes unchanged. A file that cannot be opened gives an empty string, so
// the failure shows up in the caller's decoding or comparison.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST_F(Package, ScreenshotOfAFixedFrameMatchesItsFingerprint) {
    writeScene(kTriangleScene);
    // Neither "shots" nor "deeper" exists yet, so the run has to create both folders to pass.
    const fs::path shot = m_root / "shots/deeper/frame2.png";
    Outcome r = runPortcity(runArgs("--frames 3 --screen 64x36 --screenshot " + shot.string() +
                                    " --at-frame 2"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("frame2.png of frame 2 written"), std::string::npos) << r.output;
    std::string png = readText(shot);
    pc::content::TextureData image;
    std::string error;
    ASSERT_TRUE(pc::content::decodeTexture(png, image, error)) << error;
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 36);
    const fs::path expected = fs::path(PC_TEST_DATA_DIR) / "screenshot.sha256";
    // The print is taken from the size and the decoded pixels, so a PNG compressed differently but
    // holding the same picture still matches.
    std::string print = pc::render::testing::fingerprint(image.width, image.height, image.rgba);
    std::string want = readText(expected);
    // The update below ends the stored print with a newline, which must not take part in the
    // comparison.
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r'))
        want.pop_back();
    // The variable counts as set whatever its value, even an empty one. A mismatch without it
    // saves the picture but leaves the stored fingerprint alone.
    if (print != want || std::getenv("PC_UPDATE_FIXTURES")) {
        // Keep the new picture beside the fingerprint for a person to look at.
        std::ofstream(fs::path(PC_TEST_DATA_DIR) / "screenshot.png", std::ios::binary) << png;
        if (std::getenv("PC_UPDATE_FIXTURES"))
            std::ofstream(expected) << print << "\n";
    }
    // The wanted print was read before any update, so a run that stores a changed fingerprint
    // still fails here, and the next run compares against the new one.
    EXPECT_EQ(print, want) << "see " << (fs::path(PC_TEST_DATA_DIR) / "screenshot.png");
}

// The length is given in seconds because a shot past a "--frames" limit is refused before the run.
// At 30 frames a second, 0.3 seconds is about 9 frames: enough for frames 1 to 3, far short of
// 100000.
TEST_F(Package, AScreenshotFailingMidRunKeepsTheOthersAndExitsOne) {
    writeScene(kTriangleScene);
    const fs::path shots = m_root / "shots";
    // The second shot's folder is the first shot's file, made only at frame 1.
    Outcome r = runPortcity(runArgs(
        "--seconds 0.3 --fps 30 --screen 32x18 --screenshot " + (shots / "a.png").string() +
        " --at-frame 1 --screenshot " + (shots / "a.png/b.png").string() +
        " --at-frame 2 --screenshot " + (shots / "c.png").string() +
        " --at-frame 3 --screenshot " + (shots / "never.png").string() + " --at-frame 100000"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // As a regular file, a.png cannot also serve as the folder of b.png, which is what makes the
    // second shot fail.
    EXPECT_TRUE(fs::is_regular_file(shots / "a.png"));
    EXPECT_TRUE(fs::is_regular_file(shots / "c.png")) << "a later shot is still taken";
    EXPECT_FALSE(fs::exists(shots / "never.png"));
    EXPECT_NE(r.output.find("b.png of frame 2 not written"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("never.png not written: frame 100000 was never reached"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("stopped after"), std::string::npos) << "the run went on";
}
