/*
 * Drives WebRequestDownLoad against a local range-capable server and compares the codes it reports
 * with the bytes left on disk. A normal download asks for the length with HEAD, then requests the
 * part after the local bytes and appends it; frames of the loop move it forward. Code 1 ends a
 * success, while 0 for an error or 2 for a stop is followed by a closing 3. The server can cut,
 * pause or replace its content at chosen points, which lets the tests interrupt a transfer and
 * check that resuming, restarting or refusing it leaves no mixed file.
 */
#include "resources/web_request_download.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "range_server.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "runtime/web/web_request.hpp"
#include "temp_dir.hpp"

namespace pc::resources {
namespace {

namespace fs = std::filesystem;
using app::LogLevel;
using testing::RangeServer;
using testing::SeenRequest;
using testing::readFile;

// Builds letters whose pattern exposes misplaced data. The i / 13 term keeps it from repeating
// every 26 bytes: position 0 gives 'a' and position 26 gives (182 + 2) % 26 = 2, so 'c'. A salt
// between 1 and 25 changes the letter at every position.
std::string fileBytes(size_t n, char salt = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 13 + static_cast<size_t>(salt)) % 26);
    return s;
}

// Most tests leave 1000 of these 5000 bytes on disk, a fifth of the file, before they resume or
// fail.
const std::string kContent = fileBytes(5000);

/// Whether this process holds `file` open (the download's writer included).
bool isOpen(const fs::path& file) {
    std::error_code ec;
    // The links in /proc/self/fd show resolved paths, so the target is resolved as well. The weak
    // form also accepts a file that doesn't exist yet.
    const fs::path target = fs::weakly_canonical(file, ec);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        // A descriptor can close between the listing and the read, as the iterator's own does at
        // the end; such an entry is skipped instead of throwing.
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) == target && !linkError)
            return true;
    }
    return false;
}

/// A scene with a frame loop, a persistent folder, the loopback file server
/// and a web client that every download uses.
class Download : public ::testing::Test {
  protected:
    // The persistent folder must exist before a download resolves paths in it, and the shared web
    // client has to be set before the first request.
    void SetUp() override {
        m_scene = &scene::Scene::resetCurrent();
        Util::setContext({m_dir / "data", m_dir / "pkg", app::Platform::Android, {}});
        fs::create_directories(m_dir / "data");
        m_loop = std::make_unique<loop::FrameLoop>(*m_scene, m_clock);
        m_web = std::make_shared<web::WebClient>();
        WebRequestDownLoad::setWebClient(m_web);
        m_dl = make("updater");
    }
    // The loop goes first so that no routine runs during the rest. The client is held in a static
    // of the component, so it is cleared there as well or it would outlive this fixture.
    void TearDown() override {
        m_loop.reset();
        WebRequestDownLoad::setWebClient(nullptr);
        m_web.reset();
        scene::Scene::resetCurrent();
        Util::clearContext();
    }

    // Returns a pointer into the scene, which owns the component; it is valid until its object is
    // destroyed. Tests may reuse an object name.
    WebRequestDownLoad* make(const std::string& name) {
        return m_scene->createObject(name).addComponent<WebRequestDownLoad>();
    }
    fs::path data(const std::string& rel) const { return m_dir / "data" / rel; }

    /// Starts a download whose codes land in `codes`.
    void start(WebRequestDownLoad* d, const std::string& url, const std::string& path,
               std::vector<int>& codes) {
        // The vector is captured by reference, so it has to outlive the download.
        d->DownLoad(url, path, [&codes](int code) { codes.push_back(code); });
    }
    /// Runs frames until `done` holds; false after ten seconds.
    bool pumpUntil(const std::function<bool()>& done) {
        // A frame runs before the first check, so even a condition that already holds costs one
        // frame. The yield gives the network threads a chance to run between frames.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            m_loop->frame();
            if (done())
                return true;
            std::this_thread::yield();
        }
        return false;
    }
    /// Until a final code (1 or 3) has arrived.
    bool finished(const std::vector<int>& codes) {
        // Codes 0 and 2 are not final, as a 3 follows them. The empty check has to come first
        // because back() on an empty vector is undefined.
        return pumpUntil(
            [&] { return !codes.empty() && (codes.back() == 1 || codes.back() == 3); });
    }

    RangeServer m_server{kContent};
    testing::TempDir m_dir;
    app::LogCapture m_log;
    scene::Scene* m_scene = nullptr;
    loop::ManualClock m_clock;
    std::unique_ptr<loop::FrameLoop> m_loop;
    std::shared_ptr<web::WebClient> m_web;
    WebRequestDownLoad* m_dl = nullptr;
    std::vector<int> m_codes;
};

TEST_F(Download, ResumesWithTheExactRangeAndAppendsTheRest) {
    // A partial file with no version file beside it: the local length alone is enough to resume.
    const fs::path file = m_dir.write("data/update/a.bin", kContent.substr(0, 1000));
    start(m_dl, m_server.url("/file"), file.string(), m_codes);
    EXPECT_TRUE(m_codes.empty()) << "called back inside DownLoad";
    ASSERT_TRUE(finished(m_codes));

    // A success gives the single code 1, with no closing 3 after it.
    EXPECT_EQ(m_codes, std::vector<int>{1});
    EXPECT_EQ(readFile(file), kContent);
    EXPECT_TRUE(m_dl->isDone());
    EXPECT_EQ(m_dl->progress(), 1.0f);
    EXPECT_EQ(m_dl->GetfileLength(), "5000");
    EXPECT_EQ(m_log->count(LogLevel::Warning, "isDone"), 1u);
    EXPECT_FALSE(isOpen(file));

    const auto seen = m_server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_EQ(seen[1].method, "GET");
    // The first missing byte is 1000, the local length. The end is the total, 5000, one more than
    // the last byte position; a range end past the content is cut to what exists.
    EXPECT_EQ(seen[1].header("Range"), "bytes=1000-5000");
    // Offsets and lengths must be the file's own bytes, never an encoding's.
    EXPECT_FALSE(seen[0].header("Accept-Encoding"));
    EXPECT_FALSE(seen[1].header("Accept-Encoding"));
}

TEST_F(Download, NewFilesGetTheirFoldersAndTheWholeBody) {
    // Absolute paths built from the persistent folder and paths relative to it.
    for (const std::string& path : {data("new/deep/b.bin").string(), std::string("rel/c.bin")}) {
        SCOPED_TRACE(path);
        // A new component for each path, so that flags and progress from the first round can't
        // hide a failure in the second.
        WebRequestDownLoad* d = make(path);
        std::vector<int> codes;
        const size_t before = m_server.seen().size();
        start(d, m_server.url("/file"), path, codes);
        ASSERT_TRUE(finished(codes));
        EXPECT_EQ(codes, std::vector<int>{1});
        // Resolves the path as the download is expected to: a relative one is taken from the
        // persistent folder, not from the working directory.
        const fs::path file = fs::path(path).is_absolute() ? fs::path(path) : data(path);
        EXPECT_EQ(readFile(file), kContent);
        const auto seen = m_server.seen();
        // One HEAD and one GET for each download; the count from before is subtracted because the
        // server is shared by both rounds.
        ASSERT_EQ(seen.size(), before + 2);
        // Nothing to resume: the range starts at 0 and ends at the total.
        EXPECT_EQ(seen.back().header("Range"),
                  "bytes=0-" + std::to_string(kContent.size()));
    }
}

TEST_F(Download, AFileAlreadyWholeCompletesAtOnceWithoutARangeRequest) {
    // A local file longer than the server's also counts as whole: 5014 bytes against 5000 are left
    // as they are, and the reported length is the local 5014.
    for (const std::string& local : {kContent, kContent + "trailing bytes"}) {
        SCOPED_TRACE(local.size());
        m_log.sink().clear();
        WebRequestDownLoad* d = make("whole");
        const fs::path file = m_dir.write("data/whole.bin", local);
        std::vector<int> codes;
        const size_t before = m_server.seen().size();
        start(d, m_server.url("/file"), file.string(), codes);
        ASSERT_TRUE(finished(codes));
        EXPECT_EQ(codes, std::vector<int>{1});
        EXPECT_EQ(readFile(file), local);
        EXPECT_EQ(d->progress(), 1.0f);
        EXPECT_EQ(d->GetfileLength(), std::to_string(local.size()));
        EXPECT_EQ(m_log->count(LogLevel::Warning, "isDone"), 1u);
        const auto seen = m_server.seen();
        // The HEAD is the one request sent: with no byte missing there is nothing to ask for.
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().method, "HEAD");
    }
}

TEST_F(Download, BrokenTransfersReportZeroThenThreeAndNeverCorruptTheFile) {
    // The same length as the usual partial file but different in every byte, so appending to it
    // instead of starting over would show in the comparison.
    const std::string stranger = fileBytes(1000, 5);
    struct Case {
        std::string url;
        std::optional<std::string> local;  // the file before, nothing: missing
        std::vector<int> codes;
        std::optional<std::string> after;  // nothing: still missing
    } cases[] = {
        // The server fails the range request: the bytes so far stay.
        {m_server.url("/error"), kContent.substr(0, 1000), {0, 3}, kContent.substr(0, 1000)},
        // A partial reply that does not continue at the local length.
        {m_server.url("/wrong-offset"), kContent.substr(0, 1000), {0, 3}, kContent.substr(0, 1000)},
        // A server that ignores ranges sends the whole file: it starts over.
        {m_server.url("/ignore-range"), stranger, {1}, kContent},
        // No usable length: nothing is opened.
        {m_server.url("/no-length"), std::nullopt, {0, 3}, std::nullopt},
        {m_server.url("/bad-length"), std::nullopt, {0, 3}, std::nullopt},
        {m_server.url("/missing"), std::nullopt, {0, 3}, std::nullopt},
        {"http://127.0.0.1:1/file", std::nullopt, {0, 3}, std::nullopt},
        // The body is longer than the length announced: not a byte past it.
        {m_server.url("/short-head"), std::string(), {0, 3}, std::string()},
        {m_server.url("/short-head"), kContent.substr(0, 1000), {0, 3}, kContent.substr(0, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " local " +
                     (c.local ? std::to_string(c.local->size()) : std::string("missing")));
        m_log.sink().clear();
        const fs::path file = data("broken/x.bin");
        // Each case begins from its own local state. An empty string makes an empty file, which is
        // not the same as no file at all.
        fs::remove(file);
        if (c.local)
            m_dir.write("data/broken/x.bin", *c.local);
        WebRequestDownLoad* d = make("broken");
        std::vector<int> codes;
        start(d, c.url, file.string(), codes);
        ASSERT_TRUE(finished(codes));
        EXPECT_EQ(codes, c.codes);
        EXPECT_TRUE(d->isDone());
        if (c.after) {
            EXPECT_EQ(readFile(file), *c.after);
            EXPECT_EQ(d->GetfileLength(), std::to_string(c.after->size()));
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
        // Progress below 1 and no "isDone" warning keep a failure from looking like a finished
        // file, even though the done flag is set in both outcomes.
        if (c.codes.front() == 0) {
            EXPECT_LT(d->progress(), 1.0f);
            EXPECT_GE(m_log->count(LogLevel::Error, "WebRequestDownLoad"), 1u);
            EXPECT_EQ(m_log->count(LogLevel::Warning, "isDone"), 0u);
        }
    }
}

TEST_F(Download, AFileChangedOnTheServerIsDownloadedAgainNeverMixed) {
    const std::string sameLength = fileBytes(kContent.size(), 11);
    const std::string longer = fileBytes(6000, 17);
    // The two moments at which the server's file can change. Before the resume, the new length
    // request already shows the difference; after that request, just the range reply can reveal
    // it.
    enum class When { BetweenCutAndResume, BetweenLengthAndRangeRequest };
    struct Case {
        const char* label;
        const char* target;
        std::string next;
        When when;
    } cases[] = {
        // The resume's length request already shows another version.
        {"same length, ETag", "/file", sameLength, When::BetweenCutAndResume},
        {"other length, ETag", "/file", longer, When::BetweenCutAndResume},
        {"same length, Last-Modified only", "/last-modified", sameLength,
         When::BetweenCutAndResume},
        // Only the range request meets the new version: If-Range gets the
        // whole new file, or a server ignoring it sends a part of another total.
        {"same length, If-Range answered whole", "/file", sameLength,
         When::BetweenLengthAndRangeRequest},
        {"other length, If-Range answered whole", "/file", longer,
         When::BetweenLengthAndRangeRequest},
        {"other length, If-Range ignored", "/no-if-range", longer,
         When::BetweenLengthAndRangeRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A server of its own for each case, because replace() changes the content for good.
        RangeServer server(kContent);
        const fs::path file = data("changed/update.zip");
        // Removes the whole folder, and with it any version file beside the download.
        fs::remove_all(data("changed"));
        // The reply breaks off after 1000 body bytes, which leaves a partial file that came from
        // the old version.
        server.cutAfter(1000);
        std::vector<int> cut;
        start(m_dl, server.url(c.target), file.string(), cut);
        ASSERT_TRUE(finished(cut));
        ASSERT_EQ(cut, (std::vector<int>{0, 3}));
        ASSERT_EQ(readFile(file), kContent.substr(0, 1000));
        server.cutAfter(std::nullopt);

        if (c.when == When::BetweenCutAndResume)
            server.replace(c.next);
        else
            server.afterNextHead([&server, &c] { server.replace(c.next); });
        std::vector<int> resumed;
        start(m_dl, server.url(c.target), file.string(), resumed);
        ASSERT_TRUE(finished(resumed));
        // Starting over happens inside the same download: the caller gets one success and no 0 or
        // 3 for the discarded part.
        EXPECT_EQ(resumed, std::vector<int>{1});
        // Compared inside EXPECT_TRUE so that a failure prints a length and not thousands of
        // letters.
        EXPECT_TRUE(readFile(file) == c.next) << "the file holds " << readFile(file).size()
                                              << " bytes that are not the new version";
        EXPECT_EQ(m_dl->GetfileLength(), std::to_string(c.next.size()));
        EXPECT_FALSE(fs::exists(data("changed/update.zip.resume")))
            << "a whole file keeps no version beside it";
    }
}

// While a file is partial, its version lies beside it in a ".resume" file, and the resume sends
// that version in If-Range. A server then continues only if its file is unchanged. The ETag serves
// as the version on one address and the Last-Modified date on the other.
TEST_F(Download, AResumeNamesTheVersionItContinues) {
    struct Case {
        const char* target;
        std::string validator;
    } cases[] = {
        {"/file", m_server.etag()},
        {"/last-modified", m_server.lastModified()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const fs::path file = data("named.bin");
        fs::remove(file);
        m_server.cutAfter(1000);
        std::vector<int> cut;
        start(m_dl, m_server.url(c.target), file.string(), cut);
        ASSERT_TRUE(finished(cut));
        ASSERT_EQ(cut, (std::vector<int>{0, 3}));
        m_server.cutAfter(std::nullopt);
        // Two lines: the total length announced by the server, then the validator exactly as it
        // was received.
        EXPECT_EQ(readFile(data("named.bin.resume")), "5000\n" + c.validator + "\n");

        std::vector<int> resumed;
        start(m_dl, m_server.url(c.target), file.string(), resumed);
        ASSERT_TRUE(finished(resumed));
        EXPECT_EQ(resumed, std::vector<int>{1});
        EXPECT_EQ(readFile(file), kContent);
        const SeenRequest last = m_server.seen().back();
        EXPECT_EQ(last.header("Range"), "bytes=1000-5000");
        EXPECT_EQ(last.header("If-Range"), c.validator);
    }
}

// Two components must not append to one file at once, as their bytes would interleave. The claim
// is on the resolved path, covers the time of the transfer and belongs to the component, which may
// therefore replace its own download.
TEST_F(Download, ASecondWriterOfTheSamePathIsRefusedAndTheFirstGoesOn) {
    const fs::path file = data("shared/a.bin");
    // The server pauses after 1000 bytes, which keeps the first writer busy for as long as the
    // test needs.
    m_server.hold(1000);
    start(m_dl, m_server.url("/file"), file.string(), m_codes);
    // A length of 1000 shows that the file is open and partly written, so the second attempt
    // really meets an active writer.
    ASSERT_TRUE(pumpUntil([&] { return m_dl->fileLength() == 1000; }));

    // The same file by another spelling of its path, from another object.
    WebRequestDownLoad* second = make("second");
    std::vector<int> secondCodes;
    const size_t requestsBefore = m_server.seen().size();
    start(second, m_server.url("/file"), "shared/../shared/a.bin", secondCodes);
    EXPECT_TRUE(secondCodes.empty()) << "called back inside DownLoad";
    ASSERT_TRUE(finished(secondCodes));
    EXPECT_EQ(secondCodes, (std::vector<int>{0, 3}));
    EXPECT_TRUE(second->isDone());
    // The path is checked before the length request, so a refused download costs no traffic.
    EXPECT_EQ(m_server.seen().size(), requestsBefore) << "the refused one sent nothing";
    EXPECT_EQ(m_log->count(LogLevel::Error, "another download of this process is writing"), 1u);
    EXPECT_TRUE(m_codes.empty());
    EXPECT_TRUE(isOpen(file));

    m_server.release();
    ASSERT_TRUE(finished(m_codes));
    EXPECT_EQ(m_codes, std::vector<int>{1});
    EXPECT_EQ(readFile(file), kContent);

    // Once the first has ended, the path is free again; a component's own
    // new download of its path (from its callback too) is no second writer.
    fs::remove(file);
    std::vector<int> again;
    std::vector<int> restarted;
    // The first call starts a new download from inside the callback of the one that is ending; the
    // size check keeps this to a single restart. The file is whole by then, so the restart finds
    // nothing missing and reports 1.
    second->DownLoad(m_server.url("/file"), file.string(), [&](int code) {
        again.push_back(code);
        if (again.size() == 1)
            start(second, m_server.url("/file"), file.string(), restarted);
    });
    ASSERT_TRUE(finished(restarted));
    EXPECT_EQ(again, std::vector<int>{1});
    EXPECT_EQ(restarted, std::vector<int>{1});
    EXPECT_EQ(readFile(file), kContent);
    // Still the one entry from the refused writer: neither the freed path nor the restart was
    // taken for a conflict.
    EXPECT_EQ(m_log->count(LogLevel::Error, "another download"), 1u);
}

TEST_F(Download, AnEarlierCompleteDownloadDoesNotMakeALaterFailureComplete) {
    start(m_dl, m_server.url("/file"), data("one.bin").string(), m_codes);
    ASSERT_TRUE(finished(m_codes));
    ASSERT_EQ(m_dl->progress(), 1.0f);
    // DownLoad keeps progress as it was; a second file stopped before its
    // first byte must still not be called complete.
    m_dl->setIsStop(true);
    std::vector<int> codes;
    // Another path on the same component, so its progress still reads 1 from the first file when
    // this download begins.
    start(m_dl, m_server.url("/file"), data("two.bin").string(), codes);
    ASSERT_TRUE(finished(codes));
    EXPECT_EQ(codes, (std::vector<int>{2, 3}));
    // Progress is set again from the new file, which holds none of its bytes.
    EXPECT_EQ(m_dl->progress(), 0.0f);
    EXPECT_EQ(m_dl->GetfileLength(), "0");
}

TEST_F(Download, StopMidTransferGivesTwoThenThreeAndALaterDownLoadResumes) {
    const fs::path file = data("stop.bin");
    // Holding the reply at 1000 bytes fixes the moment of the stop; without it the transfer could
    // finish first.
    m_server.hold(1000);
    start(m_dl, m_server.url("/file"), file.string(), m_codes);
    ASSERT_TRUE(pumpUntil([&] { return m_dl->fileLength() == 1000; }));
    // 1000 of 5000 bytes gives 0.2.
    EXPECT_EQ(m_dl->progress(), 0.2f);
    EXPECT_FALSE(m_dl->isDone());

    m_dl->setIsStop(true);
    ASSERT_TRUE(finished(m_codes));
    EXPECT_EQ(m_codes, (std::vector<int>{2, 3}));
    EXPECT_TRUE(m_dl->isDone());
    // A stop keeps the bytes received so far and closes the file, which is what makes a later
    // resume possible.
    EXPECT_EQ(readFile(file), kContent.substr(0, 1000));
    EXPECT_FALSE(isOpen(file));

    // The flag stays set: the next download stops at its first poll, after
    // the length request. The worker may have appended what the server sent
    // before that poll, so the kept length is read from the file.
    std::vector<int> again;
    start(m_dl, m_server.url("/file"), file.string(), again);
    ASSERT_TRUE(finished(again));
    EXPECT_EQ(again, (std::vector<int>{2, 3}));
    const size_t kept = readFile(file).size();
    // The lower bound shows that the second stop lost nothing, and the upper one that the file is
    // still partial, so the resume below has something to fetch.
    ASSERT_GE(kept, 1000u);
    ASSERT_LT(kept, kContent.size());
    EXPECT_EQ(readFile(file), kContent.substr(0, kept));

    // The pause is lifted before the flag is cleared and the download started, otherwise the
    // resumed reply would be held as well.
    m_server.hold(std::nullopt);
    m_dl->setIsStop(false);
    std::vector<int> resumed;
    start(m_dl, m_server.url("/file"), file.string(), resumed);
    ASSERT_TRUE(finished(resumed));
    EXPECT_EQ(resumed, std::vector<int>{1});
    EXPECT_EQ(readFile(file), kContent);
    // The range starts at the length found on disk and not at a fixed 1000, since the second
    // attempt may have added bytes.
    EXPECT_EQ(m_server.seen().back().header("Range"), "bytes=" + std::to_string(kept) + "-5000");
}

// One component runs one download at a time. Starting another drops the earlier transfer without a
// code and closes its file, but keeps the bytes already written.
TEST_F(Download, ANewDownLoadReplacesTheRunningOne) {
    const fs::path first = data("first.bin");
    const fs::path second = data("second.bin");
    m_server.hold(1000);
    start(m_dl, m_server.url("/file"), first.string(), m_codes);
    ASSERT_TRUE(pumpUntil([&] { return m_dl->fileLength() == 1000; }));
    // Without this, finding the file closed later would prove nothing about the replacement.
    ASSERT_TRUE(isOpen(first));

    m_server.hold(std::nullopt);  // the first body stays paused, new ones run through
    std::vector<int> codes2;
    start(m_dl, m_server.url("/file"), second.string(), codes2);
    // The earlier transfer is gone before DownLoad returns.
    EXPECT_FALSE(isOpen(first));
    ASSERT_TRUE(finished(codes2));
    EXPECT_EQ(codes2, std::vector<int>{1});
    EXPECT_TRUE(m_codes.empty()) << "the replaced download called back";
    EXPECT_EQ(readFile(first), kContent.substr(0, 1000));
    EXPECT_EQ(readFile(second), kContent);
}

TEST_F(Download, ADownLoadStartedFromTheCallbackReplacesTheFinishingOne) {
    // A file that is already whole completes without a transfer, so its callback comes from a
    // routine that is just finishing.
    const fs::path whole = m_dir.write("data/whole.bin", kContent);
    const fs::path next = data("next.bin");
    std::vector<int> codes2;
    // Restarts the same component while its old routine is still inside the callback. When control
    // returns to that routine, the component's state already belongs to the new download.
    m_dl->DownLoad(m_server.url("/file"), whole.string(), [&](int code) {
        m_codes.push_back(code);
        start(m_dl, m_server.url("/file"), next.string(), codes2);
    });
    // Returns in the very frame in which the first callback ran, while the second download is
    // still under way.
    ASSERT_TRUE(pumpUntil([&] { return !m_codes.empty(); }));
    // The replaced routine sets nothing once its callback has returned.
    EXPECT_FALSE(m_dl->isDone());
    ASSERT_TRUE(finished(codes2));
    EXPECT_EQ(m_codes, std::vector<int>{1});
    EXPECT_EQ(codes2, std::vector<int>{1});
    EXPECT_TRUE(m_dl->isDone());
    EXPECT_EQ(readFile(next), kContent);
}

TEST_F(Download, TheTransferEndsWithItsObject) {
    for (bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destroyed" : "deactivated");
        const fs::path file = data(destroy ? "destroyed.bin" : "deactivated.bin");
        WebRequestDownLoad* d = make("carrier");
        // Taken before the transfer starts, so that the object can be destroyed or deactivated
        // without going through the component.
        scene::SceneObject& carrier = d->sceneObject();
        m_server.hold(1000);
        std::vector<int> codes;
        start(d, m_server.url("/file"), file.string(), codes);
        ASSERT_TRUE(pumpUntil([&] { return d->fileLength() == 1000; }));
        ASSERT_TRUE(isOpen(file));
        if (destroy)
            m_scene->destroy(carrier);
        else
            carrier.setActive(false);
        // A single frame is enough for the transfer to let go of the file, whether the object was
        // destroyed or just deactivated.
        m_loop->frame();
        EXPECT_FALSE(isOpen(file));
        // The held reply has not been released yet, so the request leaves the client because it
        // was given up and not because it ended.
        ASSERT_TRUE(pumpUntil([&] { return m_web->pending() == 0; }));
        EXPECT_TRUE(codes.empty());
        EXPECT_EQ(readFile(file), kContent.substr(0, 1000));
        // Lets go of the paused reply before the next round sets a new hold on the same server.
        m_server.release();
    }
}

TEST_F(Download, PathsOutsideThePersistentFolderAreRefused) {
    fs::create_directories(m_dir / "elsewhere");
    // A link inside the persistent folder that leads out of it. Comparing path text would accept
    // link/x.bin, so the check has to resolve links.
    fs::create_symlink(m_dir / "elsewhere", data("link"));
    const std::string outside = (m_dir / "outside.bin").string();
    // Covers a relative climb, an absolute path outside, a climb hidden in an inner folder, the
    // link, the persistent folder itself and an empty path.
    for (const std::string& path :
         {std::string("../outside.bin"), outside, data("a/../../outside.bin").string(),
          std::string("link/x.bin"), data("").string(), std::string()}) {
        SCOPED_TRACE(path);
        m_log.sink().clear();
        WebRequestDownLoad* d = make("outside");
        std::vector<int> codes;
        start(d, m_server.url("/file"), path, codes);
        EXPECT_TRUE(codes.empty()) << "called back inside DownLoad";
        // The refusal arrives through the frame loop like other failures, so a caller doesn't have
        // to expect a callback during DownLoad.
        ASSERT_TRUE(finished(codes));
        EXPECT_EQ(codes, (std::vector<int>{0, 3}));
        EXPECT_TRUE(d->isDone());
        EXPECT_GE(m_log->count(LogLevel::Error, "WebRequestDownLoad"), 1u);
    }
    // Checked once after the loop: none of the six paths led to a request.
    EXPECT_TRUE(m_server.seen().empty());
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere" / "x.bin"));
}

TEST_F(Download, FileErrorsAreReportedInsteadOfLeftWaiting) {
    // Two paths inside the persistent folder that can't be opened as files: one is a folder, the
    // other has a plain file where a parent folder is needed.
    fs::create_directories(data("a-folder"));
    m_dir.write("data/plain.txt", "x");
    for (const std::string& path : {data("a-folder").string(), data("plain.txt/x.bin").string()}) {
        SCOPED_TRACE(path);
        m_log.sink().clear();
        WebRequestDownLoad* d = make("file-error");
        std::vector<int> codes;
        start(d, m_server.url("/file"), path, codes);
        ASSERT_TRUE(finished(codes));
        EXPECT_EQ(codes, (std::vector<int>{0, 3}));
        EXPECT_TRUE(d->isDone());
        EXPECT_GE(m_log->count(LogLevel::Error, "WebRequestDownLoad"), 1u);
    }
    // The plain file standing in the way is neither replaced nor changed.
    EXPECT_EQ(readFile(data("plain.txt")), "x");
}

TEST_F(Download, AFullDiskFailsTheTransferAndKeepsWhatWasWritten) {
    // A file-size limit makes writes past it fail the way a full disk does.
    struct Limit {
        // The earlier limit and signal action, kept so that the destructor can put them back even
        // when an ASSERT leaves the test early.
        rlimit saved{};
        struct sigaction oldAction {};
        explicit Limit(rlim_t bytes) {
            struct sigaction ignore {};
            // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it
            // lets the write fail with an error that the download can report.
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ignore, &oldAction);
            ::getrlimit(RLIMIT_FSIZE, &saved);
            rlimit capped = saved;
            // Just the soft limit is lowered. The hard limit stays, so an unprivileged process can
            // raise the soft one again afterwards.
            capped.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &capped);
        }
        // The limit is lifted before the signal gets its old action back, so no write can meet the
        // limit with the default action in force.
        ~Limit() {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::sigaction(SIGXFSZ, &oldAction, nullptr);
        }
    };
    const fs::path file = m_dir.write("data/full.bin", kContent.substr(0, 1000));
    {
        // The limit holds for the whole process, so the block ends it as soon as the transfer is
        // over. With 1000 bytes present, 2000 more fit before a write fails.
        Limit limit(3000);
        start(m_dl, m_server.url("/file"), file.string(), m_codes);
        ASSERT_TRUE(finished(m_codes));
    }
    EXPECT_EQ(m_codes, (std::vector<int>{0, 3}));
    // The bytes up to the limit are the right ones and stay, so a later download could go on from
    // 3000.
    EXPECT_EQ(readFile(file), kContent.substr(0, 3000));
    EXPECT_EQ(m_dl->GetfileLength(), "3000");
    EXPECT_GE(m_log->count(LogLevel::Error, "WebRequestDownLoad"), 1u);
}

TEST_F(Download, EveryPathEndsWithADoneFlagEvenWhenTheCallbackThrowsOrCannotRun) {
    // A failing callback is logged; the download still reports its end.
    std::vector<int> codes;
    m_dl->DownLoad(m_server.url("/error"), data("throws.bin").string(), [&](int code) {
        codes.push_back(code);
        // Thrown on each call. The exception from code 0 must not stop the closing 3 from being
        // sent, hence two log entries.
        throw std::runtime_error("script failed");
    });
    ASSERT_TRUE(finished(codes));
    EXPECT_EQ(codes, (std::vector<int>{0, 3}));
    EXPECT_TRUE(m_dl->isDone());
    EXPECT_EQ(m_log->count(LogLevel::Error, "script failed"), 2u);

    // On an inactive object no routine can run: the end is reported at once.
    WebRequestDownLoad* idle = make("idle");
    idle->sceneObject().setActive(false);
    std::vector<int> idleCodes;
    start(idle, m_server.url("/file"), data("idle.bin").string(), idleCodes);
    // Unlike the other failures, this one arrives inside DownLoad: without a running routine there
    // is no later frame that could deliver it.
    EXPECT_EQ(idleCodes, (std::vector<int>{0, 3}));
    EXPECT_TRUE(idle->isDone());
}

}  // namespace
}  // namespace pc::resources
