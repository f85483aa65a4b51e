/*
 * Runs Zipper end to end on small archives and checks what ends up on disk, in the log and in its
 * progress, done and error state. buildZip makes the archives in memory, and entryDataOffset and
 * claimSize patch their bytes for the damaged or misleading ones. ZipperTest gives each test a
 * fresh temporary folder and a current application whose settings carry the zip limits. Most tests
 * write in.zip, call extract, which blocks until the run has ended, and then compare the tree on
 * disk with a set of paths. The tests that need an extraction still in progress use Gate to hold
 * it inside the entry hook.
 */
#include "resources/zipper.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resources/util.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"
#include "runtime/app/settings.hpp"
#include "temp_dir.hpp"

namespace pc::resources {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

// For a File, data is the content; for a Link it is the path the link points to. Since kind
// defaults to File, {"a.txt", "alpha"} is enough to describe a file.
struct Entry {
    enum Kind { File, Folder, Link };
    std::string name;
    std::string data;
    Kind kind = File;
};

Entry folder(std::string name) {
    return {std::move(name), {}, Entry::Folder};
}
Entry link(std::string name, std::string target) {
    return {std::move(name), std::move(target), Entry::Link};
}

/// A zip archive of `entries`, in order, made with libzip in memory.
std::string buildZip(const std::vector<Entry>& entries) {
    zip_error_t ze;
    zip_error_init(&ze);
    // An empty growable buffer is the archive's backing store, so nothing touches the disk until a
    // test writes the returned bytes.
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &ze);
    // zip_close drops the archive's reference to the source. This extra reference keeps the
    // finished bytes readable afterwards, and the zip_source_free at the end gives it back.
    zip_source_keep(target);
    for (const Entry& e : entries) {
        zip_int64_t at = -1;
        if (e.kind == Entry::Folder) {
            at = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The last argument 0 means libzip neither copies nor frees the buffer. It reads the
            // data only in zip_close, so entries must stay alive until then.
            zip_source_t* s = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            at = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_RAW);
        }
        // A negative index means that libzip refused the entry. The name is printed because one
        // archive may hold many entries.
        EXPECT_GE(at, 0) << e.name;
        // A link is an ordinary entry whose Unix mode says otherwise. The mode sits in the upper
        // 16 bits of the external attributes: S_IFLNK | 0777 is 0xA1FF, which gives 0xA1FF0000.
        if (e.kind == Entry::Link) {
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(at), 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777u) << 16);
        }
    }
    // Compression and writing happen here, so the size and bytes of target mean something only
    // after this call.
    EXPECT_EQ(zip_close(za), 0);
    zip_stat_t st;
    zip_source_stat(target, &st);
    zip_source_open(target);
    std::string out(st.size, '\0');
    zip_source_read(target, out.data(), st.size);
    zip_source_close(target);
    zip_source_free(target);
    return out;
}

/// Offset of the data of the entry `name` (after its local header).
size_t entryDataOffset(const std::string& zip, std::string_view name) {
    // Walks the local file headers by their signature. In each, the name length is at offset 26,
    // the extra field length at 28, and the name itself starts at 30.
    for (size_t at = zip.find("PK\3\4"); at != std::string::npos; at = zip.find("PK\3\4", at + 1)) {
        // Reads a little-endian 16-bit number. The casts to unsigned char keep bytes of 0x80 and
        // above from being sign-extended into a wrong length.
        auto u16 = [&](size_t o) {
            return static_cast<size_t>(static_cast<unsigned char>(zip[at + o])) |
                   static_cast<size_t>(static_cast<unsigned char>(zip[at + o + 1])) << 8;
        };
        // The whole stored name is compared, so a mere prefix does not match. For "second.txt"
        // with no extra field the data starts at at + 30 + 10 + 0, which is at + 40.
        const size_t nameLen = u16(26);
        if (zip.compare(at + 30, nameLen, name) == 0)
            return at + 30 + nameLen + u16(28);
    }
    ADD_FAILURE() << "no entry " << name;
    return 0;
}

/// Sets every size an archive's headers claim for uncompressed data to `size`.
void claimSize(std::string& zip, uint32_t size) {
    // Writes size as four little-endian bytes over the old ones, so the archive keeps its length
    // and its offsets stay valid. A size of 100 becomes 64 00 00 00 in hex.
    auto put = [&](size_t at) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = static_cast<char>(size >> (8 * i));
    };
    // The uncompressed size is at offset 22 of a local header and at offset 24 of a central
    // directory record. Both are changed so that they agree; the compressed sizes stay true, so
    // the data can still be located.
    for (size_t at = zip.find("PK\3\4"); at != std::string::npos; at = zip.find("PK\3\4", at + 1))
        put(at + 22);
    for (size_t at = zip.find("PK\1\2"); at != std::string::npos; at = zip.find("PK\1\2", at + 1))
        put(at + 24);
}

/// Every path below `root`, relative, links not followed.
std::set<std::string> listTree(const fs::path& root) {
    // A set makes the comparison independent of directory order. The iterator's constructor throws
    // if root does not exist, so a test that expects an empty tree also requires that the folder
    // was created.
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it)
        out.insert(fs::relative(it->path(), root).generic_string());
    return out;
}

/// The persistent data folder is <tmp>/data; "outside" is beside it.
class ZipperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Util::clearContext();
        fs::create_directories(data());
        setLimits({});
    }
    // The current application is a raw pointer into m_app, so it is cleared before the fixture's
    // members are destroyed.
    void TearDown() override { app::Application::setCurrent(nullptr); }

    /// Makes an application whose settings carry `limits`.
    void setLimits(std::vector<std::pair<std::string, double>> limits) {
        // May be called again in the middle of a test. The assignment to m_app destroys the
        // previous application, so setCurrent has to follow it directly.
        app::Settings settings;
        for (auto& [name, value] : limits)
            settings.setLimit(name, value);
        m_app = std::make_unique<app::Application>(
            app::ApplicationInfo{m_dir / "package", data(), "en", "", "test"}, settings);
        app::Application::setCurrent(m_app.get());
    }

    fs::path data() const { return m_dir / "data"; }
    fs::path archive() const { return data() / "in.zip"; }
    fs::path out() const { return data() / "out"; }

    void writeArchive(const std::string& bytes) { m_dir.write("data/in.zip", bytes); }

    /// Extracts in.zip into out and waits for the pool call to return.
    std::unique_ptr<Zipper> extract(std::string zipFile = "in.zip", std::string outDir = "out") {
        // The done and progress checks apply to failed runs as well, since a run must finish with
        // progress 1 whatever its result. The Zipper is returned so that the caller can look at
        // the error.
        auto z = std::make_unique<Zipper>(std::move(zipFile), std::move(outDir));
        const auto op = z->UnZipFile();
        EXPECT_TRUE(op);
        if (op)
            op->EndInvode();
        EXPECT_TRUE(z->isDone());
        EXPECT_EQ(z->progress(), 1.0f);
        return z;
    }

    // Declared before m_app, so it is destroyed after it and the folder outlives the application
    // that refers to it.
    TempDir m_dir;
    std::unique_ptr<app::Application> m_app;
};

/// Holds the extraction at its first entry until released.
struct Gate {
    // Set from the hook once the first entry has begun; a test waits on it to know that the
    // extraction is really under way.
    std::promise<void> reached;
    std::promise<void> release;
    // Initialised from release, so it must stay declared after it. get_future may be called only
    // once per promise, which is why the future is kept here.
    std::shared_future<void> released = release.get_future().share();
    // Lets later entries pass without waiting. It also prevents a second set_value on reached,
    // which would throw.
    std::once_flag once;

    // The returned function holds a pointer to this Gate, so the Gate must live until the
    // extraction has ended.
    std::function<void(float)> hook() {
        return [this](float) {
            std::call_once(once, [&] {
                reached.set_value();
                released.wait();
            });
        };
    }
};

TEST_F(ZipperTest, ProgressCountsEntriesBegunThenDone) {
    // Four entries, folder included, give steps of 0.25, which a float holds exactly, so the
    // values can be compared with ==.
    writeArchive(buildZip({folder("d/"), {"d/a.txt", "alpha"}, {"d/b.txt", ""}, {"c.txt", "c"}}));
    Zipper z("in.zip", "out");
    EXPECT_EQ(z.progress(), 0.0f);
    EXPECT_FALSE(z.isDone());

    std::vector<float> seen;
    std::vector<float> read;
    std::vector<bool> doneSeen;
    // The hook fills these vectors during the run, and the test reads them only after EndInvode
    // has returned.
    z.setEntryHook([&](float p) {
        seen.push_back(p);
        read.push_back(z.progress());
        doneSeen.push_back(z.isDone());
    });
    const auto op = z.UnZipFile();
    ASSERT_TRUE(op);
    op->EndInvode();
    EXPECT_TRUE(op->IsCompleted());

    EXPECT_EQ(seen, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(read, seen);
    // At the last entry progress is already 1 while isDone is still false, so progress alone does
    // not tell that the files are complete.
    EXPECT_EQ(doneSeen, (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(z.isDone());
    EXPECT_EQ(z.progress(), 1.0f);
    EXPECT_FALSE(z.isError()) << z.error();
    EXPECT_EQ(z.error(), "");
    EXPECT_EQ(readFile(out() / "d/a.txt"), "alpha");
    // An entry without content must still produce a file.
    EXPECT_TRUE(fs::is_regular_file(out() / "d/b.txt"));
    EXPECT_EQ(readFile(out() / "c.txt"), "c");
    EXPECT_FALSE(fs::exists(archive()));
}

// Every failure ends done, with progress 1, the error set and the archive gone.
TEST_F(ZipperTest, FailuresEndDoneWithTheErrorAndTheArchiveDeleted) {
    // prepare sets up the disk for one case, and left lists what the target may still contain
    // after the failure.
    struct Case {
        const char* label;
        std::function<void()> prepare;
        const char* error;
        std::set<std::string> left;
    };
    const std::string good = buildZip({{"first.txt", "one"}, {"sub/x.txt", "x"}});
    // The truncated case loses the directory record at the end of the file, which a reader needs
    // to find the entries, but still begins like a zip. The cases that fail before the first entry
    // expect an empty target.
    const std::vector<Case> cases = {
        {"missing archive", [] {}, "cannot read the archive", {}},
        {"not a zip", [&] { writeArchive("plain text, not an archive"); }, "Not a zip archive", {}},
        {"truncated",
         [&] { writeArchive(good.substr(0, good.size() / 2)); },
         "cannot read the archive",
         {}},
        {"a file where a folder goes",
         [&] {
             // The second entry creates "sub" as a file, so the third finds no folder to go into.
             // The two files written before the failure stay.
             writeArchive(buildZip(
                 {{"first.txt", "one"}, {"sub", "a file, not a folder"}, {"sub/x.txt", "x"}}));
         },
         "cannot open the folder 'sub': not a folder",
         {"first.txt", "sub"}},
        {"target folder blocked",
         [&] {
             writeArchive(good);
             m_dir.write("data/blocker", "a file where a folder should go");
         },
         "cannot create the folder",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts without the target and the blocker. The archive needs no cleanup,
        // because the previous case has already checked that it was deleted.
        fs::remove_all(out());
        fs::remove(data() / "blocker");
        c.prepare();
        app::LogCapture log;
        // With the blocker in place the target is "blocker/out", a folder that cannot be created
        // because its parent is a regular file.
        const bool blocked = fs::exists(data() / "blocker");
        auto z = extract("in.zip", blocked ? "blocker/out" : "out");
        EXPECT_TRUE(z->isError());
        EXPECT_NE(z->error().find(c.error), std::string::npos) << z->error();
        EXPECT_FALSE(fs::exists(archive()));
        // In the blocked case out was never created, and listTree would throw on it.
        if (!blocked) {
            EXPECT_EQ(listTree(out()), c.left);
        }
        // The message logged must contain the one kept in error(), and must appear exactly once.
        EXPECT_EQ(log->count(app::LogLevel::Error, z->error()), 1u);
    }
}

TEST_F(ZipperTest, CorruptEntryStopsAfterTheEntriesBeforeIt) {
    std::string zip = buildZip({{"first.txt", "first entry"},
                                {"second.txt", std::string(20000, 'a') + "tail"},
                                {"third.txt", "third entry"}});
    // Damage the compressed bytes of the second entry only.
    const size_t at = entryDataOffset(zip, "second.txt");
    // XOR with a nonzero mask is certain to change each byte it hits. The headers stay intact, so
    // the entry is found and opened normally and the fault shows only when its data is read.
    for (size_t i = 2; i < 12; ++i)
        zip[at + i] = static_cast<char>(zip[at + i] ^ 0x5a);
    writeArchive(zip);

    auto z = extract();
    EXPECT_TRUE(z->isError());
    EXPECT_NE(z->error().find("second.txt"), std::string::npos) << z->error();
    // The damaged entry leaves no half-written file.
    EXPECT_EQ(listTree(out()), (std::set<std::string>{"first.txt"}));
    EXPECT_EQ(readFile(out() / "first.txt"), "first entry");
    EXPECT_FALSE(fs::exists(archive()));
}

TEST_F(ZipperTest, EntriesLandingOutsideTheTargetAreSkipped) {
    // Points into the temporary folder, so a file written there would show up in the listing
    // below.
    const std::string absolute = (m_dir / "absolute.txt").string();
    std::string zip = buildZip({
        {"../beside.txt", "x"},
        {"a/../../up.txt", "x"},
        {"../../above.txt", "x"},
        {absolute, "x"},
        {"..\\back.txt", "x"},
        {"sub\\..\\..\\back2.txt", "x"},
        {"C:/drive.txt", "x"},
        {"c:drive2.txt", "x"},
        {"\\\\server\\share\\unc.txt", "x"},
        {"nuXl/../../nul.txt", "x"},
        {"kept\\name.txt", "a backslash that climbs nowhere is part of the name"},
        {"ok.txt", "ok"},
    });
    // A NUL byte in the stored name (the reader shows it as a blank).
    zip[zip.find("nuXl") + 2] = '\0';
    // The NUL goes in after building because buildZip passes names as C strings, which would end
    // at it. find hits the name in the local header and rfind the one in the central directory;
    // both change so that they match, and the length stays the same.
    zip[zip.rfind("nuXl") + 2] = '\0';
    writeArchive(zip);

    app::LogCapture log;
    auto z = extract();
    EXPECT_FALSE(z->isError()) << z->error();
    // Lists the whole temporary folder, not just the target. The target lies two levels down, so
    // "../../above.txt" would land at the top of this tree and be seen. The skipped entries must
    // not leave folders such as "a" or "sub" behind either.
    EXPECT_EQ(listTree(m_dir.path()), (std::set<std::string>{"data", "data/out", "data/out/ok.txt",
                                                             "data/out/kept\\name.txt"}));
    // Twelve entries less the two that are kept, with one warning for each skipped one.
    EXPECT_EQ(log->count(app::LogLevel::Warning, "skipped the entry"), 10u);
}

TEST_F(ZipperTest, FilesWithoutFolderEntriesGetTheirFolders) {
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        std::set<std::string> tree;
    };
    // The third case has a folder entry for a folder that its file already brought into being,
    // which must not count as an error. The fourth returns to "p" after "q", so going back to an
    // earlier folder has to work.
    const std::vector<Case> cases = {
        {"one level", {{"sub/a.txt", "a"}}, {"sub", "sub/a.txt"}},
        {"several levels", {{"a/b/c/d.txt", "d"}}, {"a", "a/b", "a/b/c", "a/b/c/d.txt"}},
        {"folder entry after its files, then a deeper file",
         {{"x/1.txt", "1"}, folder("x/"), {"x/y/2.txt", "2"}, {"z.txt", "z"}},
         {"x", "x/1.txt", "x/y", "x/y/2.txt", "z.txt"}},
        {"back to a folder made earlier",
         {{"p/1.txt", "1"}, {"q/2.txt", "2"}, {"p/3.txt", "3"}},
         {"p", "p/1.txt", "p/3.txt", "q", "q/2.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out());
        writeArchive(buildZip(c.entries));
        auto z = extract();
        EXPECT_FALSE(z->isError()) << z->error();
        EXPECT_EQ(listTree(out()), c.tree);
        // Folder entries have no content to compare; the tree check above covers them.
        for (const Entry& e : c.entries) {
            if (e.kind == Entry::File) {
                EXPECT_EQ(readFile(out() / e.name), e.data) << e.name;
            }
        }
    }
}

TEST_F(ZipperTest, SymbolicLinkEntriesAreNeverCreated) {
    m_dir.write("outside/kept.txt", "kept");
    // The targets are relative to data/out, so "../../outside" is the folder made above. If
    // dirlink were created as a link, the entry "dirlink/x.txt" would be written into it.
    writeArchive(buildZip({link("link", "../../outside/kept.txt"),
                           {"after.txt", "after"},
                           link("dirlink", "../../outside"),
                           {"dirlink/x.txt", "x"}}));
    app::LogCapture log;
    auto z = extract();
    // The link is not made, so a file meant to go through it gets a real
    // folder inside the target.
    EXPECT_FALSE(z->isError()) << z->error();
    EXPECT_EQ(listTree(out()), (std::set<std::string>{"after.txt", "dirlink", "dirlink/x.txt"}));
    EXPECT_EQ(listTree(m_dir / "outside"), (std::set<std::string>{"kept.txt"}));
    EXPECT_EQ(log->count(app::LogLevel::Warning, "symbolic links are not extracted"), 2u);
}

TEST_F(ZipperTest, LinksAlreadyInTheTargetAreNotFollowed) {
    // Here the links exist on disk before the run, unlike in the previous test, where they come
    // from the archive.
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        const char* error;  // nullptr: no error
    };
    const std::vector<Case> cases = {
        {"a file entry replaces the link", {{"filelink", "new content"}}, nullptr},
        {"a file below a linked folder", {{"dirlink/x.txt", "x"}}, "symbolic link"},
        {"a file in a missing folder below a linked folder",
         {{"dirlink/new/x.txt", "x"}},
         "symbolic link"},
        {"a folder entry over a linked folder",
         {folder("dirlink/"), {"dirlink/y.txt", "y"}},
         "symbolic link"},
        {"a folder below a linked folder", {folder("dirlink/deeper/")}, "symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // remove_all deletes a link itself and not what it points to. outside is rebuilt as well,
        // so that one case cannot influence the next.
        fs::remove_all(out());
        fs::remove_all(m_dir / "outside");
        m_dir.write("outside/kept.txt", "kept");
        fs::create_directories(out());
        fs::create_symlink("../../outside/kept.txt", out() / "filelink");
        fs::create_symlink("../../outside", out() / "dirlink");
        writeArchive(buildZip(c.entries));

        auto z = extract();
        // A link in the place of the file itself is replaced by a regular file, while a link in
        // the place of a folder on the way ends the run with an error.
        if (c.error) {
            EXPECT_TRUE(z->isError());
            EXPECT_NE(z->error().find(c.error), std::string::npos) << z->error();
        } else {
            EXPECT_FALSE(z->isError()) << z->error();
            EXPECT_FALSE(fs::is_symlink(out() / "filelink"));
            EXPECT_EQ(readFile(out() / "filelink"), "new content");
        }
        // Checked for both outcomes: nothing may be added outside, and the file behind filelink
        // keeps its content.
        EXPECT_EQ(listTree(m_dir / "outside"), (std::set<std::string>{"kept.txt"}));
        EXPECT_EQ(readFile(m_dir / "outside/kept.txt"), "kept");
    }
}

TEST_F(ZipperTest, ExistingFilesAreReplacedNotWrittenThrough) {
    // The old content is longer, so overwriting it in place without truncating would leave a
    // visible tail. The leading :: below selects the POSIX call, since plain link would find the
    // helper that makes an Entry.
    m_dir.write("data/out/a.txt", "old content, longer than the new one");
    // A second name for the same file, outside the target.
    ASSERT_EQ(::link((out() / "a.txt").c_str(), (m_dir / "hardlink.txt").c_str()), 0);
    writeArchive(buildZip({{"a.txt", "new"}}));

    auto z = extract();
    EXPECT_FALSE(z->isError()) << z->error();
    EXPECT_EQ(readFile(out() / "a.txt"), "new");
    // Both names shared one file. This one keeps the old content only if a.txt became a new file
    // and the old one was not opened for writing.
    EXPECT_EQ(readFile(m_dir / "hardlink.txt"), "old content, longer than the new one");
}

TEST_F(ZipperTest, CapsStopArchivesThatWouldFillTheDisk) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, double>> limits;
        std::function<std::string()> archive;
        const char* error;
        std::set<std::string> left;
    };
    // 614,400 bytes: one chunk fits under the 1 << 20 (1,048,576) cap used below, two make
    // 1,228,800 and do not.
    const std::string chunk(600 * 1024, 'z');
    const std::vector<Case> cases = {
        {"too many entries",
         {{"zipMaxEntries", 3}},
         [] {
             return buildZip({{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}});
         },
         "zipMaxEntries",
         {}},
        {"claimed size over the cap",
         {{"zipMaxTotalBytes", 1 << 20}},
         [&] {
             // small.txt would fit and comes first, yet nothing may be left, so the claimed sizes
             // must be added up before any entry is written.
             return buildZip({{"small.txt", "s"}, {"big.bin", chunk + chunk}});
         },
         "zipMaxTotalBytes",
         {}},
        {"headers that under-claim: the bytes written count",
         {{"zipMaxTotalBytes", 1 << 20}},
         [&] {
             // The headers claim 200 bytes in all, which passes the check made in advance. one.bin
             // is then written in full, and two.bin crosses the cap partway and must not leave a
             // partial file.
             std::string zip = buildZip({{"one.bin", chunk}, {"two.bin", chunk}});
             claimSize(zip, 100);
             return zip;
         },
         "zipMaxTotalBytes",
         {"one.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out());
        // Has to come before extract, which both creates the Zipper and starts the run.
        setLimits(c.limits);
        writeArchive(c.archive());
        auto z = extract();
        EXPECT_TRUE(z->isError());
        EXPECT_NE(z->error().find(c.error), std::string::npos) << z->error();
        EXPECT_EQ(listTree(out()), c.left);
        EXPECT_FALSE(fs::exists(archive()));
    }
    // Within the caps the same archives extract.
    fs::remove_all(out());
    // Four entries under a cap of 4 pass, so the cap itself is still allowed.
    setLimits({{"zipMaxEntries", 4}});
    writeArchive(buildZip({{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}}));
    EXPECT_FALSE(extract()->isError());
}

TEST_F(ZipperTest, LimitsComeFromTheSettings) {
    // Settings without limits give the defaults. The ull suffix matters, because 4 << 30 does not
    // fit in a 32-bit int.
    EXPECT_EQ(ZipLimits::fromSettings(app::Settings()).maxTotalBytes, 4ull << 30);
    EXPECT_EQ(ZipLimits::fromSettings(app::Settings()).maxEntries, 1'000'000u);
    app::Settings s;
    s.setLimit("zipMaxTotalBytes", 12345);
    // A negative limit is ignored and the default of one million applies, as the last check shows.
    s.setLimit("zipMaxEntries", -3);
    const ZipLimits l = ZipLimits::fromSettings(s);
    EXPECT_EQ(l.maxTotalBytes, 12345u);
    EXPECT_EQ(l.maxEntries, 1'000'000u);
}

// Paths that resolve outside the data folder touch nothing, not even the archive.
TEST_F(ZipperTest, PathsOutsideTheDataFolderAreRefused) {
    // Both links lie inside the data folder but lead out of it, so comparing the path text alone
    // would accept them.
    const std::string good = buildZip({{"a.txt", "a"}});
    m_dir.write("elsewhere.zip", good);
    fs::create_directories(m_dir / "outside");
    fs::create_symlink(m_dir / "outside", data() / "escape");
    fs::create_symlink(m_dir / "elsewhere.zip", data() / "ziplink");
    struct Case {
        const char* label;
        std::string zipFile;
        std::string outDir;
    };
    // Relative paths start at the data folder, so "../elsewhere.zip" names the archive written
    // above. Each case has one bad path and one good one, so either is enough for a refusal.
    const std::vector<Case> cases = {
        {"archive outside", (m_dir / "elsewhere.zip").string(), "out"},
        {"archive above by ..", "../elsewhere.zip", "out"},
        {"target outside", "in.zip", (m_dir / "outside/x").string()},
        {"target above by ..", "in.zip", "../outside"},
        {"target through a link", "in.zip", "escape/x"},
        {"archive through a link", "ziplink", "out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeArchive(good);
        app::LogCapture log;
        auto z = extract(c.zipFile, c.outDir);
        EXPECT_TRUE(z->isError());
        EXPECT_NE(z->error().find("outside the persistent data folder"), std::string::npos)
            << z->error();
        // Other failures delete the archive, but a refusal must leave both archives in place and
        // must not create the target folder.
        EXPECT_TRUE(fs::exists(m_dir / "elsewhere.zip"));
        EXPECT_TRUE(fs::exists(archive()));
        EXPECT_TRUE(fs::is_empty(m_dir / "outside"));
        EXPECT_FALSE(fs::exists(out()));
        EXPECT_EQ(log->count(app::LogLevel::Error, "outside the persistent data folder"), 1u);
    }
    // Absolute paths inside the folder are fine.
    auto z = extract(archive().string(), out().string());
    EXPECT_FALSE(z->isError()) << z->error();
    EXPECT_EQ(readFile(out() / "a.txt"), "a");
}

TEST_F(ZipperTest, SecondUnZipFileWhileRunningIsRefused) {
    writeArchive(buildZip({{"a.txt", "a"}, {"b.txt", "b"}}));
    Zipper z("in.zip", "out");
    Gate gate;
    z.setEntryHook(gate.hook());
    const auto first = z.UnZipFile();
    ASSERT_TRUE(first);
    // From here on the first run is certain to be inside its first entry, so the second call
    // overlaps it whatever the thread timing.
    gate.reached.get_future().wait();

    {
        app::LogCapture log;
        EXPECT_EQ(z.UnZipFile(), nullptr);
        EXPECT_EQ(log->count(app::LogLevel::Warning, "UnZipFile refused"), 1u);
    }
    EXPECT_FALSE(first->IsCompleted());
    EXPECT_FALSE(z.isDone());
    // The extraction waits in the hook until this call; without it EndInvode would never return.
    gate.release.set_value();
    first->EndInvode();
    EXPECT_TRUE(first->IsCompleted());
    EXPECT_FALSE(z.isError()) << z.error();
    // The refused call must not have disturbed the first run, which still extracts both entries.
    EXPECT_EQ(listTree(out()), (std::set<std::string>{"a.txt", "b.txt"}));

    // Once it has ended a new run starts afresh, on an archive that is gone.
    const auto again = z.UnZipFile();
    // The first run deleted the archive, so this one is accepted but ends with an error. That also
    // shows that the earlier success was not carried over.
    ASSERT_TRUE(again);
    again->EndInvode();
    EXPECT_TRUE(z.isDone());
    EXPECT_TRUE(z.isError());
    EXPECT_NE(z.error().find("cannot read the archive"), std::string::npos) << z.error();
}

TEST_F(ZipperTest, ExtractionOutlivesADroppedZipper) {
    writeArchive(buildZip({{"a.txt", "a"}, {"b.txt", "b"}}));
    auto z = std::make_unique<Zipper>("in.zip", "out");
    Gate gate;
    std::vector<float> seen;
    auto hold = gate.hook();
    // Waits first and records second, so even the first value is stored after the Zipper is gone.
    // The captured locals stay valid because the test waits for the end of the run before it
    // returns.
    z->setEntryHook([&](float p) {
        hold(p);
        seen.push_back(p);
    });
    const auto op = z->UnZipFile();
    ASSERT_TRUE(op);
    gate.reached.get_future().wait();
    // The hook is executing at this moment, so the run must itself keep alive the hook and the
    // state it uses. Only op is left to wait on.
    z.reset();
    gate.release.set_value();
    op->EndInvode();
    // One value for each of the two entries, 1/2 and 2/2, shows that the hook went on being called
    // after the Zipper was destroyed.
    EXPECT_EQ(seen, (std::vector<float>{0.5f, 1.0f}));
    EXPECT_EQ(listTree(out()), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_FALSE(fs::exists(archive()));
}

}  // namespace
}  // namespace pc::resources
