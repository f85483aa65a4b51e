/*
 * Opens a zip-based bundle held in memory, checks that its entries and its index agree, then
 * serves entry data and signature checks. openFile() loads a file and hands the bytes to open(),
 * which builds the archive object and its zip handle; read() and verify() work on that handle.
 * Entry data passes through readIndex(), which enforces the size limit. The handle reads straight
 * from m_bytes, so that buffer must stay unchanged while the handle lives.
 */
#include "runtime/content/bundle_archive.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <fstream>
#include <set>

#include "runtime/content/bundle_name.hpp"

namespace pc::content {

namespace {

zip_t* zipOf(void* p) {
    return static_cast<zip_t*>(p);
}

std::string zipMessage(zip_t* za) {
    // The library owns this text, so it is copied into a string that outlives the handle.
    const char* m = zip_strerror(za);
    return m ? m : "unknown archive error";
}

// Reads one entry by index; caller holds the archive lock.
bool readIndex(zip_t* za, zip_uint64_t i, std::string& out, std::string& error) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0) {
        error = zipMessage(za);
        return false;
    }
    // The size field means nothing unless its valid bit is set. The limit is checked before
    // out.resize(), so a huge claimed size never leads to a huge allocation.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > BundleArchive::kMaxEntrySize) {
        error = "entry too large";
        return false;
    }
    zip_file_t* f = zip_fopen_index(za, i, 0);
    if (!f) {
        error = zipMessage(za);
        return false;
    }
    out.resize(st.size);
    zip_int64_t got = st.size ? zip_fread(f, out.data(), st.size) : 0;
    // Probes for data past the stated size: for a size of 10, ten bytes must arrive and one more
    // read must return 0. A read error at that point fails the entry too.
    char extra;
    // A size that lies about the data is a broken archive, not a short entry.
    bool ok = got == static_cast<zip_int64_t>(st.size) && zip_fread(f, &extra, 1) == 0;
    if (!ok)
        error = got < 0 ? zip_file_strerror(f) : "entry size does not match its data";
    zip_fclose(f);
    return ok;
}

}  // namespace

BundleArchive::~BundleArchive() {
    // Discard drops the handle without writing anything back. It runs before the members are
    // destroyed, so m_bytes is still there while the library lets go of it.
    if (m_zip)
        zip_discard(zipOf(m_zip));
}

std::shared_ptr<BundleArchive> BundleArchive::open(std::vector<uint8_t> bytes,
                                                   std::string bundleName, std::string& error) {
    std::shared_ptr<BundleArchive> a(new BundleArchive());
    // The bytes must reach their final home before the zip source is made, because the source
    // keeps a pointer to them.
    a->m_bytes = std::move(bytes);
    a->m_bundleName = std::move(bundleName);
    auto fail = [&](std::string why) {
        error = fmt::format("bundle '{}': {}", a->m_bundleName, why);
        return nullptr;
    };

    zip_error_t ze;
    zip_error_init(&ze);
    // The 0 tells the library not to free the buffer; m_bytes stays the owner.
    zip_source_t* src = zip_source_buffer_create(a->m_bytes.data(), a->m_bytes.size(), 0, &ze);
    if (!src) {
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return fail(why);
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
    if (!za) {
        std::string why = std::string("not a zip archive: ") + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        // A failed open leaves the source with the caller. After a successful one the handle owns
        // it, so it must not be freed here again.
        zip_source_free(src);
        return fail(why);
    }
    zip_error_fini(&ze);
    // Stored at once, so that each later failure return releases the handle through the
    // destructor.
    a->m_zip = za;

    zip_int64_t count = zip_get_num_entries(za, 0);
    std::set<std::string, std::less<>> lowerNames;
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* n = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!n)
            return fail(zipMessage(za));
        // Names are compared in lower case, so 'Hero.png' and 'hero.png' in one archive are
        // refused. The index ignores case as well and could not tell them apart.
        if (!lowerNames.insert(toLowerAscii(n)).second) {
            return fail(fmt::format("entry '{}' appears twice (names ignore case)", n));
        }
        names.emplace_back(n);
    }

    zip_int64_t at = zip_name_locate(za, std::string(BundleIndex::kEntryName).c_str(), 0);
    if (at < 0)
        return fail(fmt::format("no index entry '{}'", BundleIndex::kEntryName));
    std::string text, why;
    if (!readIndex(za, static_cast<zip_uint64_t>(at), text, why)) {
        return fail(fmt::format("index entry: {}", why));
    }
    auto index = BundleIndex::parse(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), why);
    if (!index)
        return fail(why);
    a->m_index = std::move(*index);

    for (const IndexEntry& e : a->m_index.assets()) {
        // This lookup is case-sensitive, so the archive must spell the name exactly as the index
        // does.
        if (e.stored() && zip_name_locate(za, e.name.c_str(), 0) < 0) {
            return fail(fmt::format("asset '{}' is listed but has no entry", e.name));
        }
    }
    // Every entry must be one the index accounts for: the signature covers
    // index entries only, so an unlisted one could ride along unchecked.
    for (const std::string& n : names) {
        if (n == BundleIndex::kEntryName)
            continue;
        // Only notes that a signature is present; verify() checks it. A different-case spelling
        // falls through to the index lookup and is refused, since the index cannot list a reserved
        // name.
        if (n == BundleIndex::kSignatureEntryName) {
            a->m_signed = true;
            continue;
        }
        const IndexEntry* e = a->m_index.findStored(n);
        if (!e || e->name != n)
            return fail(fmt::format("entry '{}' is not in the index", n));
    }
    return a;
}

std::shared_ptr<BundleArchive> BundleArchive::openFile(const std::filesystem::path& file,
                                                       std::string bundleName, std::string& error) {
    // One sized read: going through the stream a character at a time cost
    // more than inflating the entries of a small bundle.
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    // On failure file_size() returns the largest uintmax_t, so ec must be tested before size is
    // used to allocate.
    if (ec || !in) {
        error = fmt::format("bundle file '{}': cannot be read", file.string());
        return nullptr;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A file that shrank under us reads short: that is a broken bundle, not
    // a smaller one.
    if (in.bad() || static_cast<uintmax_t>(in.gcount()) != size) {
        error = fmt::format("bundle file '{}': read error", file.string());
        return nullptr;
    }
    std::string why;
    auto a = open(std::move(bytes), std::move(bundleName), why);
    if (!a) {
        error = fmt::format("bundle file '{}': {}", file.string(), why);
        return nullptr;
    }
    // Set only here, so an archive made directly by open() has no file path.
    a->m_file = file;
    return a;
}

bool BundleArchive::read(std::string_view entryName, std::string& out, std::string& error) const {
    // The lookup and the read share one zip handle, so the lock covers both. On failure out may
    // already be resized or partly filled.
    std::lock_guard lock(m_mutex);
    zip_t* za = zipOf(m_zip);
    zip_int64_t at = zip_name_locate(za, std::string(entryName).c_str(), 0);
    if (at < 0) {
        error = fmt::format("bundle '{}': no entry '{}'", m_bundleName, entryName);
        return false;
    }
    std::string why;
    if (!readIndex(za, static_cast<zip_uint64_t>(at), out, why)) {
        error = fmt::format("bundle '{}': entry '{}': {}", m_bundleName, entryName, why);
        return false;
    }
    return true;
}

// Takes no lock itself because read() locks for each entry. Missing means there is no signature
// entry at all; a signature or content entry that cannot be read counts as Invalid.
SignatureStatus BundleArchive::verify(const PublicKey& key, std::string& reason) const {
    if (!m_signed) {
        reason = "it carries no signature";
        return SignatureStatus::Missing;
    }
    std::string sig, bytes, why;
    if (!read(BundleIndex::kSignatureEntryName, sig, why)) {
        reason = why;
        return SignatureStatus::Invalid;
    }
    BundleDigest digest;
    if (!read(BundleIndex::kEntryName, bytes, why)) {
        reason = why;
        return SignatureStatus::Invalid;
    }
    // The index goes in first, then the stored assets in index order. Assets without stored data
    // are still covered, because their description is part of the index bytes.
    digest.add(BundleIndex::kEntryName, bytes);
    for (const IndexEntry& e : m_index.assets()) {
        if (!e.stored())
            continue;
        if (!read(e.name, bytes, why)) {
            reason = why;
            return SignatureStatus::Invalid;
        }
        digest.add(e.name, bytes);
    }
    std::vector<uint8_t> message = digest.message(m_bundleName);
    if (!key.verify(message, std::span(reinterpret_cast<const uint8_t*>(sig.data()), sig.size()))) {
        reason = "its signature does not match its name and contents under the content key";
        return SignatureStatus::Invalid;
    }
    return SignatureStatus::Valid;
}

}  // namespace pc::content
