// portcity-devserver: the development game server. Options and the reply
// script format are in kHelpFooter (printed by --help).
#include <CLI/CLI.hpp>

#include <pthread.h>
#include <csignal>
#include <cstdio>

#include "devserver/server.hpp"
#include "runtime/app/log.hpp"
#include "runtime/app/settings.hpp"

namespace {

using namespace pc::devserver;

constexpr const char* kHelpFooter = R"(
Both ports listen on --host (loopback by default); port 0 picks a free one. Once
both listen, one line goes to standard output:
  devserver: listening game=HOST:PORT socket=HOST:PORT
SIGINT or SIGTERM closes every connection and exits with code 0.

Game protocol: request frames have a 20-byte big-endian header (body length,
encrypt flag, compress flag, event, call id, send time), replies a 12-byte one
(body length, encrypt flag, compress flag, event, call id). A request body is
decrypted when flagged and inflated when it is a gzip stream; a reply carries
the call id of its request (pushes carry 0) and its body is gzip(encrypt(body))
when both flags are set. The body key is "bodyCipherKey" of the settings file.

Template socket: frames are a 16-bit little-endian length and the message; a
message starts with its 16-bit little-endian id. A reply is the scripted id
followed by the body as one string (16-bit little-endian count, UTF-8 bytes).

Reply script (JSON; keys starting with "_" are comments):
  {"game":   {"1001": [{"event": 1001, "body": {..} or "text", "compress": false,
                        "encrypt": false, "echo": true}]},
   "pushes": [{"event": 2001, "body": ..., "compress": false, "encrypt": false,
               "afterRequest": 1001}          (once per connection, after the
                                               replies to the first such request)
              or "afterConnectMs": 500 instead],
   "socket": {"3001": [{"id": 3002, "body": ..., "echo": true}]},
   "requests": {"1001": "demo.Request"}}
  "event" defaults to the request's event; "echo" adds the request body to the
  (object) body as "echo": its JSON value if it is JSON, else its text.
  "type": "demo.Reply" on a reply or push sends its JSON body as that message
  of --schema (the protocol-buffer JSON mapping); "requests" logs the bodies
  of those request events decoded as the message type given, as JSON.

Fault modes (--fault for every game connection, --faults for the next ones in
order, then --fault). Each breaking mode acts once, in place of the last frame
of the first batch a connection writes (the replies to one request with the
pushes after them, or one timed set of pushes), then the connection writes
nothing more:
  none             replies as scripted
  close-mid-frame  the frame is cut in half, then the server closes its side:
                   the client reports one status false, nothing left queued
  oversize-length  the frame announces a body over the client's cap
                   ("limits.maxReplyBody"): one status false, nothing queued
  reset            the frames before it go out, then RST: one status false,
                   nothing queued
  gzip-bomb        a small gzip body inflating past the client's cap
                   ("limits.maxInflatedBody"): one status false, nothing queued
  garbage          4 KiB of pseudo-random bytes: the client cuts them into
                   whatever frames they form (delivered), or fails to decode
                   them (one status false)
  slow             every byte is written on its own: replies arrive normally
  silent           requests are read and never answered: the connection stays
                   open with no status change until the client closes it
)";

// Fills `set` as well as blocking it, because main passes the same set to sigwait.
void blockStopSignals(sigset_t& set) {
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked before the server's thread starts, so it inherits the mask and
    // only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{
        "portcity-devserver: the development game server (game protocol and template "
        "socket on loopback, scripted replies, fault modes)"};
    std::string settingsFile = PC_DEVSERVER_DEFAULT_SETTINGS;
    std::string repliesFile = PC_DEVSERVER_DEFAULT_REPLIES;
    std::string schemaFile = PC_DEVSERVER_DEFAULT_SCHEMA;
    std::string host = "127.0.0.1";
    std::uint16_t port = kDefaultGamePort;
    std::uint16_t socketPort = kDefaultSocketPort;
    std::string fault = "none";
    std::string faults;
    std::string logLevel = "info";

    cli.add_option("--settings", settingsFile,
                   "Settings file of the client (its \"bodyCipherKey\" and \"limits\")")
        ->check(CLI::ExistingFile)
        ->capture_default_str();
    cli.add_option("--replies", repliesFile, "Reply script (JSON, see below)")
        ->check(CLI::ExistingFile)
        ->capture_default_str();
    cli.add_option("--schema", schemaFile,
                   "Descriptor set of the message types the reply script names")
        ->capture_default_str();
    cli.add_option("--host", host, "Numeric address to listen on")->capture_default_str();
    cli.add_option("--port", port, "Game protocol port (0: any free port)")->capture_default_str();
    cli.add_option("--socket-port", socketPort, "Template socket port (0: any free port)")
        ->capture_default_str();
    std::vector<std::string> faultNames;
    for (Fault f : allFaults())
        faultNames.emplace_back(faultName(f));
    cli.add_option("--fault", fault, "Fault mode of every game connection")
        ->check(CLI::IsMember(faultNames))
        ->capture_default_str();
    cli.add_option("--faults", faults,
                   "Comma-separated fault modes of the next game connections, in accept order");
    cli.add_option("--log-level", logLevel, "debug, info, warning or error")
        ->check(CLI::IsMember({"debug", "info", "warning", "error"}))
        ->capture_default_str();
    cli.footer(kHelpFooter);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = cli.exit(e);
        return code == 0 ? 0 : 2;
    }

    pc::app::LogLevel level = pc::app::LogLevel::Info;
    pc::app::parseLogLevel(logLevel, level);
    pc::app::Log::setLevel(level);

    ServerOptions options;
    options.host = host;
    options.gamePort = port;
    options.socketPort = socketPort;
    parseFault(fault, options.fault);
    if (!faults.empty()) {
        std::string why;
        if (!parseFaultList(faults, options.faults, why)) {
            std::fprintf(stderr, "portcity-devserver: --faults: %s\n", why.c_str());
            return 2;
        }
    }

    pc::app::Settings settings;
    if (pc::app::SettingsResult r = pc::app::Settings::load(settingsFile, settings); !r) {
        std::fprintf(stderr, "portcity-devserver: error: %s\n", r.error.c_str());
        return 1;
    }
    if (std::string why = applySettings(settings, options); !why.empty()) {
        std::fprintf(stderr, "portcity-devserver: error: %s\n", why.c_str());
        return 1;
    }
    if (ScriptResult r = ReplyScript::load(repliesFile, options.script); !r) {
        std::fprintf(stderr, "portcity-devserver: error: %s\n", r.error.c_str());
        return 1;
    }

    if (options.script.needsSchema()) {
        auto schema = std::make_shared<MessageSchema>();
        if (std::string why = schema->load(schemaFile); !why.empty()) {
            std::fprintf(stderr, "portcity-devserver: error: schema: %s\n", why.c_str());
            return 1;
        }
        options.schema = std::move(schema);
    }

    sigset_t stopSignals;
    blockStopSignals(stopSignals);
    Server::Started started = Server::start(std::move(options));
    if (!started) {
        std::fprintf(stderr, "portcity-devserver: error: %s\n", started.error.c_str());
        return 1;
    }
    std::printf("%s\n", started.server->listeningLine().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    pc::app::Log::info("devserver: {} received, stopping", signal == SIGINT ? "SIGINT" : "SIGTERM");
    started.server->stop();
    return 0;
}
