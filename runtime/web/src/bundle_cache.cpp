/*
 * Fetches web bundles through a disk cache and accepts a bundle only after its checks pass.
 * fetchBundle reads a cached entry through the web client as a file address, so reading and
 * checking happen on the worker as they do for a download; a missing or failing entry leads to
 * download, which stores the bytes once they pass. Both routes call checkDownloadedBundle, so a
 * cached file gets the same checks as a fresh one. The opened archive travels from the worker hook
 * to the main-thread callback in a shared Slot.
 */
#include "runtime/web/bundle_cache.hpp"

#include <fmt/format.h>

#include <cctype>

#include "runtime/app/atomic_file.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/bundle_name.hpp"

namespace pc::web {

namespace fs = std::filesystem;
using app::Log;

namespace {

// A file address the local reader accepts for any path: everything but
// unreserved characters and "/" is percent-escaped.
std::string fileAddress(const fs::path& path) {
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Filled by onComplete on the worker and emptied by the done callback on the main thread. It needs
// no lock, since the callback runs only after the finished result was published under the
// transfer's mutex.
struct Slot {
    std::shared_ptr<const content::BundleArchive> archive;
};

void download(WebClient& client, const BundleCache* cache, BundleFetch fetch,
              std::function<void(BundleFetchResult&)> done) {
    auto slot = std::make_shared<Slot>();
    std::optional<std::string> key = cache && fetch.useCache ? bundleCacheKey(fetch) : std::nullopt;
    RequestSpec requestSpec;
    requestSpec.url = fetch.address;
    requestSpec.onComplete = [slot, fetch, cache, key](Reply& reply) -> std::string {
        if (reply.status >= 400 || !reply.body)
            return {};
        // The text body is copied into the byte vector the archive takes over, then released, so
        // the bundle is not held twice while it is being opened.
        std::vector<uint8_t> bytes(reply.body->begin(), reply.body->end());
        reply.body->clear();
        reply.body->shrink_to_fit();
        std::string error;
        slot->archive = checkDownloadedBundle(fetch, std::move(bytes), error);
        if (!slot->archive)
            return error;
        // Storing comes after the checks, so refused bytes never enter the cache. A failed write
        // is only logged, and the caller still gets the bundle.
        if (key) {
            const auto& b = slot->archive->bytes();
            std::string why = cache->store(*key, b);
            if (!why.empty())
                Log::warning("web: cannot cache bundle {}: {}", fetch.bundleKey, why);
        }
        return {};
    };
    client.send(std::move(requestSpec), [slot, done = std::move(done)](WebRequest& r) {
        BundleFetchResult result;
        result.status = r.status();
        if (r.result() == WebResult::Success)
            result.archive = std::move(slot->archive);
        else
            result.error = r.error();
        if (done)
            done(result);
    });
}

}  // namespace

std::string BundleCache::versionKey(std::string_view address, uint32_t version) {
    // The leading word keeps the two kinds of key apart, even when their other two parts are
    // equal.
    return fmt::format("version\n{}\n{}", address, version);
}

std::string BundleCache::hashKey(std::string_view bundleKey, std::string_view contentHash) {
    // Lower case makes a hash written as "AB12" and as "ab12" find the same entry.
    return fmt::format("hash\n{}\n{}", bundleKey, content::toLowerAscii(contentHash));
}

fs::path BundleCache::fileFor(std::string_view key) const {
    return m_folder / (content::toHex(content::sha256(key)) + ".bundle");
}

bool BundleCache::contains(std::string_view key) const {
    std::error_code ec;
    // With an error code instead of an exception, a folder that cannot be read counts as a miss
    // and leads to a download.
    return fs::is_regular_file(fileFor(key), ec);
}

std::string BundleCache::store(std::string_view key, std::span<const uint8_t> bytes) const {
    return app::writeFileAtomically(
        fileFor(key), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void BundleCache::remove(std::string_view key) const {
    std::error_code ec;
    fs::remove(fileFor(key), ec);
}

std::optional<std::string> bundleCacheKey(const BundleFetch& fetch) {
    // A version wins even when a manifest hash is also present, matching checkDownloadedBundle,
    // which ignores the hash for versioned bundles.
    if (fetch.version != 0)
        return BundleCache::versionKey(fetch.address, fetch.version);
    if (!fetch.manifestHash.empty())
        return BundleCache::hashKey(fetch.bundleKey, fetch.manifestHash);
    return std::nullopt;
}

std::shared_ptr<const content::BundleArchive> checkDownloadedBundle(const BundleFetch& fetch,
                                                                    std::vector<uint8_t> bytes,
                                                                    std::string& error) {
    // A versioned bundle may legitimately be newer than the local manifest,
    // so only its signature speaks for it.
    if (fetch.version == 0 && !fetch.manifestHash.empty()) {
        // The hash is taken first, because open receives the bytes by move.
        std::string actual = content::toHex(content::sha256(bytes));
        if (actual != content::toLowerAscii(fetch.manifestHash)) {
            error = fmt::format("bundle {} does not match the manifest's content hash",
                                fetch.bundleKey);
            return nullptr;
        }
    }
    auto archive = content::BundleArchive::open(std::move(bytes), fetch.bundleKey, error);
    if (!archive)
        return nullptr;
    if (fetch.publicKey) {
        std::string reason;
        if (archive->verify(*fetch.publicKey, reason) != content::SignatureStatus::Valid) {
            error = fmt::format("bundle {} is refused: {}", fetch.bundleKey, reason);
            return nullptr;
        }
    }
    return archive;
}

void fetchBundle(WebClient& client, const BundleCache* cache, BundleFetch fetch,
                 std::function<void(BundleFetchResult&)> done) {
    std::optional<std::string> key = cache && fetch.useCache ? bundleCacheKey(fetch) : std::nullopt;
    if (!key || !cache->contains(*key))
        return download(client, cache, std::move(fetch), std::move(done));

    auto slot = std::make_shared<Slot>();
    RequestSpec requestSpec;
    requestSpec.url = fileAddress(cache->fileFor(*key));
    requestSpec.localRoots = {cache->folder()};
    // A cached entry is capped by the archive's own size limit, not by the client's body cap that
    // applies to downloads.
    requestSpec.maxBody = content::BundleArchive::kMaxEntrySize;
    requestSpec.onComplete = [slot, fetch](Reply& reply) -> std::string {
        std::vector<uint8_t> bytes(reply.body->begin(), reply.body->end());
        reply.body->clear();
        std::string error;
        slot->archive = checkDownloadedBundle(fetch, std::move(bytes), error);
        return slot->archive ? std::string() : error;
    };
    client.send(std::move(requestSpec), [&client, cache, slot, key = *key, fetch,
                                         done = std::move(done)](WebRequest& r) mutable {
        if (r.result() == WebResult::Success) {
            BundleFetchResult result;
            result.archive = std::move(slot->archive);
            result.fromCache = true;
            result.status = 200;
            if (done)
                done(result);
            return;
        }
        Log::warning("web: cached copy of bundle {} is dropped: {}", fetch.bundleKey, r.error());
        // Removed before the new download, so a bad entry does not stay behind if that download
        // fails or cannot be stored.
        cache->remove(key);
        download(client, cache, std::move(fetch), std::move(done));
    });
}

}  // namespace pc::web
