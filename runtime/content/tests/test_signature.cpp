#include <gtest/gtest.h>

#include "content_fixtures.hpp"

namespace pc::content {
namespace {

using testing::ContentTest;

TEST(PublicKeyText, IsBase64OfTheRaw32Bytes) {
    SigningKey key = SigningKey::generate();
    std::string text = key.publicKey().toBase64();
    EXPECT_EQ(text.size(), 44u);
    std::string error;
    auto back = PublicKey::fromBase64(" " + text + "\n", error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->bytes(), key.publicKey().bytes());

    for (std::string bad : {std::string(), text.substr(0, 43), text + "AA", std::string(44, '!'),
                            std::string(43, 'A') + "A"}) {
        EXPECT_FALSE(PublicKey::fromBase64(bad, error)) << bad;
        EXPECT_NE(error.find("content public key"), std::string::npos);
    }
}

TEST(SigningKeyPem, RoundTripsAndRefusesOtherText) {
    SigningKey key = SigningKey::generate();
    std::string error;
    auto back = SigningKey::fromPem(key.toPem(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->publicKey().bytes(), key.publicKey().bytes());
    EXPECT_FALSE(SigningKey::fromPem(
        "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", error));
    EXPECT_FALSE(SigningKey::fromPemFile("/nonexistent/key.pem", error));
    EXPECT_NE(error.find("/nonexistent/key.pem"), std::string::npos);
}

// Signed bundles and the ways they can be wrong. Each case makes the archive
// bytes, the name it is opened under and the key it is checked with.
TEST_F(ContentTest, SignatureCoversNameAndEveryEntry) {
    SigningKey key = SigningKey::generate();
    SigningKey other = SigningKey::generate();
    auto signedBundle = [&] {
        BundleWriter w;
        std::string e;
        EXPECT_TRUE(w.add("Patcher.lua_64.bytes", AssetKind::Text, "return 1", e));
        EXPECT_TRUE(w.add("Main.lua_64.bytes", AssetKind::Text, "return 2", e));
        return testing::writeBundle(w, "lua/lua_update", &key);
    };
    auto tampered = [&](auto change) {
        auto entries = testing::readZip(signedBundle());
        change(entries);
        return testing::zipOf(entries);
    };
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* openedAs;
        const SigningKey* checkWith;
        SignatureStatus status;
    } cases[] = {
        {"valid", signedBundle(), "lua/lua_update", &key, SignatureStatus::Valid},
        {"entry changed", tampered([](testing::Entries& e) { e[1].second = "return 666"; }),
         "lua/lua_update", &key, SignatureStatus::Invalid},
        {"index changed (kinds swapped)", tampered([](testing::Entries& e) {
             e[0].second =
                 R"({"format": 1, "assets": [{"name": "Patcher.lua_64.bytes", "kind": "Template"},
                              {"name": "Main.lua_64.bytes", "kind": "TextAsset"}]})";
         }),
         "lua/lua_update", &key, SignatureStatus::Invalid},
        {"opened under another name", signedBundle(), "lua/lua", &key, SignatureStatus::Invalid},
        {"signature removed", tampered([](testing::Entries& e) { e.pop_back(); }), "lua/lua_update",
         &key, SignatureStatus::Missing},
        {"signature cut short", tampered([](testing::Entries& e) { e.back().second.resize(10); }),
         "lua/lua_update", &key, SignatureStatus::Invalid},
        {"wrong key", signedBundle(), "lua/lua_update", &other, SignatureStatus::Invalid},
        {"unsigned", testing::textBundle("lua/lua_update", "x"), "lua/lua_update", &key,
         SignatureStatus::Missing},
    };
    for (const Case& c : cases) {
        std::string error;
        auto archive = BundleArchive::open(c.bytes, c.openedAs, error);
        ASSERT_TRUE(archive) << c.label << ": " << error;
        std::string reason;
        EXPECT_EQ(archive->verify(c.checkWith->publicKey(), reason), c.status) << c.label;
        EXPECT_EQ(reason.empty(), c.status == SignatureStatus::Valid) << c.label << ": " << reason;
    }
}

TEST(BundleSigning, SameInputGivesSameBytes) {
    SigningKey key = SigningKey::generate();
    for (const SigningKey* k :
         {static_cast<const SigningKey*>(nullptr), static_cast<const SigningKey*>(&key)}) {
        auto a = testing::textBundle("lua/lua", "print(1)", k);
        auto b = testing::textBundle("lua/lua", "print(1)", k);
        EXPECT_EQ(a, b);
        EXPECT_NE(a, testing::textBundle("lua/lua", "print(2)", k));
    }
}

}  // namespace
}  // namespace pc::content
