// Outside bytes as a downloaded archive, extracted by the same Zipper the
// scripts use, into a scratch persistent folder. Whatever the bytes, nothing
// may appear or change outside the target folder: not beside it, not above
// it, not through the links planted inside it; and the target may hold only
// plain files and folders afterwards (no link is ever created).
//
// Scratch layout (made once per process):
//   <tmp>/pc_fuzz_zip_XXXXXX/      root: holds only "data" and "outside"
//     outside/kept.txt             must keep its content
//     data/                        the persistent folder: only "out" is left
//       in.zip                     the input (deleted by every extraction)
//       out/                       the target, emptied before each input
//         dirlink  -> ../../outside            planted before each input
//         filelink -> ../../outside/kept.txt   planted before each input
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "resources/zipper.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"
#include "runtime/app/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pc;

constexpr const char* kKept = "kept: must not change\n";

struct Scratch {
    fs::path root;
    fs::path data;
    fs::path target;
    fs::path outside;
    std::unique_ptr<app::Application> application;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "zip_extract: %s\n", what.c_str());
    std::abort();
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Kept apart from the statics that exit destroys before the handler runs.
const std::string* g_scratchRoot = nullptr;

void removeScratch() {
    std::error_code ec;
    fs::remove_all(*g_scratchRoot, ec);
}

Scratch& scratch() {
    static Scratch s = [] {
        Scratch n;
        std::string pattern = (fs::temp_directory_path() / "pc_fuzz_zip_XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            fail("cannot make the scratch folder");
        n.root = pattern;
        n.data = n.root / "data";
        n.target = n.data / "out";
        n.outside = n.root / "outside";
        fs::create_directories(n.data);
        fs::create_directories(n.outside);
        std::ofstream(n.outside / "kept.txt", std::ios::binary) << kKept;
        app::Settings settings;
        // Small caps keep each input fast; the caps themselves are under test.
        settings.setLimit("zipMaxTotalBytes", 8 << 20);
        settings.setLimit("zipMaxEntries", 4096);
        n.application = std::make_unique<app::Application>(
            app::ApplicationInfo{n.root / "package", n.data, "en", "", "fuzz"}, settings);
        app::Application::setCurrent(n.application.get());
        app::Log::setStderr(false);
        g_scratchRoot = new std::string(n.root.string());
        std::atexit(removeScratch);
        return n;
    }();
    return s;
}

void expectOnly(const fs::path& folder, std::initializer_list<const char*> names) {
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        bool known = false;
        for (const char* n : names)
            known = known || name == n;
        if (!known)
            fail("written outside the target: " + e.path().string());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& s = scratch();
    std::error_code ec;
    fs::remove_all(s.target, ec);
    fs::create_directories(s.target);
    fs::create_symlink("../../outside", s.target / "dirlink");
    fs::create_symlink("../../outside/kept.txt", s.target / "filelink");
    {
        std::ofstream out(s.data / "in.zip", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    resources::Zipper zipper("in.zip", "out");
    const auto op = zipper.UnZipFile();
    if (!op)
        fail("UnZipFile refused a fresh Zipper");
    op->EndInvode();
    if (!zipper.isDone() || zipper.progress() != 1.0f)
        fail("the extraction returned without being done");

    expectOnly(s.root, {"data", "outside"});
    expectOnly(s.data, {"out"});
    expectOnly(s.outside, {"kept.txt"});
    if (readAll(s.outside / "kept.txt") != kKept)
        fail("a file outside the target changed");
    for (auto it = fs::recursive_directory_iterator(s.target); it != fs::end(it); ++it) {
        const std::string name = it->path().filename().string();
        const bool planted = it.depth() == 0 && (name == "dirlink" || name == "filelink");
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st) && !planted)
            fail("a link was created: " + it->path().string());
        if (!fs::is_symlink(st) && !fs::is_regular_file(st) && !fs::is_directory(st))
            fail("something other than a file or folder was created: " + it->path().string());
    }
    return 0;
}
