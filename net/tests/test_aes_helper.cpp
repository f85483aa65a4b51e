/*
 * Checks AESHelper's AES-128 in ECB mode with PKCS7 padding against known answers, against OpenSSL
 * called directly and by round trips, then its refusals, its key rules and its use from several
 * threads. Most of the tests build their own helper from a key. Those that need the process-wide
 * instance run in child processes, because its key can no longer be changed once it is in use.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "net/aes_helper.hpp"
#include "runtime/app/settings.hpp"
#include "wire_fixtures.hpp"

namespace pc::net {
namespace {

using testing::hex;
using testing::kTestKey;
using testing::text;

// Raw AES-ECB of whole blocks without padding, straight from the library, to
// build ciphertexts whose padding is broken on purpose.
Bytes rawEncrypt(std::string_view key, const Bytes& blocks) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The library takes 16 bytes from the key pointer and is not told the length, so a shorter key
    // must not be passed.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    // Without padding the output is as long as the input, which must therefore be a multiple of 16
    // bytes.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One spare block, because the update call may in general write up to a block more than it is
    // given. The resize at the end cuts the vector to what was written.
    Bytes out(blocks.size() + 16);
    int n = 0, tail = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, blocks.data(), static_cast<int>(blocks.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

TEST(AESHelperTest, MatchesTheStandardsKnownAnswers) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The hex digits are turned into 16 raw bytes first; passed as they stand they would be a
        // 32-byte key.
        AESHelper aes(text(hex(c.key)));
        ASSERT_TRUE(aes.usable());
        CipherResult enc = aes.Encrypt(hex(c.plain));
        ASSERT_TRUE(enc.ok()) << enc.error;
        // A plain text that exactly fills its block still gets a whole block of padding, so 16
        // bytes become 32. Without it, the last data byte could be taken for a padding count.
        ASSERT_EQ(enc.data.size(), 32u);
        EXPECT_EQ(Bytes(enc.data.begin(), enc.data.begin() + 16), hex(c.cipher));
        // The second block is the full padding block, as the library itself makes it.
        EXPECT_EQ(Bytes(enc.data.begin() + 16, enc.data.end()),
                  rawEncrypt(text(hex(c.key)), Bytes(16, 16)));
        CipherResult dec = aes.Decrypt(enc.data);
        ASSERT_TRUE(dec.ok()) << dec.error;
        EXPECT_EQ(dec.data, hex(c.plain));
    }
}

TEST(AESHelperTest, RoundTripsEveryLengthWithPkcs7Growth) {
    AESHelper aes(kTestKey);
    // These lengths take in two block boundaries and a byte on either side: 15 bytes give 16, 16
    // give 32 and 33 give 48.
    for (size_t len = 0; len <= 33; ++len) {
        SCOPED_TRACE(len);
        Bytes plain(len);
        // As 37 is odd, the bytes of one input all differ even after wrapping at 256, so a swapped
        // or lost byte shows up.
        for (size_t i = 0; i < len; ++i)
            plain[i] = static_cast<std::uint8_t>(i * 37 + 11);
        CipherResult enc = aes.Encrypt(plain);
        ASSERT_TRUE(enc.ok()) << enc.error;
        EXPECT_EQ(enc.data.size(), (len / 16 + 1) * 16);
        CipherResult dec = aes.Decrypt(enc.data);
        ASSERT_TRUE(dec.ok()) << dec.error;
        EXPECT_EQ(dec.data, plain);
    }
}

TEST(AESHelperTest, EqualPlainBlocksGiveEqualCipherBlocks) {
    AESHelper aes(kTestKey);
    // Two identical blocks, and a third of padding, hence 48 bytes. ECB encrypts each block on its
    // own, so a change to a chaining mode would fail here.
    CipherResult enc = aes.Encrypt(std::string(32, 'A'));
    ASSERT_TRUE(enc.ok());
    ASSERT_EQ(enc.data.size(), 48u);
    EXPECT_TRUE(std::equal(enc.data.begin(), enc.data.begin() + 16, enc.data.begin() + 16));
}

TEST(AESHelperTest, RefusesBadLengthsAndBadPadding) {
    AESHelper aes(kTestKey);
    // Overwrites the end of a block of 0x41 bytes. The filler is 65, above the highest padding
    // count of 16, so it never passes as padding itself.
    auto withLast = [](std::initializer_list<std::uint8_t> tail) {
        Bytes block(16, 0x41);
        std::copy(tail.begin(), tail.end(), block.end() - static_cast<long>(tail.size()));
        return block;
    };
    // 17 bytes encrypt to 32, so the cut-off case below has 31.
    CipherResult good = aes.Encrypt(std::string_view("seventeen bytes!!"));
    ASSERT_TRUE(good.ok());
    struct Case {
        const char* what;
        Bytes cipher;
        const char* error;
    };
    // The first four inputs fail on length alone; an empty one is wrong too, since even an empty
    // body encrypts to one padding block. The rest are whole blocks whose last byte is outside 1
    // to 16, or names a count that the bytes before it don't bear out: 2, 3, 3 claims three bytes
    // of 3.
    const Case cases[] = {
        {"empty", {}, "not a whole number"},
        {"15 bytes", Bytes(15, 1), "not a whole number"},
        {"17 bytes", Bytes(17, 1), "not a whole number"},
        {"a block cut off", Bytes(good.data.begin(), good.data.end() - 1), "not a whole number"},
        {"last byte 0", rawEncrypt(kTestKey, withLast({0})), "padding"},
        {"last byte 17", rawEncrypt(kTestKey, withLast({17})), "padding"},
        {"last byte 255", rawEncrypt(kTestKey, withLast({255})), "padding"},
        {"3 not all 3", rawEncrypt(kTestKey, withLast({2, 3, 3})), "padding"},
        {"16 not all 16", rawEncrypt(kTestKey, withLast({15, 16})), "padding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CipherResult r = aes.Decrypt(c.cipher);
        EXPECT_FALSE(r.ok());
        // A refused message must not hand out partly decrypted bytes.
        EXPECT_TRUE(r.data.empty());
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
    // The failures leave the transform clean for the next message.
    CipherResult again = aes.Decrypt(good.data);
    ASSERT_TRUE(again.ok()) << again.error;
    EXPECT_EQ(std::string(again.data.begin(), again.data.end()), "seventeen bytes!!");
}

TEST(AESHelperTest, KeyMustBeSixteenBytesAndIsNeverQuoted) {
    struct Case {
        std::string key;
        bool ok;
    };
    // The two plain ASCII keys that are refused have 14 and 17 bytes, one on each side of the
    // length required.
    const Case cases[] = {
        {"", false},
        {"SHORT-TEST-KEY", false},
        {"TEST-ONLY-KEY-17c", false},
        // Sixteen characters but thirty-two bytes.
        {"éééééééééééééééé", false},
        {std::string(kTestKey), true},
        // Eight characters in sixteen bytes: the bytes count.
        {"éééééééé", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // checkKey returns the error text, which is empty for a good key.
        EXPECT_EQ(AESHelper::checkKey(c.key).empty(), c.ok);
        AESHelper aes(c.key);
        EXPECT_EQ(aes.usable(), c.ok);
        CipherResult enc = aes.Encrypt(std::string_view("body"));
        EXPECT_EQ(enc.ok(), c.ok);
        // Good keys stop here, so the configure call below sees only keys it has to refuse.
        if (c.ok)
            continue;
        // No usable key is a failure, never the body passed through.
        EXPECT_TRUE(enc.data.empty());
        EXPECT_FALSE(aes.Decrypt(Bytes(16, 0)).ok());
        EXPECT_NE(enc.error.find("no usable key"), std::string::npos);
        // Searching for an empty string succeeds at position 0 in any text, so the check for a
        // quoted key makes sense only for a non-empty one.
        if (!c.key.empty()) {
            EXPECT_EQ(enc.error.find(c.key), std::string::npos);
        }
        CipherKeyStatus status = AESHelper::configure(c.key, "test.json");
        EXPECT_FALSE(status.ok);
        EXPECT_NE(status.error.find("test.json: \"bodyCipherKey\""), std::string::npos)
            << status.error;
        if (!c.key.empty()) {
            EXPECT_EQ(status.error.find(c.key), std::string::npos);
        }
    }
}

TEST(AESHelperTest, ConfigureReadsTheSettingsKey) {
    app::Settings none;
    CipherKeyStatus missing = AESHelper::configure(none);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("\"bodyCipherKey\": no key is set"), std::string::npos)
        << missing.error;

    app::Settings withKey;
    ASSERT_TRUE(
        app::Settings::parse(R"({"bodyCipherKey": "TEST-ONLY-KEY-16"})", "s.json", withKey));
    // This can succeed because the tests that put the process-wide instance to use do so in child
    // processes.
    EXPECT_TRUE(AESHelper::configure(withKey).ok);
}

TEST(AESHelperTest, OneEncryptionAndOneDecryptionRunAtOnce) {
    AESHelper aes(kTestKey);
    const std::string plain(100, 'p');
    // The same key and body always give the same bytes in ECB, so this one result serves as the
    // reference for each later encryption.
    const Bytes cipher = aes.Encrypt(plain).data;
    // One count for each of the three threads: none starts its loop before all have arrived, which
    // makes the calls overlap.
    std::latch start(3);
    auto encryptor = [&](int& bad) {
        start.arrive_and_wait();
        for (int i = 0; i < 300; ++i)
            bad += aes.Encrypt(plain).data != cipher;
    };
    auto decryptor = [&](int& bad) {
        start.arrive_and_wait();
        for (int i = 0; i < 300; ++i) {
            Bytes d = aes.Decrypt(cipher).data;
            bad += std::string(d.begin(), d.end()) != plain;
        }
    };
    // Each thread counts mismatches in its own variable, so no lock is needed, and the sums are
    // read only after the joins.
    int bad1 = 0, bad2 = 0, bad3 = 0;
    std::thread t1(encryptor, std::ref(bad1));
    std::thread t2(encryptor, std::ref(bad2));
    std::thread t3(decryptor, std::ref(bad3));
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(bad1 + bad2 + bad3, 0);
}

// The process-wide instance is created once per process, so its first use is
// checked in a fresh child process; each body returns the child's exit code.
int firstUseFromTwoThreads() {
    // The key has to be set before the first getInstance call. Each exit code names a different
    // failed step.
    if (!AESHelper::configure(kTestKey, "test"))
        return 3;
    std::latch start(2);
    AESHelper* seen[2] = {nullptr, nullptr};
    Bytes enc[2];
    auto use = [&](int i) {
        start.arrive_and_wait();
        seen[i] = &AESHelper::getInstance();
        enc[i] = seen[i]->Encrypt(std::string_view("x")).data;
    };
    std::thread a(use, 0), b(use, 1);
    a.join();
    b.join();
    AESHelper local(kTestKey);
    // The check for empty output matters because two failed encryptions would also compare equal.
    // The local helper shows that the shared instance really took the configured key.
    if (seen[0] != seen[1] || enc[0].empty() || enc[0] != enc[1] ||
        enc[0] != local.Encrypt(std::string_view("x")).data)
        return 1;
    // Once in use, the key cannot be swapped underneath the connection.
    if (AESHelper::configure("TEST-ONLY-KEY-xx", "test").ok)
        return 2;
    return 0;
}

// Must run in a process where no key has been configured.
int useWithoutKey() {
    AESHelper& aes = AESHelper::getInstance();
    CipherResult enc = aes.Encrypt(std::string_view("plain body"));
    return !aes.usable() && !enc.ok() && enc.data.empty() ? 0 : 1;
}

class AESHelperInstanceTest : public ::testing::Test {
  protected:
    // In this style the child starts the test program afresh and runs just the one test, so a key
    // configured by an earlier test does not carry over.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AESHelperInstanceTest, FirstUseFromTwoThreadsCreatesOneInstance) {
    // _Exit passes the code on at once, without running exit handlers or static destructors in the
    // child.
    EXPECT_EXIT(std::_Exit(firstUseFromTwoThreads()), ::testing::ExitedWithCode(0), "");
}

TEST_F(AESHelperInstanceTest, WithoutAConfiguredKeyEveryCallFails) {
    EXPECT_EXIT(std::_Exit(useWithoutKey()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pc::net
