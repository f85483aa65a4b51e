/*
 * Turns the command line into a RunOptions and passes it to runHeadless(), whose result becomes
 * the exit code. CLI11 fills plain local variables and makes the simple checks; after the parse
 * the values are copied over, with checks by hand for compound texts such as WxH and FRAME:OBJECT.
 * A bad value prints a message and returns 2 before the run begins. The frame limit has to be
 * copied first, because the screenshots and the input events are checked against it.
 */
#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "app/runner.hpp"
#include "runtime/app/settings.hpp"
#include "runtime/input/event_reader.hpp"

namespace pc::app_main {
namespace {

// The package folder the build writes, found from the executable's place in
// the build tree, so `build/app/portcity run` works without options.
std::filesystem::path defaultPackageDir(const char* argv0) {
    std::error_code ec;
    // Resolving the link gives the real binary, whatever the working directory or a symlink to it;
    // argv0 is the fallback when /proc cannot be read.
    std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec)
        exe = std::filesystem::absolute(argv0, ec);
    // Drops the file name and one folder: /x/build/app/portcity gives /x/build/package.
    return exe.parent_path().parent_path() / "package";
}

// "WxH" with whole numbers from 1 to the largest screen side.
bool parseScreenSize(const std::string& text, std::pair<int, int>& out) {
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    int sides[2] = {0, 0};
    // Begin and end of each number inside `text`: "1280x720" gives "1280" and "720". A second 'x'
    // stays in the second range and fails the parse there.
    const char* parts[2][2] = {{text.data(), text.data() + x},
                               {text.data() + x + 1, text.data() + text.size()}};
    for (int i = 0; i < 2; ++i) {
        const auto [stop, ec] = std::from_chars(parts[i][0], parts[i][1], sides[i]);
        // The number must fill its whole range, so "12ax7" and "x720" fail. from_chars accepts a
        // minus sign for an int, which the lower bound then refuses.
        if (ec != std::errc() || stop != parts[i][1] || parts[i][0] == parts[i][1] ||
            sides[i] < 1 || sides[i] > app::Settings::kMaxScreenSide) {
            return false;
        }
    }
    // Written only after both sides passed, so a refused text leaves the caller's pair as it was.
    out = {sides[0], sides[1]};
    return true;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
    CLI::App cli{"portcity: the host program of the game client's Lua scripts"};
    cli.require_subcommand(1);

    RunOptions options;
    options.packageDir = defaultPackageDir(argc > 0 ? argv[0] : "portcity");
    // CLI11 keeps references to these locals and writes them during parse(), so they must stay in
    // scope until then.
    std::string packageDir;
    std::string dataDir;
    std::string settingsFile;
    uint64_t frames = 0;
    double seconds = 0;
    int fps = -1;
    std::string logLevel = "info";

    CLI::App* run =
        cli.add_subcommand("run", "Start the first scene and run the frame loop headless");
    run->add_option("--package", packageDir,
                    "Package folder (first scene, settings, packaged bundles); "
                    "default: the build's package/ folder")
        ->check(CLI::ExistingDirectory);
    run->add_option("--data-dir", dataDir,
                    "Persistent data folder (downloads, caches, preferences); "
                    "default: $XDG_DATA_HOME/portcity");
    run->add_option("--settings", settingsFile, "Settings file; default: <package>/settings.json")
        ->check(CLI::ExistingFile);
    CLI::Option* framesOpt =
        run->add_option("--frames", frames, "Stop after N frames")->check(CLI::PositiveNumber);
    CLI::Option* secondsOpt =
        run->add_option("--seconds", seconds, "Stop after S seconds")->check(CLI::PositiveNumber);
    // Giving both is a usage error; runHeadless() looks at the frames first and would otherwise
    // ignore the seconds.
    framesOpt->excludes(secondsOpt);
    CLI::Option* fpsOpt = run->add_option(
        "--fps", fps, "Target frame rate; -1 for the platform default (uncapped headless)");
    run->add_option("--log-level", logLevel, "debug, info, warning or error")
        ->check(CLI::IsMember({"debug", "info", "warning", "error"}));

    uint64_t focusCycleAt = 0;
    // Frames count from 1 here: the runner raises its counter before comparing, so 0 could never
    // match.
    CLI::Option* focusOpt = run->add_option("--focus-cycle-at", focusCycleAt,
                                            "At frame N the application loses focus and regains it")
                                ->check(CLI::PositiveNumber);
    std::vector<std::string> clicks;
    run->add_option("--click", clicks,
                    "FRAME:OBJECT - at that frame click the Button of the active object "
                    "(repeatable)");

    std::string screen;
    CLI::Option* screenOpt =
        run->add_option("--screen", screen, "WxH - the screen size in pixels; default: settings");
    bool render = false;
    run->add_flag("--render", render, "Draw the cameras every frame (headless: only for screenshots)");
    // The two repeatable options fill separate lists that are paired by position: the second
    // --screenshot belongs to the second --at-frame.
    std::vector<std::string> screenshotFiles;
    run->add_option("--screenshot", screenshotFiles,
                    "FILE - write the screen as PNG after the render of the frame given by the "
                    "matching --at-frame (repeatable, in pairs)");
    std::vector<std::string> screenshotFrames;
    run->add_option("--at-frame", screenshotFrames,
                    "N - the frame of the matching --screenshot, from 1");
    std::string inputFile;
    CLI::Option* inputOpt = run->add_option("--input", inputFile,
                                            "FILE - timed touches, taps, drags and keys: "
                                            "{\"events\": [{\"frame\": N, \"type\": ...}]}");
    // Taken as text so that the whole of it can be checked after the parse.
    std::string frameTime;
    CLI::Option* frameTimeOpt = run->add_option(
        "--frame-time", frameTime,
        "S - the clock moves exactly S seconds per frame (0.02: one fixed step a frame); "
        "--fps and the window still pace in real time");
    bool window = false;
    run->add_flag("--window", window,
                  "Show the screen in a desktop window (60 fps unless --fps): the left button "
                  "and fingers touch, the wheel pinches, keys are keys");

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Prints the help or the error. The library's own error codes are folded into 2, the one
        // code for bad options.
        int code = cli.exit(e);
        // --help is a successful parse error; everything else is a usage error.
        return code == 0 ? 0 : 2;
    }

    if (!packageDir.empty())
        options.packageDir = packageDir;
    if (!dataDir.empty())
        options.dataDir = dataDir;
    if (!settingsFile.empty())
        options.settingsFile = settingsFile;
    // An Option is true when it was given on the command line. Testing that, not the value, leaves
    // the optional empty otherwise, and the runner then picks its own default.
    if (*framesOpt)
        options.frames = frames;
    if (*secondsOpt)
        options.seconds = seconds;
    if (*fpsOpt) {
        // -1 passes and is stored as a given value, so with --window it replaces the window's 60
        // fps instead of falling back to it.
        if (fps == 0 || fps < -1) {
            fmt::print(stderr, "--fps: expected -1 or a positive frame rate, got {}\n", fps);
            return 2;
        }
        options.fps = fps;
    }
    if (*focusOpt)
        options.focusCycleAt = focusCycleAt;
    for (const std::string& c : clicks) {
        // Only the first colon splits, so an object name may hold more of them: "12:Menu:Play"
        // clicks "Menu:Play" at frame 12.
        const size_t colon = c.find(':');
        uint64_t frame = 0;
        // from_chars takes digits only (no sign, no blanks) and refuses overflow.
        const char* end = c.data() + (colon == std::string::npos ? c.size() : colon);
        const auto [stop, ec] = std::from_chars(c.data(), end, frame);
        // Refuses a text without a colon, an empty object ("12:"), an empty or partly numeric
        // frame (":Ok", "12a:Ok") and frame 0.
        if (colon == std::string::npos || colon + 1 == c.size() || ec != std::errc() ||
            stop != end || frame == 0) {
            fmt::print(stderr, "--click: expected FRAME:OBJECT with FRAME >= 1, got '{}'\n", c);
            return 2;
        }
        options.clicks.push_back({frame, c.substr(colon + 1)});
    }
    if (*screenOpt) {
        std::pair<int, int> size;
        if (!parseScreenSize(screen, size)) {
            fmt::print(stderr, "--screen: expected WxH with sides from 1 to {}, got '{}'\n",
                       app::Settings::kMaxScreenSide, screen);
            return 2;
        }
        options.screen = size;
    }
    options.render = render;
    // Must come before the loop below, which reads both lists with one index.
    if (screenshotFiles.size() != screenshotFrames.size()) {
        fmt::print(stderr,
                   "--screenshot: each needs its --at-frame, got {} files and {} frames\n",
                   screenshotFiles.size(), screenshotFrames.size());
        return 2;
    }
    for (size_t i = 0; i < screenshotFiles.size(); ++i) {
        const std::string& f = screenshotFrames[i];
        uint64_t frame = 0;
        const auto [stop, ec] = std::from_chars(f.data(), f.data() + f.size(), frame);
        if (f.empty() || ec != std::errc() || stop != f.data() + f.size() || frame == 0) {
            fmt::print(stderr, "--at-frame: expected a frame of 1 or more, got '{}'\n", f);
            return 2;
        }
        options.screenshots.push_back({screenshotFiles[i], frame});
    }
    // Needs `frames` and `screenshots` filled in already: with --frames 100 a screenshot at frame
    // 120 is refused here, not after the run.
    if (std::string error = checkRenderOptions(options); !error.empty()) {
        fmt::print(stderr, "{}\n", error);
        return 2;
    }
    if (*frameTimeOpt) {
        char* end = nullptr;
        const double s = std::strtod(frameTime.c_str(), &end);
        // strtod stops at the first character it cannot use, so "0.02s" is caught by `end`. It
        // also accepts "inf" and "nan" and turns "1e999" into infinity; isfinite() refuses those.
        if (frameTime.empty() || end != frameTime.c_str() + frameTime.size() || !std::isfinite(s) ||
            s <= 0) {
            fmt::print(stderr,
                       "--frame-time: expected a positive finite number of seconds, got '{}'\n",
                       frameTime);
            return 2;
        }
        options.frameTime = s;
    }
    if (*inputOpt) {
        // Read before the start, so a bad event file is a usage error and not a failure in the
        // middle of a run.
        input::EventList list = input::readEventFile(inputFile);
        if (!list) {
            fmt::print(stderr, "--input {}: {}\n", inputFile, list.error);
            return 2;
        }
        // Only --frames gives a limit known in advance; with --seconds or an open run nothing is
        // compared. An entry that ends exactly on the last frame is accepted: with --frames 50, 50
        // passes and 51 does not.
        for (size_t i = 0; options.frames && i < list.entryEnds.size(); ++i) {
            if (list.entryEnds[i] > *options.frames) {
                fmt::print(stderr, "--input {}: events[{}] runs to frame {}, past --frames {}\n",
                           inputFile, i, list.entryEnds[i], *options.frames);
                return 2;
            }
        }
        options.inputFile = inputFile;
        options.inputEvents = std::move(list.events);
    }
    options.window = window;
    // By now the text is one of the names --log-level admits, or the default, so there is no error
    // path here.
    app::parseLogLevel(logLevel, options.logLevel);
    return runHeadless(options);
}

}  // namespace pc::app_main
