/*
 * Gives the content tests their raw material: encoded images, bundles built in memory, and zips
 * that can be read, altered and written back. The helpers report trouble through EXPECT and still
 * return, so a failed one marks the test and hands back whatever it has. ContentTest adds a
 * private folder and a log capture, and checks that no asset is left behind.
 */
#pragma once

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "runtime/app/log.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_writer.hpp"

namespace pc::content::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

/// A PNG of w x h whose pixel (x, y), y from the bottom, is (x, y, 7, 255).
inline std::string makePng(int w, int h) {
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            px.insert(px.end(), {uint8_t(x), uint8_t(y), 7, 255});
        }
    }
    return encodePng(w, h, px);
}

// Every channel is a flat 128, so tests can rely on the size but not on distinct pixels.
inline std::string makeJpeg(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w * h * 3), 128);
    std::string out;
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            // The writer may deliver its output in several pieces, hence the append.
            static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
        },
        &out, w, h, 3, px.data(), 90);
    return out;
}

// With a null key the bundle is written without a signing key.
inline std::vector<uint8_t> writeBundle(const BundleWriter& w, std::string_view name,
                                        const SigningKey* key = nullptr) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(w.write(name, key, out, error)) << error;
    return out;
}

/// Every entry of a zip in stored order (to tamper with and write back).
inline Entries readZip(const std::vector<uint8_t>& bytes) {
    Entries out;
    zip_error_t ze;
    zip_error_init(&ze);
    // The 0 leaves the buffer with the caller, so bytes must outlive the archive.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
    EXPECT_NE(za, nullptr);
    for (zip_int64_t i = 0; za && i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, i, 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        // The name is copied here because st.name belongs to the archive, which is closed below.
        out.emplace_back(st.name, std::move(data));
    }
    if (za)
        zip_discard(za);
    zip_error_fini(&ze);
    return out;
}

// Takes the entries as given and adds no index, which lets tests build archives that a bundle must
// refuse.
inline std::vector<uint8_t> zipOf(const Entries& entries) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(writeDeterministicZip(entries, out, error)) << error;
    return out;
}

// Creates parent folders as needed and replaces an existing file.
inline void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

/// A bundle of one text asset whose bytes are `text`.
inline std::vector<uint8_t> textBundle(std::string_view bundleName, std::string text,
                                       const SigningKey* key = nullptr) {
    BundleWriter w;
    std::string error;
    // Tests load the asset by this fixed name.
    EXPECT_TRUE(w.add("Patcher.lua_64.bytes", AssetKind::Text, std::move(text), error)) << error;
    return writeBundle(w, bundleName, key);
}

/// Each test starts and ends with no bundle and no asset; files go to a
/// fresh temporary folder.
class ContentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        // The process id keeps parallel test runs apart and the counter keeps tests within one
        // process apart. A folder left by an earlier process with the same id is removed first.
        m_dir = std::filesystem::temp_directory_path() /
                ("pc_content_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        // Bundles go first, together with their objects; the sweep then takes assets that no
        // bundle owns. What remains is still held by a handle somewhere and fails the check.
        Bundle::unloadAll(true);
        AssetStore::unloadUnused();
        EXPECT_EQ(AssetStore::size(), 0u) << "an asset outlived its test";
        std::filesystem::remove_all(m_dir);
    }
    const std::filesystem::path& dir() const { return m_dir; }

    app::LogCapture m_log;

  private:
    std::filesystem::path m_dir;
};

}  // namespace pc::content::testing
