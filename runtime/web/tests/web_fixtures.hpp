/*
 * Helpers shared by the web tests: they drive a WebClient from the test's own thread, make
 * recognisable content and handle files in a throwaway folder. A request sent through the client
 * is seen as done only while something drains it, so fetch and the tests wait through pumpUntil
 * instead of sleeping.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "runtime/web/web_request.hpp"
#include "test_server.hpp"

namespace pc::web::testing {

/// Drains the client until `done` holds or ten seconds pass.
inline bool pumpUntil(WebClient& client, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        client.drain();
        if (done())
            return true;
        std::this_thread::yield();
    }
    return false;
}

/// Sends and waits for the request to be taken over as done.
inline std::shared_ptr<WebRequest> fetch(WebClient& client, RequestSpec requestSpec) {
    auto r = client.send(std::move(requestSpec));
    // A timeout is recorded as a failure, yet the request is still returned, so callers must check
    // its result.
    EXPECT_TRUE(pumpUntil(client, [&] { return r->isDone(); })) << "no answer in time";
    return r;
}

// The i / 13 term shifts the sequence: index 26 gives (182 + 2) % 26 = 2, a 'c', where index 0
// gave 'a'. The pattern repeats every 169 bytes, so data from a wrong offset usually shows.
inline std::string patternBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file can be read straight
    // afterwards.
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
  public:
    ScratchDir() {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() /
                 ("pc-web-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
        // Resolves links in the temporary folder's own path; this needs the folder to exist
        // already.
        m_path = std::filesystem::canonical(m_path);
    }
    ~ScratchDir() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

}  // namespace pc::web::testing
