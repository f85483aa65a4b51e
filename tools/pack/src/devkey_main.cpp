// portcity-devkey: makes the development key pair the build signs the demo's
// content with. The pair lives in the build folder only and is kept once made,
// so content already downloaded into a data folder stays valid across builds.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "runtime/content/signature.hpp"

namespace {

namespace fs = std::filesystem;

// Writes through a ".partial" file beside the target, so a reader of `file` finds either the old
// text or the new one, and a failure before the rename leaves the old one in place. The
// permissions go on before the rename, so the file takes its final name with `perms` already set.
// False means that one of the steps failed.
bool writeText(const fs::path& file, const std::string& text, fs::perms perms) {
    const fs::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            return false;
    }
    // The inner scope has closed the stream by now, so the text is flushed before the file gets
    // its permissions and its name.
    std::error_code ec;
    fs::permissions(partial, perms, ec);
    if (ec)
        return false;
    fs::rename(partial, file, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{
        "portcity-devkey: makes (once) the development Ed25519 key pair the build signs the "
        "demo content with.\nWrites <dir>/content-dev.pem (private key, readable by the owner "
        "only) and <dir>/content-dev.pub\n(the public key as the \"contentPublicKey\" setting "
        "takes it: base64 of the raw 32 bytes).\nAn existing private key is kept; the public "
        "file is always rewritten from it."};
    std::string dir;
    cli.add_option("dir", dir, "folder for the key pair (created when missing)")->required();
    CLI11_PARSE(cli, argc, argv);

    const fs::path folder(dir);
    const fs::path pem = folder / "content-dev.pem";
    const fs::path pub = folder / "content-dev.pub";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "portcity-devkey: error: %s: %s\n", folder.c_str(),
                     ec.message().c_str());
        return 1;
    }

    std::string error;
    std::optional<pc::content::SigningKey> key;
    // Only an absent key file leads to a new key. One that exists but cannot be loaded stops the
    // run, because content signed with the old key would not match a new pair.
    if (fs::exists(pem)) {
        key = pc::content::SigningKey::fromPemFile(pem, error);
        if (!key) {
            std::fprintf(stderr,
                         "portcity-devkey: error: %s: %s (delete it to make a new pair)\n",
                         pem.c_str(), error.c_str());
            return 1;
        }
    } else {
        key = pc::content::SigningKey::generate();
        if (!writeText(pem, key->toPem(), fs::perms::owner_read | fs::perms::owner_write)) {
            std::fprintf(stderr, "portcity-devkey: error: %s: cannot be written\n", pem.c_str());
            return 1;
        }
        std::printf("portcity-devkey: made a new development key pair in %s\n", folder.c_str());
    }
    // The public file is written on both paths from the key now in memory, so it matches the
    // private one even if it was missing or edited. Everyone may read it, while the private key is
    // limited to its owner.
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
    if (!writeText(pub, key->publicKey().toBase64() + "\n", readable)) {
        std::fprintf(stderr, "portcity-devkey: error: %s: cannot be written\n", pub.c_str());
        return 1;
    }
    return 0;
}
