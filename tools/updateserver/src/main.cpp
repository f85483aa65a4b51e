// portcity-updateserver: serves the demo's content update (build/update) over
// HTTP on loopback, for the demo's patcher script and the tests.
#include <CLI/CLI.hpp>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "runtime/app/log.hpp"
#include "updateserver/update_server.hpp"

namespace {

// The update folder the build prepares, found from the executable's place
// in the build tree (build/tools/updateserver/), so a plain start serves it.
std::filesystem::path defaultRoot(const char* argv0) {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec)
        exe = std::filesystem::absolute(argv0, ec);
    return exe.parent_path().parent_path().parent_path() / "update";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{
        "portcity-updateserver: serves the demo's content update over HTTP on loopback.\n"
        "GET and HEAD of the file list (files.json) and the archive it names; a \"Range\"\n"
        "header gets 206 with Content-Range. Stops cleanly on SIGINT or SIGTERM."};
    pc::updateserver::ServerOptions options;
    options.root = defaultRoot(argc > 0 ? argv[0] : "portcity-updateserver");
    std::string root = options.root.string();
    cli.add_option("--root", root,
                   "the update folder the build prepares (holds serve/ and serve-tamper/)")
        ->capture_default_str();
    cli.add_option("--host", options.host, "loopback address to listen on")
        ->capture_default_str();
    cli.add_option("--port", options.port, "port to listen on; 0 picks a free one")
        ->capture_default_str();
    cli.add_flag("--cut-first-transfer,!--no-cut-first-transfer", options.cutFirstTransfer,
                 "cut the archive's first transfer off halfway, once, so the client resumes "
                 "(on by default)");
    cli.add_flag("--tamper", options.tamper,
                 "serve the variant whose archive carries a script altered after signing");
    std::string logLevel = "info";
    cli.add_option("--log-level", logLevel, "debug, info, warning or error")
        ->check(CLI::IsMember({"debug", "info", "warning", "error"}))
        ->capture_default_str();
    CLI11_PARSE(cli, argc, argv);
    options.root = root;
    pc::app::LogLevel level = pc::app::LogLevel::Info;
    pc::app::parseLogLevel(logLevel, level);
    pc::app::Log::setLevel(level);

    // The signals are taken by sigwait below; the server's thread inherits
    // the mask, so no handler runs in the middle of its work.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    std::string error;
    auto server = pc::updateserver::UpdateServer::start(options, error);
    if (!server) {
        std::fprintf(stderr, "updateserver: error: %s\n", error.c_str());
        return 1;
    }
    std::printf("updateserver: listening %s (serving %s%s)\n", server->url().c_str(),
                server->servedFolder().c_str(), options.tamper ? ", tampered variant" : "");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&quit, &signal);
    server->stop();
    std::printf("updateserver: stopped (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    return 0;
}
