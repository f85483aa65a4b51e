/*
 * Checks how bundles get their cache keys, and runs downloads against a local HTTP server to see
 * what is accepted and what ends up on disk. The fixture owns the server, a scratch cache
 * directory and a client, and serves the same small bundle in unsigned and signed form. The
 * fixture's tests build a request with fetch(), drive it to completion with run(), then compare
 * the result with the cache contents. A shared request counter tells a real download from a cache
 * hit.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "runtime/app/log.hpp"
#include "runtime/content/bundle_writer.hpp"
#include "runtime/web/bundle_cache.hpp"
#include "web_fixtures.hpp"

namespace pc::web {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A null key produces the unsigned variant. Failures use EXPECT rather than ASSERT because gtest's
// fatal assertions need a function returning void.
std::vector<uint8_t> makeBundle(const std::string& name, const std::string& text,
                                const content::SigningKey* key) {
    content::BundleWriter w;
    std::string error;
    EXPECT_TRUE(w.add("hello.txt", content::AssetKind::Text, text, error)) << error;
    std::vector<uint8_t> out;
    EXPECT_TRUE(w.write(name, key, out, error)) << error;
    return out;
}

std::string hex(const std::vector<uint8_t>& b) {
    return content::toHex(content::sha256(b));
}

// A non-zero version takes precedence: the first request carries both 12 and "ab", yet gets the
// version key. With version 0 the key comes from name and hash, and "AB" must equal "ab". With
// neither there is no key at all.
TEST(BundleCacheKeys, VersionOrManifestHashOrNothing) {
    BundleFetch versioned{"http://h/StreamingAssets/ui/icons", 12, "ui/icons", "ab", {}, true};
    BundleFetch hashed{"http://h/StreamingAssets/ui/icons", 0, "ui/icons", "AB", {}, true};
    BundleFetch bare{"http://h/x", 0, "x", "", {}, true};
    EXPECT_EQ(bundleCacheKey(versioned), BundleCache::versionKey(versioned.address, 12));
    EXPECT_EQ(bundleCacheKey(hashed), BundleCache::hashKey("ui/icons", "ab"));
    EXPECT_FALSE(bundleCacheKey(bare));
    EXPECT_NE(BundleCache::versionKey("http://h/a", 1), BundleCache::versionKey("http://h/a", 2));
    EXPECT_NE(BundleCache::versionKey("http://h/a", 1), BundleCache::versionKey("http://h/b", 1));
    EXPECT_NE(BundleCache::hashKey("a", "1"), BundleCache::hashKey("b", "1"));

    // No part of an address reaches the file system.
    BundleCache cache("/cache");
    fs::path file = cache.fileFor(BundleCache::versionKey("http://h/../../etc/passwd", 1));
    EXPECT_EQ(file.parent_path(), fs::path("/cache"));
    // Index 64 as the first non-hex character means 64 hex digits followed by something else. A
    // name of hex digits alone would give npos and fail.
    EXPECT_EQ(file.filename().string().find_first_not_of("0123456789abcdef"), 64u);
}

// Member order matters: the server thread reads the two bundles and increments the counter, so
// they are declared before the server and outlive it. The cache likewise needs the scratch
// directory first.
class BundleFetching : public ::testing::Test {
  protected:
    content::SigningKey signer = content::SigningKey::generate();
    std::vector<uint8_t> plain = makeBundle("ui/icons", "v1", nullptr);
    std::vector<uint8_t> signedBundle = makeBundle("ui/icons", "v1", &signer);
    std::atomic<int> gets{0};
    TestServer server{[this](const Seen& req) {
        ++gets;
        const auto& b = req.target == "/signed" ? signedBundle : plain;
        return Plan{200, {}, std::string(b.begin(), b.end())};
    }};
    ScratchDir dir;
    BundleCache cache{dir.path() / "cache"};
    WebClient client{WebLimits{}, false};

    // The callback only stores the result; pumping the client is what lets the request finish. If
    // no answer comes, the caller gets a result with a null archive instead of an empty optional.
    BundleFetchResult run(const BundleFetch& f) {
        std::optional<BundleFetchResult> got;
        fetchBundle(client, &cache, f, [&](BundleFetchResult& r) { got = std::move(r); });
        EXPECT_TRUE(pumpUntil(client, [&] { return got.has_value(); }));
        return got.value_or(BundleFetchResult{nullptr, "no answer", 0, false});
    }
    BundleFetch fetch(std::string target, uint32_t version, std::string hash) {
        return BundleFetch{server.url(target), version, "ui/icons", std::move(hash), {}, true};
    }
};

TEST_F(BundleFetching, TheContentHashIsCheckedBeforeAnythingIsCached) {
    app::LogCapture capture;
    struct Case {
        std::string what;
        uint32_t version;
        std::string hash;
        bool ok;
        bool cached;
    } cases[] = {
        {"matching hash", 0, hex(plain), true, true},
        {"upper-case hash", 0,
         [&] {
             std::string h = hex(plain);
             for (char& c : h)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return h;
         }(),
         true, true},
        {"wrong hash", 0, std::string(64, '0'), false, false},
        {"versioned, hash not binding", 7, std::string(64, '0'), true, true},
        {"no version, no hash", 0, "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first two cases share one cache key, so without this the second would be served from
        // the cache and fail the fromCache check.
        fs::remove_all(cache.folder());
        BundleFetch f = fetch("/plain", c.version, c.hash);
        BundleFetchResult r = run(f);
        EXPECT_EQ(r.archive != nullptr, c.ok) << r.error;
        EXPECT_FALSE(r.fromCache);
        auto key = bundleCacheKey(f);
        // A request without a key counts as not cached, and the short circuit avoids dereferencing
        // it.
        EXPECT_EQ(key && cache.contains(*key), c.cached);
        if (r.archive) {
            EXPECT_EQ(r.archive->bundleName(), "ui/icons");
        }
    }
}

TEST_F(BundleFetching, CachedCopiesAreServedWithoutANewDownloadAndRecheckedFirst) {
    BundleFetch f = fetch("/plain", 3, "");
    ASSERT_TRUE(run(f).archive);
    EXPECT_EQ(gets.load(), 1);
    BundleFetchResult again = run(f);
    ASSERT_TRUE(again.archive) << again.error;
    EXPECT_TRUE(again.fromCache);
    EXPECT_EQ(gets.load(), 1);

    // A damaged entry is dropped and fetched again, never used.
    app::LogCapture capture;
    // Overwrites the entry behind the cache's back, so the next run must notice the damage, log
    // one warning and download again.
    writeFile(cache.fileFor(*bundleCacheKey(f)), "garbage");
    BundleFetchResult healed = run(f);
    ASSERT_TRUE(healed.archive) << healed.error;
    EXPECT_FALSE(healed.fromCache);
    EXPECT_EQ(gets.load(), 2);
    EXPECT_EQ(capture.sink().count(app::LogLevel::Warning, "ui/icons"), 1u);
    // The fresh download must also have replaced the damaged bytes on disk.
    EXPECT_EQ(readFile(cache.fileFor(*bundleCacheKey(f))), std::string(plain.begin(), plain.end()));

    // The manifest bundle bypasses the cache.
    f.useCache = false;
    // A good entry exists at this point, so the third request proves the cache was skipped rather
    // than missed.
    EXPECT_FALSE(run(f).fromCache);
    EXPECT_EQ(gets.load(), 3);
}

// The two addresses differ, so each bundle has its own key even though both use version 5. The
// rejected unsigned bundle must leave no entry behind.
TEST_F(BundleFetching, WithAPublicKeyOnlySignedBundlesAreAccepted) {
    app::LogCapture capture;
    for (bool isSigned : {false, true}) {
        SCOPED_TRACE(isSigned ? "signed" : "unsigned");
        BundleFetch f = fetch(isSigned ? "/signed" : "/plain", 5, "");
        f.publicKey = signer.publicKey();
        BundleFetchResult r = run(f);
        EXPECT_EQ(r.archive != nullptr, isSigned) << r.error;
        EXPECT_EQ(cache.contains(*bundleCacheKey(f)), isSigned);
    }
}

}  // namespace
}  // namespace pc::web
