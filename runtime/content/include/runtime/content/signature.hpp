#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc::content {

using Sha256 = std::array<uint8_t, 32>;

/// Any thread. SHA-256 of the bytes.
Sha256 sha256(std::span<const uint8_t> bytes);
Sha256 sha256(std::string_view bytes);
/// Any thread. Lower-case hex of the bytes.
std::string toHex(std::span<const uint8_t> bytes);

/// An Ed25519 public key. Its text form (the "contentPublicKey" setting) is
/// the base64 of the raw 32 bytes.
class PublicKey {
  public:
    /// Any thread. Nothing, with the reason, for text that is not base64 of 32 bytes.
    static std::optional<PublicKey> fromBase64(std::string_view text, std::string& error);
    std::string toBase64() const;
    const std::array<uint8_t, 32>& bytes() const { return m_bytes; }
    /// Any thread. True when `signature` is this key's signature of `message`.
    bool verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const;

  private:
    friend class SigningKey;
    std::array<uint8_t, 32> m_bytes{};
};

/// An Ed25519 private key (the packer's --key). Copies share the key.
class SigningKey {
  public:
    /// Any thread. Reads a PEM private key; nothing, with the reason, when the
    /// file is missing, unreadable or not an Ed25519 key.
    static std::optional<SigningKey> fromPemFile(const std::filesystem::path& file,
                                                 std::string& error);
    static std::optional<SigningKey> fromPem(std::string_view pem, std::string& error);
    /// Any thread. A fresh random key (tests, key set-up).
    static SigningKey generate();
    /// Any thread. The PEM text of the private key.
    std::string toPem() const;
    PublicKey publicKey() const;
    /// Any thread. The 64-byte signature of `message`.
    std::array<uint8_t, 64> sign(std::span<const uint8_t> message) const;

  private:
    std::shared_ptr<void> m_key;
};

/// Builds what a bundle's signature signs: the bundle's name and the SHA-256
/// over its entries, each added as name length, name, size and bytes, in the
/// bundle's index order. Any thread; one instance per bundle.
class BundleDigest {
  public:
    BundleDigest();
    void add(std::string_view entryName, std::string_view bytes);
    /// The signed message: the name's length and bytes, then the entries' hash.
    /// Ends the digest.
    std::vector<uint8_t> message(std::string_view bundleName);

  private:
    std::shared_ptr<void> m_ctx;
};

}  // namespace pc::content
