#include <CLI/CLI.hpp>

#include "app/runner.hpp"

namespace pc::app_main {
namespace {

// The package folder the build writes, found from the executable's place in
// the build tree, so `build/app/portcity run` works without options.
std::filesystem::path defaultPackageDir(const char* argv0) {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) exe = std::filesystem::absolute(argv0, ec);
    return exe.parent_path().parent_path() / "package";
}

}  // namespace

int runCommandLine(int argc, char** argv) {
    CLI::App cli{"portcity: the host program of the game client's Lua scripts"};
    cli.require_subcommand(1);

    RunOptions options;
    options.packageDir = defaultPackageDir(argc > 0 ? argv[0] : "portcity");
    std::string packageDir;
    std::string dataDir;
    std::string settingsFile;
    uint64_t frames = 0;
    double seconds = 0;
    int fps = -1;
    std::string logLevel = "info";

    CLI::App* run = cli.add_subcommand("run", "Start the first scene and run the frame loop headless");
    run->add_option("--package", packageDir,
                    "Package folder (first scene, settings, packaged bundles); "
                    "default: the build's package/ folder")
        ->check(CLI::ExistingDirectory);
    run->add_option("--data-dir", dataDir,
                    "Persistent data folder (downloads, caches, preferences); "
                    "default: $XDG_DATA_HOME/portcity");
    run->add_option("--settings", settingsFile, "Settings file; default: <package>/settings.json")
        ->check(CLI::ExistingFile);
    CLI::Option* framesOpt = run->add_option("--frames", frames, "Stop after N frames")
                                 ->check(CLI::PositiveNumber);
    CLI::Option* secondsOpt = run->add_option("--seconds", seconds, "Stop after S seconds")
                                  ->check(CLI::PositiveNumber);
    framesOpt->excludes(secondsOpt);
    CLI::Option* fpsOpt = run->add_option(
        "--fps", fps, "Target frame rate; -1 for the platform default (uncapped headless)");
    run->add_option("--log-level", logLevel, "debug, info, warning or error")
        ->check(CLI::IsMember({"debug", "info", "warning", "error"}));

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = cli.exit(e);
        // --help is a successful parse error; everything else is a usage error.
        return code == 0 ? 0 : 2;
    }

    if (!packageDir.empty()) options.packageDir = packageDir;
    if (!dataDir.empty()) options.dataDir = dataDir;
    if (!settingsFile.empty()) options.settingsFile = settingsFile;
    if (*framesOpt) options.frames = frames;
    if (*secondsOpt) options.seconds = seconds;
    if (*fpsOpt) {
        if (fps == 0 || fps < -1) {
            fmt::print(stderr, "--fps: expected -1 or a positive frame rate, got {}\n", fps);
            return 2;
        }
        options.fps = fps;
    }
    app::parseLogLevel(logLevel, options.logLevel);
    return runHeadless(options);
}

}  // namespace pc::app_main
