/*
 * Checks the update server through real loopback connections, both inside the test process and as
 * a separate program. A fixture writes a plain and an altered update folder and starts a server on
 * a port the system picks. The tests then send hand-written HTTP requests and compare status,
 * headers and bytes with what was written. One test serves the update folder the build prepared
 * instead, and the last one starts the executable, learns its port from its output and ends it
 * with signals.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "child_process.hpp"
#include "update_bytes.hpp"
#include "updateserver/update_server.hpp"

namespace pc::updateserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pack::test_support::md5;
using pack::test_support::slurp;

struct Reply {
    // Stays 0 when no complete header block arrived, so it matches none of the statuses the tests
    // expect.
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// One raw request on a fresh connection; the reply as far as the server
// sent it before closing (a cut-off body stays short).
Reply fetch(uint16_t port, const std::string& method, const std::string& path,
            const std::string& extraHeaders = "") {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // A server that never answers fails the test instead of hanging it.
    timeval timeout{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                extraHeaders + "\r\n";
    asio::write(socket, asio::buffer(request));
    std::string raw;
    asio::error_code ec;
    char buffer[4096];
    // The reply ends when the server closes the connection, which read_some reports as an error.
    // Content-Length is not consulted here, so a body shorter than announced comes back as it is.
    // Bytes are appended before the error is looked at.
    for (;;) {
        const size_t n = socket.read_some(asio::buffer(buffer), ec);
        raw.append(buffer, n);
        if (ec)
            break;
    }
    Reply r;
    const size_t end = raw.find("\r\n\r\n");
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void; the check below
    // therefore returns the default Reply itself.
    EXPECT_NE(end, std::string::npos) << raw;
    if (end == std::string::npos)
        return r;
    // The cut leaves out the final line break, so the last header line has no '\r' while the
    // earlier lines still end in one. That is why the '\r' is removed only when present.
    std::istringstream head(raw.substr(0, end));
    std::string line;
    std::getline(head, line);
    // For "HTTP/1.1 206 Partial Content" the number starts after the first space, and stoi stops
    // at the next one, giving 206.
    r.status = std::stoi(line.substr(line.find(' ') + 1));
    while (std::getline(head, line)) {
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        // A header sent twice keeps its last value.
        r.headers[name] = value;
    }
    r.body = raw.substr(end + 4);
    return r;
}

// A server on a free port over the update folder `root`.
std::unique_ptr<UpdateServer> startOn(const fs::path& root, bool cut, bool tamper) {
    std::string error;
    ServerOptions o;
    o.root = root;
    // Port 0 lets the system choose a free port, so tests running side by side do not collide;
    // callers ask port() for the real one.
    o.port = 0;
    o.cutFirstTransfer = cut;
    o.tamper = tamper;
    auto s = UpdateServer::start(o, error);
    // A failed start is recorded here but the null pointer is still returned, so each caller must
    // assert on it before use.
    EXPECT_TRUE(s) << error;
    return s;
}

// An update folder of the build's shape with a 1000-byte archive whose
// bytes say where they are, and a different tampered one.
class UpdateServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        // The process id separates test processes running at once, the counter separates tests
        // within one process.
        root = fs::temp_directory_path() /
               ("pc_updateserver_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::remove_all(root);
        // The letters run a, h, o, v, c and repeat only every 26 bytes, since 7 and 26 share no
        // factor. A range shifted by any other distance therefore compares unequal.
        for (int i = 0; i < 1000; ++i)
            archive += static_cast<char>('a' + (i * 7) % 26);
        // Same length, one byte changed; '!' never occurs in the pattern, so the two archives
        // surely differ.
        tampered = archive;
        tampered[500] = '!';
        writeFolder("serve", archive);
        writeFolder("serve-tamper", tampered);
    }
    void TearDown() override { fs::remove_all(root); }
    void writeFolder(const std::string& name, const std::string& bytes) {
        fs::create_directories(root / name);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a server reads it.
        std::ofstream(root / name / "content-2.zip", std::ios::binary) << bytes;
        nlohmann::json list = {
            {"version", 2},
            {"archive", {{"name", "content-2.zip"}, {"size", bytes.size()}, {"md5", md5(bytes)}}},
            {"files", nlohmann::json::array()}};
        std::ofstream(root / name / "files.json") << list.dump(2);
    }
    std::unique_ptr<UpdateServer> start(bool cut, bool tamper = false) {
        return startOn(root, cut, tamper);
    }

    fs::path root;
    // The exact bytes written to the two folders, kept as the expected values for replies.
    std::string archive, tampered;
};

TEST_F(UpdateServerTest, HeadGivesTheLengthAndRangesGetTheirBytes) {
    auto server = start(false);
    ASSERT_TRUE(server);
    const uint16_t port = server->port();

    Reply head = fetch(port, "HEAD", "/content-2.zip");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], "1000");
    EXPECT_TRUE(head.body.empty());

    struct Case {
        const char* range;
        int status;
        size_t first, last;  // the bytes expected, inclusive
        const char* contentRange;
    } cases[] = {
        {"bytes=100-", 206, 100, 999, "bytes 100-999/1000"},
        // The downloader sends the length itself as the end.
        {"bytes=100-1000", 206, 100, 999, "bytes 100-999/1000"},
        {"bytes=0-0", 206, 0, 0, "bytes 0-0/1000"},
        {"bytes=-10", 206, 990, 999, "bytes 990-999/1000"},
        {"bytes=999-5000", 206, 999, 999, "bytes 999-999/1000"},
        {"bytes=1000-2000", 416, 1, 0, "bytes */1000"},
        // Ranges this server does not take get the whole file.
        {"bytes=5-2", 200, 0, 999, nullptr},
        {"items=0-1", 200, 0, 999, nullptr},
        {"bytes=0-1,5-6", 200, 0, 999, nullptr},
        {nullptr, 200, 0, 999, nullptr},
    };
    for (const Case& c : cases) {
        const std::string label = c.range ? c.range : "(no range)";
        Reply r = fetch(port, "GET", "/content-2.zip",
                        c.range ? std::string("Range: ") + c.range + "\r\n" : "");
        EXPECT_EQ(r.status, c.status) << label;
        // Both ends count, so 100 to 999 is 900 bytes. The 416 case has first 1 and last 0, which
        // selects the empty body.
        const std::string expected =
            c.last >= c.first ? archive.substr(c.first, c.last - c.first + 1) : "";
        EXPECT_EQ(r.body, expected) << label;
        EXPECT_EQ(r.headers["content-length"], std::to_string(expected.size())) << label;
        // Absence is tested with count, because operator[] would add an empty entry and return it.
        if (c.contentRange)
            EXPECT_EQ(r.headers["content-range"], c.contentRange) << label;
        else
            EXPECT_EQ(r.headers.count("content-range"), 0u) << label;
    }

    // The path with ".." names a file that does exist under the root, and fetch sends it
    // unnormalised, so its 404 comes from the path being refused. The POST goes to an existing
    // file, so its 405 depends on the method alone.
    struct Refusal {
        const char* method;
        const char* path;
        int status;
    } refusals[] = {
        {"GET", "/missing.zip", 404},
        {"GET", "/../serve/files.json", 404},
        {"GET", "/.hidden", 404},
        {"GET", "/", 404},
        {"POST", "/content-2.zip", 405},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(fetch(port, r.method, r.path).status, r.status) << r.method << " " << r.path;
}

TEST_F(UpdateServerTest, TheArchivesFirstTransferIsCutOffOnceAndResumes) {
    auto server = start(true);
    ASSERT_TRUE(server);
    const uint16_t port = server->port();

    // The file list is never cut.
    Reply list = fetch(port, "GET", "/files.json");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body, slurp(root / "serve" / "files.json"));

    // The first transfer announces the whole range and stops halfway.
    Reply first = fetch(port, "GET", "/content-2.zip", "Range: bytes=0-1000\r\n");
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.headers["content-length"], "1000");
    // Half of the 1000 announced bytes. The resume below starts at offset 500, so it only makes
    // sense if exactly this many arrived.
    ASSERT_EQ(first.body.size(), 500u);
    EXPECT_EQ(first.body, archive.substr(0, 500));

    // Resuming after the bytes that arrived gets the rest; later transfers
    // are whole.
    Reply rest = fetch(port, "GET", "/content-2.zip", "Range: bytes=500-1000\r\n");
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.headers["content-range"], "bytes 500-999/1000");
    EXPECT_EQ(first.body + rest.body, archive);
    EXPECT_EQ(fetch(port, "GET", "/content-2.zip").body, archive);
}

TEST_F(UpdateServerTest, TheTamperModeServesItsOwnFolder) {
    auto server = start(false, true);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->servedFolder(), root / "serve-tamper");
    const nlohmann::json list = nlohmann::json::parse(fetch(server->port(), "GET", "/files.json").body);
    const std::string body = fetch(server->port(), "GET", "/content-2.zip").body;
    EXPECT_EQ(body, tampered);
    // The list carries the hash of the altered bytes, so comparing hashes does not reveal the
    // change.
    EXPECT_EQ(list["archive"]["md5"], md5(body));
}

TEST(UpdateServerBuild, TheTamperedUpdateListsTheHashesOfItsOwnBytes) {
    // The update the build prepared: only the signature can tell the two apart.
    const fs::path update = fs::path(PC_BINARY_DIR) / "update";
    std::map<bool, std::string> archiveMd5;
    for (bool tamper : {false, true}) {
        auto server = startOn(update, false, tamper);
        ASSERT_TRUE(server);
        const nlohmann::json list =
            nlohmann::json::parse(fetch(server->port(), "GET", "/files.json").body);
        // The name comes from the served list, so this test does not depend on the content version
        // the build produced.
        const std::string name = list["archive"]["name"];
        const Reply archive = fetch(server->port(), "GET", "/" + name);
        EXPECT_EQ(archive.status, 200);
        EXPECT_EQ(list["archive"]["size"], archive.body.size());
        EXPECT_EQ(list["archive"]["md5"], md5(archive.body)) << (tamper ? "tampered" : "plain");
        archiveMd5[tamper] = md5(archive.body);
    }
    // Without this, the loop would also pass if both modes served the same archive.
    EXPECT_NE(archiveMd5[false], archiveMd5[true]);
}

// One options object is reused: each step mends the previous fault before bringing in the next, so
// the order of the steps matters.
TEST_F(UpdateServerTest, StartRefusesWhatItCannotServe) {
    std::string error;
    ServerOptions o;
    o.root = root;
    o.port = 0;
    o.host = "192.0.2.1";
    EXPECT_FALSE(UpdateServer::start(o, error));
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;

    o.host = "127.0.0.1";
    o.root = root / "nowhere";
    EXPECT_FALSE(UpdateServer::start(o, error));
    EXPECT_NE(error.find("files.json"), std::string::npos) << error;

    // Overwrites the fixture's list with one whose archive name leads out of the served folder.
    std::ofstream(root / "serve" / "files.json") << R"({"archive": {"name": "../x.zip"}})";
    o.root = root;
    EXPECT_FALSE(UpdateServer::start(o, error));
    EXPECT_NE(error.find("files.json"), std::string::npos) << error;

    // Puts a valid list back, so that the next start succeeds and the one after it can fail only
    // over the port.
    writeFolder("serve", archive);
    // Must stay alive until the end of the test, as it holds the port the second start asks for.
    auto taken = UpdateServer::start(o, error);
    ASSERT_TRUE(taken) << error;
    o.port = taken->port();
    EXPECT_FALSE(UpdateServer::start(o, error));
    EXPECT_NE(error.find(std::to_string(o.port)), std::string::npos) << error;
}

TEST_F(UpdateServerTest, TheProgramPrintsItsAddressAndStopsOnSignals) {
    for (int signal : {SIGTERM, SIGINT}) {
        test_support::ChildProcess server(
            {PC_UPDATESERVER_EXE, "--root", root.string(), "--port", "0"}, {});
        ASSERT_TRUE(server.started());
        // Waits for the text after the port, not just for the address: a read from the pipe may
        // end in the middle of the number, which would then be parsed too short.
        ASSERT_TRUE(server.readUntil(
            [](const std::string& out) { return out.find("/ (serving") != std::string::npos; },
            30s))
            << server.output();
        const std::string marker = "updateserver: listening http://127.0.0.1:";
        const size_t at = server.output().find(marker);
        ASSERT_NE(at, std::string::npos) << server.output();
        const int port = std::stoi(server.output().substr(at + marker.size()));
        EXPECT_EQ(fetch(static_cast<uint16_t>(port), "HEAD", "/content-2.zip")
                      .headers["content-length"],
                  "1000");
        // stop gives -1 for a child killed by a signal, so 0 shows that the program handled the
        // signal and exited by itself. It also reads the output to its end, which the check for
        // the closing message relies on.
        EXPECT_EQ(server.stop(signal, 30s), 0) << server.output();
        EXPECT_NE(server.output().find("updateserver: stopped"), std::string::npos)
            << server.output();
    }
}

}  // namespace
}  // namespace pc::updateserver
