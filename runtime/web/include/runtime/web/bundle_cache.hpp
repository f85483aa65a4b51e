#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/content/bundle_archive.hpp"
#include "runtime/content/signature.hpp"
#include "runtime/web/web_request.hpp"

namespace pc::web {

/// Downloaded bundles kept on disk, keyed by address and version, or by
/// bundle key and the manifest's content hash. Entry files are named by the
/// SHA-256 of the key, so no part of an address reaches the file system.
/// Any thread; entries are replaced atomically.
class BundleCache {
  public:
    explicit BundleCache(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    /// Any thread. The key of a versioned download.
    static std::string versionKey(std::string_view address, uint32_t version);
    /// Any thread. The key of an unversioned download checked by content hash.
    static std::string hashKey(std::string_view bundleKey, std::string_view contentHash);

    const std::filesystem::path& folder() const { return m_folder; }
    /// Any thread. Where the entry of `key` lives (whether or not it exists).
    std::filesystem::path fileFor(std::string_view key) const;
    bool contains(std::string_view key) const;
    /// Any thread. Writes the entry; "" on success, else what failed.
    std::string store(std::string_view key, std::span<const uint8_t> bytes) const;
    void remove(std::string_view key) const;

  private:
    std::filesystem::path m_folder;
};

/// One web bundle to fetch.
struct BundleFetch {
    /// The download address (already without "?ver=").
    std::string address;
    /// 0: no version.
    uint32_t version = 0;
    /// The table key the bundle is entered under and checked as.
    std::string bundleKey;
    /// The manifest's content hash for the key ("" when it lists none).
    std::string manifestHash;
    /// With a key, the bundle must carry a valid signature.
    std::optional<content::PublicKey> publicKey;
    /// False for a download that must bypass the cache (the manifest bundle).
    bool useCache = true;
};

struct BundleFetchResult {
    std::shared_ptr<const content::BundleArchive> archive;
    /// Empty on success.
    std::string error;
    int status = 0;
    bool fromCache = false;
};

/// Any thread. The cache key of a fetch: by version when it has one, else by
/// key and hash when the manifest gives one, else none (not cached).
std::optional<std::string> bundleCacheKey(const BundleFetch& fetch);

/// Any thread. Checks downloaded bundle bytes: an unversioned bundle with a
/// manifest hash must match it, the archive must open under its key, and with
/// a public key its signature must be valid. Nothing, with the reason, else.
std::shared_ptr<const content::BundleArchive> checkDownloadedBundle(const BundleFetch& fetch,
                                                                    std::vector<uint8_t> bytes,
                                                                    std::string& error);

/// Main thread. Serves the bundle from `cache` when an entry passes the
/// checks (a failing entry is dropped and fetched again), else downloads,
/// checks and caches it; everything but the final call runs on the web
/// worker. `done` runs once on the main thread. `cache` may be null and must
/// outlive the fetch.
void fetchBundle(WebClient& client, const BundleCache* cache, BundleFetch fetch,
                 std::function<void(BundleFetchResult&)> done);

}  // namespace pc::web
