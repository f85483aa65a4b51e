/*
 * Collects assets in memory and writes them as a zip whose bytes depend on the content and the zip
 * library, not on the clock or time zone. Adding an asset registers it in the index, and
 * non-sprite bytes are also kept for an entry of their own. Writing puts the index first, then the
 * stored entries in the order they were added, and finally the signature when a key is given.
 */
#include "runtime/content/bundle_writer.hpp"

#include <fmt/format.h>
#include <zip.h>

namespace pc::content {

namespace {

// 1980-01-01 00:00:00, the earliest time a zip entry can carry; written as
// raw DOS fields so the local time zone never enters the bytes.
constexpr zip_uint16_t kDosTime = 0;
// The fields are years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in the low
// five bits: 0, 1 and 1 give 33.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Zip keeps the Unix mode in the upper 16 bits of the external attributes; 0100644 is a regular
// file that its owner can write and others can read.
constexpr zip_uint32_t kUnixFileMode = 0100644u << 16;

}  // namespace

bool BundleWriter::add(std::string name, AssetKind kind, std::string bytes, std::string& error) {
    if (kind == AssetKind::Sprite) {
        error = "sprites are added with addSprite";
        return false;
    }
    // The index goes first because it can refuse the entry; a refused asset then leaves no bytes
    // behind in m_stored. The name is copied here since both the message and m_stored still need
    // it.
    if (!m_index.add(IndexEntry{name, kind, std::nullopt}, error)) {
        error = fmt::format("asset '{}': {}", name, error);
        return false;
    }
    m_stored.emplace_back(std::move(name), std::move(bytes));
    return true;
}

bool BundleWriter::addSprite(std::string name, SpriteData sprite, std::string& error) {
    // name is moved into the index entry below, so the error message needs its own copy.
    std::string label = name;
    if (!m_index.add(IndexEntry{std::move(name), AssetKind::Sprite, std::move(sprite)}, error)) {
        error = fmt::format("sprite '{}': {}", label, error);
        return false;
    }
    return true;
}

bool BundleWriter::write(std::string_view bundleName, const SigningKey* key,
                         std::vector<uint8_t>& out, std::string& error) const {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.emplace_back(std::string(BundleIndex::kEntryName), m_index.serialize());
    for (const auto& e : m_stored)
        entries.push_back(e);
    // The signature covers the bundle name and the entries gathered so far, index included. It is
    // appended after the digest is taken, so it cannot cover itself, and a reader must leave it
    // out when rebuilding the message.
    if (key) {
        BundleDigest digest;
        for (const auto& [name, bytes] : entries)
            digest.add(name, bytes);
        std::vector<uint8_t> message = digest.message(bundleName);
        auto sig = key->sign(message);
        entries.emplace_back(std::string(BundleIndex::kSignatureEntryName),
                             std::string(reinterpret_cast<const char*>(sig.data()), sig.size()));
    }
    return writeDeterministicZip(entries, out, error);
}

bool writeDeterministicZip(const std::vector<std::pair<std::string, std::string>>& entries,
                           std::vector<uint8_t>& out, std::string& error) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (!target) {
        error = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return false;
    }
    zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &ze);
    if (!za) {
        error = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        zip_source_free(target);
        return false;
    }
    zip_error_fini(&ze);
    // Keep the target past zip_close so its bytes can be read back.
    zip_source_keep(target);
    // why has to be a copy, because zip_strerror returns text owned by the archive that is
    // discarded here. Two references to target are dropped: the archive's own by zip_discard and
    // the kept one by zip_source_free.
    auto fail = [&](const std::string& why) {
        error = why;
        zip_discard(za);
        zip_source_free(target);
        return false;
    };
    for (const auto& [name, bytes] : entries) {
        // The final 0 means libzip neither copies nor frees the bytes. It reads them during
        // zip_close, so entries must stay unchanged until then.
        zip_source_t* s = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
        if (!s)
            return fail(zip_strerror(za));
        // On success the archive takes over s; on failure it is still ours to free.
        zip_int64_t i = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (i < 0) {
            zip_source_free(s);
            return fail(fmt::format("entry '{}': {}", name, zip_strerror(za)));
        }
        auto at = static_cast<zip_uint64_t>(i);
        if (zip_file_set_dostime(za, at, kDosTime, kDosDate, 0) != 0 ||
            zip_set_file_compression(za, at, ZIP_CM_DEFLATE, 9) != 0 ||
            zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX, kUnixFileMode) != 0) {
            return fail(fmt::format("entry '{}': {}", name, zip_strerror(za)));
        }
    }
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    if (zip_close(za) != 0) {
        std::string why = zip_strerror(za);
        zip_discard(za);
        zip_source_free(target);
        error = why;
        return false;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(target, &st) != 0 || zip_source_open(target) != 0) {
        error = "cannot read the written archive";
        zip_source_free(target);
        return false;
    }
    out.resize(st.size);
    zip_int64_t got = st.size ? zip_source_read(target, out.data(), st.size) : 0;
    zip_source_close(target);
    zip_source_free(target);
    if (got != static_cast<zip_int64_t>(st.size)) {
        error = "cannot read the written archive";
        return false;
    }
    return true;
}

}  // namespace pc::content
