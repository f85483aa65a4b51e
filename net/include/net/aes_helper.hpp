#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "net/event_args.hpp"

namespace pc::app {
class Settings;
}

namespace pc::net {

/// Outcome of one cipher call.
struct CipherResult {
    Bytes data;
    /// Why it failed; empty on success.
    std::string error;
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

/// Outcome of installing the process's key.
struct CipherKeyStatus {
    bool ok = false;
    /// One line naming the settings file and key; never the key's value.
    std::string error;
    explicit operator bool() const { return ok; }
};

/// The cipher of message bodies: AES-128 in ECB mode with PKCS7 padding,
/// keyed with the 16 bytes of the settings' "bodyCipherKey" (the key the game
/// server shares). Encrypting and decrypting each have their own transform
/// and lock, so one of each can run at once on different threads; calls of
/// the same direction run one after the other. The key is a secret: nothing
/// here logs it or puts it into a message.
class AESHelper {
  public:
    static constexpr std::size_t kKeySize = 16;

    /// Any thread. Why `key` cannot key the cipher ("" when it can): it must
    /// be exactly 16 bytes.
    static std::string checkKey(std::string_view key);

    /// Start-up, before the first getInstance(). Checks the settings' key and
    /// installs it for the process-wide instance. Refused (with the error) for
    /// a missing or malformed key, and once the instance exists.
    static CipherKeyStatus configure(const app::Settings& settings);
    /// The same from a key text; `source` names where it came from.
    static CipherKeyStatus configure(std::string_view key, std::string_view source);

    /// Any thread. The process-wide instance, created once on first use (also
    /// when two threads use it first at once) from the configured key. Without
    /// one, every call fails with an error; it never passes bodies through.
    static AESHelper& getInstance();

    /// Any thread. An instance with its own key; an unusable key gives an
    /// instance whose calls fail.
    explicit AESHelper(std::string_view key);
    ~AESHelper();
    AESHelper(const AESHelper&) = delete;
    AESHelper& operator=(const AESHelper&) = delete;

    /// Any thread. The instance has a working key.
    bool usable() const;

    /// Any thread. PKCS7-padded AES-ECB of all of `src`: the next multiple of
    /// 16 above its length (16 bytes for an empty input).
    CipherResult Encrypt(std::span<const std::uint8_t> src);
    CipherResult Encrypt(std::string_view src);
    /// Any thread. The inverse; fails for a length that is not a positive
    /// multiple of 16 or invalid PKCS7 padding.
    CipherResult Decrypt(std::span<const std::uint8_t> src);
    CipherResult Decrypt(std::string_view src);

  private:
    struct Transform;
    std::unique_ptr<Transform> m_encrypt;
    std::unique_ptr<Transform> m_decrypt;
    std::string m_keyError;
};

}  // namespace pc::net
