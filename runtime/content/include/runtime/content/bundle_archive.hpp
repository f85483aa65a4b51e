#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/content/bundle_index.hpp"
#include "runtime/content/signature.hpp"

namespace pc::content {

/// Outcome of checking a bundle's signature.
enum class SignatureStatus { Valid, Missing, Invalid };

/// The bytes of one bundle opened as a zip archive, with its checked index.
/// Holds no engine objects, so it may be read on any thread: every member is
/// thread-safe (entry reads take the archive's lock).
class BundleArchive {
  public:
    /// Largest entry we inflate; a bundle claiming more is refused.
    static constexpr uint64_t kMaxEntrySize = 512ull << 20;

    /// Any thread. Opens an archive held in memory: reads its index and checks
    /// that the index and the entries agree (every stored asset present, no
    /// entry the index does not list). Nothing with an error naming
    /// `bundleName` and the fault.
    static std::shared_ptr<BundleArchive> open(std::vector<uint8_t> bytes, std::string bundleName,
                                               std::string& error);
    /// Any thread. Reads the whole file, then opens it as above.
    static std::shared_ptr<BundleArchive> openFile(const std::filesystem::path& file,
                                                   std::string bundleName, std::string& error);
    ~BundleArchive();
    BundleArchive(const BundleArchive&) = delete;
    BundleArchive& operator=(const BundleArchive&) = delete;

    const std::string& bundleName() const { return m_bundleName; }
    /// Empty for an archive opened from memory.
    const std::filesystem::path& file() const { return m_file; }
    const BundleIndex& index() const { return m_index; }
    /// The archive's bytes as read.
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

    /// Any thread. The bytes of the entry of exactly this name; false with the
    /// reason when it is missing or cannot be inflated.
    bool read(std::string_view entryName, std::string& out, std::string& error) const;

    /// Any thread. Whether the signature entry is there.
    bool isSigned() const { return m_signed; }
    /// Any thread. Recomputes the digest of every entry under this archive's
    /// bundle name and checks the stored signature with `key`; the reason is
    /// set for anything but Valid.
    SignatureStatus verify(const PublicKey& key, std::string& reason) const;

  private:
    BundleArchive() = default;
    void* m_zip = nullptr;  // zip_t*, guarded by m_mutex
    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_bytes;
    std::string m_bundleName;
    std::filesystem::path m_file;
    BundleIndex m_index;
    bool m_signed = false;
};

}  // namespace pc::content
