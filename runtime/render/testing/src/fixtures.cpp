/*
 * Turns a picture into a hash, compares it with a stored one and leaves files behind for a person
 * to look at. The check hashes the target first and writes to disk only past its early return.
 * Both the hash and the PNG take the target's own pixel memory, without a copy in between.
 */
#include "runtime/render/testing/fixtures.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "runtime/content/asset.hpp"

namespace pc::render::testing {

std::string fingerprint(int width, int height, std::span<const uint8_t> rgba) {
    // The size is hashed too, so a 2x8 and a 4x4 image with the same 64 bytes get different
    // fingerprints.
    const std::string head = fmt::format("{}x{}\n", width, height);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, head.data(), head.size());
    EVP_DigestUpdate(ctx, rgba.data(), rgba.size());
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::string fingerprint(RenderTarget& target) {
    const TargetView v = target.targetView();
    return fingerprint(v.width, v.height,
                       std::span<const uint8_t>(v.rgba, static_cast<size_t>(v.width) * v.height * 4));
}

bool writePng(const std::filesystem::path& file, int width, int height,
              std::span<const uint8_t> rgba, std::string& error) {
    const std::string png = content::encodePng(width, height, rgba);
    if (png.empty()) {
        error = fmt::format("cannot encode a {}x{} image of {} bytes", width, height, rgba.size());
        return false;
    }
    std::error_code ec;
    // The error code is not looked at: a folder that could not be made shows as a failed write
    // below.
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    if (!out) {
        error = fmt::format("cannot write '{}'", file.string());
        return false;
    }
    return true;
}

std::string checkFixture(RenderTarget& target, const std::filesystem::path& expectedFile,
                         const std::filesystem::path& outDir) {
    const std::string got = fingerprint(target);
    std::string expected;
    {
        // A file that cannot be opened leaves `expected` empty, which never equals a fingerprint,
        // so it counts as a mismatch.
        std::ifstream in(expectedFile);
        std::getline(in, expected);
    }
    const bool update = std::getenv("PC_UPDATE_FIXTURES") != nullptr;
    if (got == expected && !update)
        return {};
    const TargetView v = target.targetView();
    // For "a/hud.sha256" the stem is "hud".
    const std::filesystem::path stem = outDir / expectedFile.stem();
    std::string error;
    writePng(stem.string() + ".png", v.width, v.height,
             std::span<const uint8_t>(v.rgba, static_cast<size_t>(v.width) * v.height * 4), error);
    std::ofstream(stem.string() + ".sha256") << got << "\n";
    // Equal here means update mode: the files are written, yet the check passes.
    if (got == expected)
        return {};
    return fmt::format("fingerprint of '{}' is {}, expected '{}'; image written to {}.png",
                       expectedFile.filename().string(), got, expected, stem.string());
}

}  // namespace pc::render::testing
