/*
 * Encrypts and decrypts message bodies with AES-128 in ECB mode and PKCS7 padding, through
 * OpenSSL. configure checks a key and stores it until the first getInstance call, which takes it,
 * wipes the stored copy and builds one cipher context per direction. From then on configure
 * refuses, so the key must be set before anything asks for the instance; without one, every call
 * returns an error result. Each direction has its own lock, so an encryption and a decryption can
 * run side by side.
 */
#include "net/aes_helper.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <mutex>

#include "runtime/app/settings.hpp"

namespace pc::net {

namespace {

constexpr std::size_t kBlock = 16;

// The key the process-wide instance will be created with. Guarded by g_keyLock;
// wiped once the instance has its transforms.
std::mutex g_keyLock;
std::string g_key;
// Goes true when the instance takes its key, even an empty one, and is not set back.
bool g_instanceCreated = false;

// Reports the oldest entry of the thread's OpenSSL error queue and clears the rest, so a later
// failure cannot pick up a stale reason.
std::string opensslError(std::string_view what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return std::string(what);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return fmt::format("{} ({})", what, text);
}

// OPENSSL_cleanse is used because clear() leaves the bytes in memory and a plain memset may be
// optimized away.
void wipe(std::string& s) {
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace

// A cipher context carries state between calls, so its lock must be held for a whole message.
// Freeing a null context is harmless.
struct AESHelper::Transform {
    std::mutex lock;
    EVP_CIPHER_CTX* ctx = nullptr;
    ~Transform() { EVP_CIPHER_CTX_free(ctx); }
};

std::string AESHelper::checkKey(std::string_view key) {
    if (key.empty())
        return "no key is set";
    if (key.size() != kKeySize)
        return "the key must be exactly 16 bytes";
    return {};
}

CipherKeyStatus AESHelper::configure(const app::Settings& settings) {
    return configure(settings.bodyCipherKey(),
                     settings.source().empty() ? "settings" : settings.source());
}

CipherKeyStatus AESHelper::configure(std::string_view key, std::string_view source) {
    std::string why = checkKey(key);
    if (!why.empty()) {
        return {false, fmt::format("{}: \"bodyCipherKey\": {}; server bodies cannot be "
                                   "encrypted or decrypted",
                                   source, why)};
    }
    // InstanceKey takes the same lock, so a configure racing the first getInstance either gets its
    // key in or is refused.
    std::lock_guard lock(g_keyLock);
    if (g_instanceCreated) {
        return {false, fmt::format("{}: \"bodyCipherKey\": the body cipher is already in use; "
                                   "its key cannot change",
                                   source)};
    }
    // Wiped before assigning, since assign may release the old storage with the key still in it.
    wipe(g_key);
    g_key.assign(key);
    return {true, {}};
}

namespace {

// The configured key handed to the instance; both copies are wiped as soon as
// the transforms hold the key schedule.
struct InstanceKey {
    std::string key;
    InstanceKey() {
        std::lock_guard lock(g_keyLock);
        g_instanceCreated = true;
        key = g_key;
        wipe(g_key);
    }
    // The temporary lives until the AESHelper constructor has returned, so the key view stays
    // valid during setup and is wiped right after.
    ~InstanceKey() { wipe(key); }
};

}  // namespace

AESHelper& AESHelper::getInstance() {
    // A function-local static is created exactly once even when two threads
    // (a request on the main thread, a reply on an I/O thread) arrive together.
    static AESHelper instance(InstanceKey{}.key);
    return instance;
}

AESHelper::AESHelper(std::string_view key) {
    m_keyError = checkKey(key);
    if (!m_keyError.empty())
        return;
    auto make = [&](int enc) -> std::unique_ptr<Transform> {
        auto t = std::make_unique<Transform>();
        t->ctx = EVP_CIPHER_CTX_new();
        if (!t->ctx ||
            EVP_CipherInit_ex(t->ctx, EVP_aes_128_ecb(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                              enc) != 1 ||
            EVP_CIPHER_CTX_set_padding(t->ctx, 1) != 1) {
            m_keyError = opensslError("the cipher could not be set up");
            return nullptr;
        }
        return t;
    };
    m_encrypt = make(1);
    m_decrypt = make(0);
    // Both directions exist or neither does; usable() and the locking in Encrypt and Decrypt rely
    // on that.
    if (!m_encrypt || !m_decrypt) {
        m_encrypt.reset();
        m_decrypt.reset();
    }
}

AESHelper::~AESHelper() = default;

bool AESHelper::usable() const {
    return m_encrypt && m_decrypt;
}

namespace {

// One whole message through a transform; the context is re-armed with its
// key schedule kept, so every call starts from a clean state.
CipherResult run(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> src, std::string_view op) {
    CipherResult r;
    if (src.size() > static_cast<std::size_t>(INT_MAX) - kBlock) {
        r.error = fmt::format("{}: input of {} bytes is too large", op, src.size());
        return r;
    }
    // Null arguments keep the cipher and key, and -1 keeps the direction. This drops any partial
    // block left by a failed call.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, -1) != 1) {
        r.error = opensslError(fmt::format("{}: the cipher could not be reset", op));
        return r;
    }
    // Padding adds 1 to 16 bytes. Encrypting 20 bytes reserves 36; update writes 16 and final 16,
    // so the result is cut to 32.
    r.data.resize(src.size() + kBlock);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx, r.data.data(), &n, src.data(), static_cast<int>(src.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, r.data.data() + n, &tail) != 1) {
        r.data.clear();
        r.error = opensslError(fmt::format("{}: the cipher failed", op));
        return r;
    }
    r.data.resize(static_cast<std::size_t>(n + tail));
    return r;
}

std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

CipherResult AESHelper::Encrypt(std::span<const std::uint8_t> src) {
    if (!usable())
        return {{}, "Encrypt: the body cipher has no usable key (" + m_keyError + ")"};
    std::lock_guard lock(m_encrypt->lock);
    return run(m_encrypt->ctx, src, "Encrypt");
}

CipherResult AESHelper::Encrypt(std::string_view src) {
    return Encrypt(bytesOf(src));
}

CipherResult AESHelper::Decrypt(std::span<const std::uint8_t> src) {
    if (!usable())
        return {{}, "Decrypt: the body cipher has no usable key (" + m_keyError + ")"};
    // Padding makes even an empty message one full block, so Encrypt never produces an empty or
    // uneven length.
    if (src.empty() || src.size() % kBlock != 0) {
        return {
            {},
            fmt::format("Decrypt: {} bytes is not a whole number of 16-byte blocks", src.size())};
    }
    std::lock_guard lock(m_decrypt->lock);
    CipherResult r = run(m_decrypt->ctx, src, "Decrypt");
    if (!r.ok())
        r.error = "Decrypt: the padding is not valid PKCS7";
    return r;
}

CipherResult AESHelper::Decrypt(std::string_view src) {
    return Decrypt(bytesOf(src));
}

}  // namespace pc::net
