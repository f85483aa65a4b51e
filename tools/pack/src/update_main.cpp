// portcity-pack-update: turns two packages (the one players have and a newer
// one) into the folders the update server serves. The layout is in
// kUpdateFormatHelp (printed by --help).
#include <CLI/CLI.hpp>

#include <cstdio>

#include "pack/update_pack.hpp"

int main(int argc, char** argv) {
    CLI::App cli{
        "portcity-pack-update: writes a content update (one archive of the changed bundles,\n"
        "its file list, and a tampered variant for testing the signature check) from two\n"
        "packages."};
    pc::pack::UpdatePackOptions options;
    // The parser checks only that the folder exists; whether it is a package is found out in
    // packUpdate.
    cli.add_option("--base", options.base, "the package the players have")
        ->required()
        ->check(CLI::ExistingDirectory);
    cli.add_option("--new", options.next, "the newer package, signed with the same key")
        ->required()
        ->check(CLI::ExistingDirectory);
    cli.add_option("--out", options.output, "folder for serve/ and serve-tamper/")->required();
    // Zero and negative versions stop here with a usage message, and run in update_pack.cpp tests
    // the range again for other callers.
    cli.add_option("--version", options.version, "the content version the update brings")
        ->required()
        ->check(CLI::PositiveNumber);
    cli.footer(pc::pack::kUpdateFormatHelp);
    // The macro returns from main with the parser's exit code after a bad argument or --help, so
    // packUpdate sees only options that passed the checks.
    CLI11_PARSE(cli, argc, argv);

    const pc::pack::UpdatePackResult result = pc::pack::packUpdate(options);
    // packUpdate reports the failures it handles through ok and error; the summary below is
    // printed once both folders are written.
    if (!result.ok) {
        std::fprintf(stderr, "portcity-pack-update: error: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("portcity-pack-update: %s with %zu files in %s (tamper variant alters %s in %s)\n",
                result.archiveName.c_str(), result.files.size(), options.output.c_str(),
                result.tamperedEntry.c_str(), result.tamperedBundle.c_str());
    return 0;
}
