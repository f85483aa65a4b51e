/*
 * Wraps OpenSSL for SHA-256, Ed25519 keys and the message that a bundle signature covers. A signer
 * feeds the entries to BundleDigest in order, takes the message for a bundle name and signs it; a
 * verifier must rebuild the same bytes and check them with the public key. Parsing reports failure
 * through an error string and an empty optional, verification returns false, and key generation
 * and signing throw.
 */
#include "runtime/content/signature.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pc::content {

namespace {

EVP_PKEY* keyOf(const std::shared_ptr<void>& p) {
    return static_cast<EVP_PKEY*>(p.get());
}

// The deleter casts back to the real type, so the key is freed properly although the pointer is
// held as void. Copies of the pointer share one key, which goes with the last of them.
std::shared_ptr<void> ownKey(EVP_PKEY* key) {
    return std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

}  // namespace

Sha256 sha256(std::span<const uint8_t> bytes) {
    Sha256 out{};
    SHA256(bytes.data(), bytes.size(), out.data());
    return out;
}

Sha256 sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string toHex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // The high half comes first: 0xaf gives 10 and 15, written as "af".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::optional<PublicKey> PublicKey::fromBase64(std::string_view text, std::string& error) {
    // Whitespace around the value is common in hand-edited settings.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
        text.remove_suffix(1);
    // 32 bytes are ten groups of three plus two left over, so eleven groups of four characters
    // with exactly one '=' at the end. Two '=' would mean 31 bytes.
    if (text.size() != 44 || text[43] != '=' || text[42] == '=') {
        error = "a content public key is the base64 of 32 bytes (44 characters)";
        return std::nullopt;
    }
    // EVP_DecodeBlock does not subtract padding: 44 characters give 44 / 4 * 3 = 33 bytes. The
    // last one stands for the '=' and is not copied into the key.
    uint8_t raw[33];
    int n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(text.data()), 44);
    if (n != 33) {
        error = "the content public key is not valid base64";
        return std::nullopt;
    }
    PublicKey key;
    std::copy(raw, raw + 32, key.m_bytes.begin());
    return key;
}

std::string PublicKey::toBase64() const {
    // 32 bytes encode to 44 characters and a terminating zero, which fits in 64; n leaves the zero
    // out.
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, m_bytes.data(), static_cast<int>(m_bytes.size()));
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

bool PublicKey::verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const {
    if (signature.size() != 64)
        return false;
    EVP_PKEY* key =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, m_bytes.data(), m_bytes.size());
    if (!key)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 hashes internally and takes the message in one call.
    // OpenSSL can return 0 or a negative value on failure, so just 1 counts as valid.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                               message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

std::optional<SigningKey> SigningKey::fromPemFile(const std::filesystem::path& file,
                                                  std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read key file '" + file.string() + "'";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto key = fromPem(text.str(), error);
    if (!key)
        error = "key file '" + file.string() + "': " + error;
    return key;
}

std::optional<SigningKey> SigningKey::fromPem(std::string_view pem, std::string& error) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!key) {
        error = "not a PEM private key";
        return std::nullopt;
    }
    // PEM can hold other key types, such as RSA, that parse well but would not fit the fixed
    // 64-byte signatures used here.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        error = "not an Ed25519 key";
        return std::nullopt;
    }
    SigningKey out;
    out.m_key = ownKey(key);
    return out;
}

SigningKey SigningKey::generate() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // key must start as null, which tells EVP_PKEY_keygen to allocate a new one.
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
        EVP_PKEY_CTX_free(ctx);
        throw std::runtime_error("Ed25519 key generation failed");
    }
    EVP_PKEY_CTX_free(ctx);
    SigningKey out;
    out.m_key = ownKey(key);
    return out;
}

// No cipher is passed, so the text holds the private key unencrypted and must be handled as a
// secret.
std::string SigningKey::toPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, keyOf(m_key), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the text is copied before the BIO is freed.
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

PublicKey SigningKey::publicKey() const {
    PublicKey out;
    size_t len = out.m_bytes.size();
    EVP_PKEY_get_raw_public_key(keyOf(m_key), out.m_bytes.data(), &len);
    return out;
}

// Ed25519 uses no randomness when signing: the same key and message give the same 64 bytes, so
// signed bundles stay reproducible too.
std::array<uint8_t, 64> SigningKey::sign(std::span<const uint8_t> message) const {
    std::array<uint8_t, 64> sig{};
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, keyOf(m_key)) == 1 &&
              EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("Ed25519 signing failed");
    return sig;
}

namespace {

// Writes the length as eight bytes, highest first, whatever the machine's byte order: 258 ends in
// 01 02.
void putLength(EVP_MD_CTX* ctx, uint64_t n) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
    EVP_DigestUpdate(ctx, b, 8);
}

}  // namespace

BundleDigest::BundleDigest() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    m_ctx =
        std::shared_ptr<void>(ctx, [](void* c) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(c)); });
}

// Entries must be added in the same order when signing and verifying. The lengths keep ("ab", "c")
// apart from ("a", "bc"), which would otherwise both feed "abc".
void BundleDigest::add(std::string_view entryName, std::string_view bytes) {
    auto* ctx = static_cast<EVP_MD_CTX*>(m_ctx.get());
    // Lengths first, so no two different entry lists hash the same stream.
    putLength(ctx, entryName.size());
    EVP_DigestUpdate(ctx, entryName.data(), entryName.size());
    putLength(ctx, bytes.size());
    EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
}

// Builds the name length in eight bytes, the name, then the 32-byte hash; "ui/x" gives 8 + 4 + 32
// = 44 bytes. With the name inside, a signature does not carry over to the same content under
// another name. Finalising ends the digest, so call this once and after the last add.
std::vector<uint8_t> BundleDigest::message(std::string_view bundleName) {
    auto* ctx = static_cast<EVP_MD_CTX*>(m_ctx.get());
    uint8_t hash[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, hash, &len);
    std::vector<uint8_t> out;
    uint64_t n = bundleName.size();
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(n >> (56 - 8 * i)));
    out.insert(out.end(), bundleName.begin(), bundleName.end());
    out.insert(out.end(), hash, hash + len);
    return out;
}

}  // namespace pc::content
