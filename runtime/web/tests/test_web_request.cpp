/*
 * Sends requests through the web client to a loopback test server and checks the outcome, then
 * exercises the address, Content-Range and limit parsing with no transfer at all. The server's
 * replies come from one routing function, so a test picks the behaviour it wants by the path it
 * asks for. A fixture test builds a request spec, hands it to the client, and compares result,
 * status, body or target file; some also read the server's record to see what was really sent.
 * Tests that do not use the blocking helper must pump the client or wait for the request before
 * they look at the outcome.
 */
#include <gtest/gtest.h>

#include "runtime/app/log.hpp"
#include "runtime/app/settings.hpp"
#include "web_fixtures.hpp"

namespace pc::web {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Its length of 5000 is written out again in the tests below: Content-Length "5000", last index
// 4999, resume point 1000. A different size means changing those literals too.
const std::string kFile = patternBytes(5000);

// Matches the whole target, query included, which is why "/file?x=1" is listed beside "/file". It
// keeps no state, so a second server can run on the same function.
Plan route(const Seen& req) {
    const std::string& t = req.target;
    if (t == "/file" || t == "/file?x=1")
        return serveBytes(req, kFile);
    if (t == "/ignore-range")
        return serveBytes(req, kFile, true);
    if (t == "/wrong-offset") {
        Plan p = serveBytes(req, kFile);
        // Only a partial reply is altered. Asked for bytes=1000-5000, the body still holds the
        // 4000 bytes from index 1000, while the header now claims they start at 0. A request
        // without a range gets the ordinary reply.
        if (p.status == 206)
            p.headers = {{"Content-Range", "bytes 0-4999/5000"}};
        return p;
    }
    // Two headers of one name, so that order and duplicates can be checked. A body of "-" means
    // X-Ask did not arrive.
    if (t == "/echo-header")
        return Plan{200, {{"X-Reply", "r1"}, {"X-Reply", "r2"}}, req.header("X-Ask").value_or("-")};
    // rfind with position 0 is a prefix test. substr(8) skips the eight characters of "/status/",
    // so "/status/404" answers 404; std::stoi throws when no number follows.
    if (t.rfind("/status/", 0) == 0)
        return Plan{std::stoi(t.substr(8)), {}, "status page"};
    if (t == "/redirect-http")
        return Plan{302, {{"Location", "/file"}}, ""};
    if (t == "/redirect-file")
        return Plan{302, {{"Location", "file:///etc/passwd"}}, ""};
    if (t == "/redirect-ftp")
        return Plan{302, {{"Location", "ftp://127.0.0.1/x"}}, ""};
    if (t == "/big")
        return Plan{200, {}, patternBytes(4096)};
    // The trailing false leaves out Content-Length, so the client learns the size only by counting
    // what arrives.
    if (t == "/big-unannounced")
        return Plan{200, {}, patternBytes(4096), false};
    // Sends 1200 of the 5000 bytes and then holds the reply, which gives a test a stable point in
    // the middle of a transfer.
    if (t == "/slow")
        return Plan{200, {}, kFile, true, 1200};
    if (t == "/form")
        return Plan{200, {}, "stored"};
    return Plan{404, {}, "no such thing"};
}

// GoogleTest builds a new fixture for each test, so the server's request record starts empty and
// exact counts of it hold. Members are destroyed in reverse order, so the client is gone before
// the server it talks to.
class Web : public ::testing::Test {
  protected:
    TestServer server{route};
    WebClient client{WebLimits{}, false};
    ScratchDir dir;

    RequestSpec get(const std::string& target) {
        RequestSpec s;
        s.url = server.url(target);
        return s;
    }
};

TEST_F(Web, StatusCodesDecideTheResultAndTheBodyIsKept) {
    // The redirect row expects 200 and the file's bytes: status and body belong to the final
    // reply, not to the 302 on the way.
    struct Case {
        std::string target;
        WebResult result;
        int status;
        std::string body;
    } cases[] = {
        {"/file", WebResult::Success, 200, kFile},
        {"/status/404", WebResult::HttpError, 404, "status page"},
        {"/status/500", WebResult::HttpError, 500, "status page"},
        {"/redirect-http", WebResult::Success, 200, kFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = fetch(client, get(c.target));
        EXPECT_EQ(r->result(), c.result);
        EXPECT_EQ(r->status(), c.status);
        EXPECT_EQ(r->body(), c.body);
        // Checks both directions: a success carries no error text, and a failure must carry some.
        EXPECT_EQ(r->error().empty(), c.result == WebResult::Success);
    }
}

TEST_F(Web, RequestAndReplyHeadersTravelInOrder) {
    RequestSpec s = get("/echo-header");
    s.headers = {{"X-Ask", "hello"}};
    auto r = fetch(client, s);
    ASSERT_EQ(r->result(), WebResult::Success);
    EXPECT_EQ(r->body(), "hello");
    Headers replies;
    // Keeps only the X-Reply lines, so other headers in the reply cannot disturb the comparison of
    // order.
    for (const auto& h : r->replyHeaders())
        if (h.first == "X-Reply")
            replies.push_back(h);
    EXPECT_EQ(replies, (Headers{{"X-Reply", "r1"}, {"X-Reply", "r2"}}));
    // The lookup ignores case and, of two equal names, gives the first.
    EXPECT_EQ(r->replyHeader("x-reply"), "r1");
}

TEST_F(Web, HeadAndRangeAskForNoEncodingSoLengthsAreTheFiles) {
    RequestSpec head = get("/file");
    head.method = Method::Head;
    auto h = fetch(client, head);
    ASSERT_EQ(h->result(), WebResult::Success);
    EXPECT_EQ(h->replyHeader("Content-Length"), "5000");
    EXPECT_TRUE(h->body().empty());

    RequestSpec range = get("/file");
    // The end, 5000, is one past the last index, 4999. The server clamps it and sends 1000-4999,
    // which is 4000 bytes.
    range.range = "bytes=1000-5000";
    auto g = fetch(client, range);
    EXPECT_EQ(g->status(), 206);
    EXPECT_EQ(g->body(), kFile.substr(1000));

    // A plain GET for contrast: it does offer encodings, so the two absences checked below are due
    // to HEAD and Range and not to a client that never sends the header.
    fetch(client, get("/file"));
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "HEAD");
    // Tests that the header is absent; an empty value would still fail here.
    EXPECT_FALSE(seen[0].header("Accept-Encoding"));
    EXPECT_EQ(seen[1].header("Range"), "bytes=1000-5000");
    EXPECT_FALSE(seen[1].header("Accept-Encoding"));
    EXPECT_TRUE(seen[2].header("Accept-Encoding"));
}

TEST_F(Web, FileTargetsAppendOnlyAtTheOffsetTheyAskedFor) {
    // With 1000 bytes on disk, a matching 206 appends the other 4000. A 200 carries the whole
    // file, so it has to replace the old bytes, as appending would give 6000. A mismatched offset
    // or an error status must leave the 1000 bytes as they were, so that a later resume is still
    // possible.
    struct Case {
        std::string target;
        WebResult result;
        std::string after;
    } cases[] = {
        {"/file", WebResult::Success, kFile},
        {"/ignore-range", WebResult::Success, kFile},
        {"/wrong-offset", WebResult::ContentError, kFile.substr(0, 1000)},
        {"/status/500", WebResult::HttpError, kFile.substr(0, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        fs::path file = dir.path() / "dl" / "part.bin";
        // Written anew for each case, because the successful ones leave 5000 bytes behind.
        writeFile(file, kFile.substr(0, 1000));
        RequestSpec s = get(c.target);
        s.file = file;
        s.resumeOffset = 1000;
        s.range = "bytes=1000-5000";
        auto r = fetch(client, s);
        EXPECT_EQ(r->result(), c.result) << r->error();
        EXPECT_EQ(readFile(file), c.after);
        EXPECT_TRUE(r->body().empty());
    }
}

TEST_F(Web, FilesAreCreatedOnlyForGoodRepliesAndNeverGrowPastTheirLimit) {
    fs::path file = dir.path() / "new" / "whole.bin";
    // Goes first, while the file does not exist yet. The test never makes the folder "new" either,
    // so the successful fetch after it also depends on that folder being created along the way.
    RequestSpec missing = get("/status/404");
    missing.file = file;
    EXPECT_EQ(fetch(client, missing)->result(), WebResult::HttpError);
    EXPECT_FALSE(fs::exists(file));

    RequestSpec whole = get("/file");
    whole.file = file;
    EXPECT_EQ(fetch(client, whole)->result(), WebResult::Success);
    EXPECT_EQ(readFile(file), kFile);

    // A server that sends more than the expected total is cut off before a
    // byte beyond the limit is written.
    fs::path capped = dir.path() / "capped.bin";
    RequestSpec over = get("/big-unannounced");
    over.file = capped;
    over.fileLimit = 1000;
    auto r = fetch(client, over);
    EXPECT_EQ(r->result(), WebResult::ContentError);
    // An upper bound and not an exact size, since how much is written before the cut depends on
    // how the bytes arrive. This form of file_size throws when the file is missing.
    EXPECT_LE(fs::file_size(capped), 1000u);
}

TEST_F(Web, BodiesOverTheCapFailWhetherAnnouncedOrNot) {
    // Both replies hold 4096 bytes against a cap of 1000. The first can be refused from its
    // Content-Length, the second only once the count passes the cap.
    for (std::string target : {"/big", "/big-unannounced"}) {
        SCOPED_TRACE(target);
        RequestSpec s = get(target);
        s.maxBody = 1000;
        auto r = fetch(client, s);
        EXPECT_EQ(r->result(), WebResult::ContentError);
        // Tells this failure apart from other content errors, which share the same result value.
        EXPECT_NE(r->error().find("cap"), std::string::npos) << r->error();
        EXPECT_TRUE(r->body().empty());
    }
}

TEST_F(Web, OnlyHttpAddressesAreFetchedOnRedirectsToo) {
    app::LogCapture capture;
    // The first two begin as valid http addresses and turn bad at the redirect; the next two have
    // the wrong scheme from the start; the last has the right scheme but no host. A refused
    // redirect must end as a network error and not as a 302 reply.
    for (std::string url : {server.url("/redirect-file"), server.url("/redirect-ftp"),
                            std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x"),
                            std::string("http:///nohost")}) {
        SCOPED_TRACE(url);
        RequestSpec s;
        s.url = url;
        auto r = fetch(client, s);
        EXPECT_EQ(r->result(), WebResult::NetworkError);
        EXPECT_TRUE(r->body().empty());
    }
}

TEST_F(Web, ProgressAndCancellationMidTransfer) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "completed");
        // A server of its own for each round, so the release in the first round cannot let the
        // second round's reply run through.
        TestServer slow(route);
        auto requestSpec = get("/slow");
        // Replaces the fixture server's address that get() filled in.
        requestSpec.url = slow.url("/slow");
        auto r = client.send(requestSpec);
        // The server is holding at 1200 of 5000 bytes, so the request cannot finish during the
        // checks below, and progress lies near 0.24.
        ASSERT_TRUE(pumpUntil(client, [&] { return r->bytesReceived() >= 1200; }));
        EXPECT_FALSE(r->isDone());
        EXPECT_EQ(r->totalBytes(), 5000u);
        EXPECT_GT(r->progress(), 0.0f);
        EXPECT_LT(r->progress(), 1.0f);
        if (cancel)
            r->cancel();
        else
            slow.release();
        ASSERT_TRUE(pumpUntil(client, [&] { return r->isDone(); }));
        EXPECT_EQ(r->result(), cancel ? WebResult::Cancelled : WebResult::Success);
        // Cancelling drops the 1200 bytes already received; no partial body is left to read.
        EXPECT_EQ(r->body().size(), cancel ? 0u : 5000u);
        // Matters in the cancelled round, where the reply is still held.
        slow.release();
    }
}

TEST_F(Web, FormPartsArriveInOrderAndAreNeverLogged) {
    app::LogCapture capture;
    for (std::string target : {"/form", "/status/500"}) {
        RequestSpec s = get(target);
        s.method = Method::Post;
        // The explicit length of 8 keeps the bytes after the embedded NUL; built from the literal
        // alone, the string would end after 4. This shows that part data is carried by length and
        // not as a C string.
        s.form = {{"imageData", std::string("\x89PNG\0bin", 8), "image.png", "image/png"},
                  {"zeta", "secret-one", "", ""},
                  {"alpha", "secret-two", "", ""}};
        auto r = fetch(client, s);
        EXPECT_EQ(r->status(), target == "/form" ? 200 : 500);
    }
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    const std::string& body = seen[0].body;
    size_t image = body.find("name=\"imageData\"; filename=\"image.png\"");
    size_t zeta = body.find("name=\"zeta\"");
    size_t alpha = body.find("name=\"alpha\"");
    ASSERT_NE(image, std::string::npos);
    // "zeta" is added before "alpha" on purpose: a sender that sorted its parts by name would fail
    // here.
    EXPECT_LT(image, zeta);
    EXPECT_LT(zeta, alpha);
    EXPECT_NE(body.find(std::string("\x89PNG\0bin", 8)), std::string::npos);
    EXPECT_NE(body.find("Content-Type: image/png"), std::string::npos);
    // Both text values contain "secret", so one search covers them. The error reply's body must
    // stay out of the log too, while its address appears in one information line.
    EXPECT_EQ(capture.sink().count("secret"), 0u);
    EXPECT_EQ(capture.sink().count("status page"), 0u);
    EXPECT_EQ(capture.sink().count(app::LogLevel::Info, "/status/500"), 1u);
}

TEST_F(Web, WorkerHooksStreamBytesAndFinishLast) {
    // The hooks run off the test's thread, so the strings they fill are guarded. These locals are
    // captured by reference and must outlive the request, which waitFinished() below ensures.
    std::mutex m;
    std::string streamed;
    std::vector<std::string> calls;
    std::atomic<bool> finished{false};
    RequestSpec s = get("/file?x=1");
    s.onBytes = [&](std::string_view b) {
        std::lock_guard lock(m);
        streamed.append(b);
        return true;
    };
    s.onFinished = [&](WebResult result, int status, const std::string& error) {
        std::lock_guard lock(m);
        calls.push_back(fmt::format("{} {} {}", int(result), status, error));
        finished = true;
    };
    auto r = client.start(s);
    r->waitFinished();
    // Nothing pumps the client here: onFinished must already have run by the time waitFinished()
    // returns.
    EXPECT_TRUE(finished.load());
    std::lock_guard lock(m);
    EXPECT_EQ(streamed, kFile);
    // The error text is empty on success, hence the trailing space. Comparing the whole vector
    // also proves that the hook ran exactly once.
    EXPECT_EQ(calls, std::vector<std::string>{fmt::format("{} 200 ", int(WebResult::Success))});
    EXPECT_EQ(client.pending(), 0u);
}

TEST_F(Web, DoneCallbacksRunOnTheMainThreadAtTheDrain) {
    int calls = 0;
    auto r = client.send(get("/file"), [&](WebRequest& req) {
        ++calls;
        EXPECT_EQ(req.body(), kFile);
    });
    // Even if the transfer is already over, the callback has to wait until this thread drains the
    // client.
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(pumpUntil(client, [&] { return calls > 0; }));
    // One more drain must not deliver the same callback again.
    client.drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(client.pending(), 0u);
}

TEST(WebAddresses, LocalFilesResolveOnlyInsideTheirRoots) {
    ScratchDir dir;
    fs::path pkg = dir.path() / "package";
    fs::path data = dir.path() / "data";
    writeFile(pkg / "img" / "a b.png", "x");
    writeFile(data / "head" / "c.png", "y");
    writeFile(dir.path() / "outside.png", "z");
    // By its spelling the link lies inside a root, but its target does not, so checking the path
    // text alone would let it through.
    fs::create_symlink(dir.path() / "outside.png", data / "link.png");
    std::vector<fs::path> roots{pkg, data};
    const std::string p = pkg.string(), d = data.string();
    // The refused "/head/../../outside.png" names a file that exists, so the refusal comes from
    // leaving the root and not from a missing file. Escapes are decoded (%20 becomes a space), but
    // an encoded NUL or bad hex digits refuse the whole address.
    struct Case {
        std::string url;
        bool ok;
    } cases[] = {
        {"file://" + p + "/img/a%20b.png", true},
        {"file:" + d + "/head/c.png", true},
        {"FILE://localhost" + d + "/head/c.png", true},
        {"file://" + d + "/head/../../outside.png", false},
        {"file://" + d + "/link.png", false},
        {"file://otherhost" + d + "/head/c.png", false},
        {"file://" + d + "/head/c.png%00.txt", false},
        {"file://" + d + "/head/%zz", false},
        {"file:head/c.png", false},
        {"http://127.0.0.1/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(resolveLocalFile(c.url, roots).has_value(), c.ok);
    }
    // With no roots nothing resolves, not even a file that exists.
    EXPECT_FALSE(resolveLocalFile("file://" + d + "/head/c.png", {}));
}

TEST(WebAddresses, NetworkAddressesAndLogForms) {
    EXPECT_TRUE(isNetworkAddress("HTTPS://host/x"));
    EXPECT_TRUE(isNetworkAddress("http://127.0.0.1:80"));
    for (const char* bad : {"ftp://h/x", "http:/h", "http://", "https://h/a b", "file:///x", ""})
        EXPECT_FALSE(isNetworkAddress(bad)) << bad;
    // Query and fragment are both cut, which keeps values such as tokens out of the log.
    EXPECT_EQ(addressForLog("http://h/p?token=1#f"), "http://h/p");
}

TEST(WebAddresses, ContentRangesAreReadWholeOrNotAtAll) {
    struct Case {
        const char* value;
        std::optional<ContentRange> range;  // nothing: refused
    };
    // The last index is inclusive: 0-0/1 is one valid byte, while 0-9/9 is refused because index 9
    // needs a total of at least 10. A total of "*" is accepted as unknown, but a missing range or
    // end is not. The very long number does not fit in 64 bits and must be refused rather than
    // wrapped.
    const Case cases[] = {
        {"bytes 1000-4999/5000", ContentRange{1000, 4999, 5000}},
        {"  Bytes 0-0/1 ", ContentRange{0, 0, 1}},
        {"bytes 10-19/*", ContentRange{10, 19, std::nullopt}},
        {"bytes */5000", std::nullopt},
        {"bytes 1000-/5000", std::nullopt},
        {"bytes 1000-4999", std::nullopt},
        {"bytes 20-10/50", std::nullopt},
        {"bytes 0-9/9", std::nullopt},
        {"bytes 0-9/5x", std::nullopt},
        {"bytes -1-9/50", std::nullopt},
        {"items 0-9/50", std::nullopt},
        {"bytes 0-99999999999999999999/1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::optional<ContentRange> got = parseContentRange(c.value);
        // Has to be an ASSERT: it stops the test before an empty expected range could be
        // dereferenced below.
        ASSERT_EQ(got.has_value(), c.range.has_value());
        if (got) {
            EXPECT_EQ(got->first, c.range->first);
            EXPECT_EQ(got->last, c.range->last);
            EXPECT_EQ(got->total, c.range->total);
        }
    }
}

TEST(WebLimitsTest, SettingsOverrideAndBadValuesFallBack) {
    app::Settings s;
    s.setLimit("webMaxBodyBytes", 1234);
    s.setLimit("webConnectTimeout", -1);
    s.setLimit("webMaxImageDimension", 512);
    WebLimits l = WebLimits::fromSettings(s);
    EXPECT_EQ(l.maxBodyBytes, 1234u);
    // Compared with a default-built WebLimits and not a literal, so the defaults can change
    // without touching this test. The negative timeout falls back to its default, just as the file
    // limit that was never set keeps its own.
    EXPECT_EQ(l.connectTimeoutSeconds, WebLimits{}.connectTimeoutSeconds);
    EXPECT_EQ(l.maxImageDimension, 512);
    EXPECT_EQ(l.maxFileBytes, WebLimits{}.maxFileBytes);
}

}  // namespace
}  // namespace pc::web
