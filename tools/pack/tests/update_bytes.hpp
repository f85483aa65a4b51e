#pragma once

// What the tests of the content update read back: a file's bytes and the MD5
// the file list gives for them, computed here and not by the packer, so a
// wrong hash in the list cannot agree with itself.

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include "runtime/content/signature.hpp"

namespace pc::pack::test_support {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Lower-case hex, as the file list writes it.
inline std::string md5(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    return content::toHex(std::span<const uint8_t>(d, n));
}

}  // namespace pc::pack::test_support
