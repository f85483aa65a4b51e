// portcity-pack: turns a content source tree into the package folder.
// The source layout, the bundles.json format and the asset kinds are in
// kPackFormatHelp (printed by --help).
#include <CLI/CLI.hpp>

#include <cstdio>

#include "pack/packer.hpp"

// Fills a PackOptions from the command line, calls pack() once and turns its result into an exit
// status. Required arguments and flags are bound straight to fields of the options, while optional
// paths go through local strings that are copied only after CLI11_PARSE has filled them. Errors
// are printed to stderr with status 1, and the closing summary goes to stdout.
int main(int argc, char** argv) {
    CLI::App cli{
        "portcity-pack: builds the package folder (bundles, manifest, compiled scripts,\n"
        "signatures, settings and scenes) from a content source tree."};
    pc::pack::PackOptions options;
    std::string key;
    cli.add_option("source", options.source, "content source tree (holds bundles.json)")
        ->required()
        ->check(CLI::ExistingDirectory);
    cli.add_option("output", options.output, "package folder to write (replaced as a whole)")
        ->required();
    cli.add_option("--key", key, "PEM Ed25519 private key: sign every bundle")
        ->check(CLI::ExistingFile);
    // The needs() rule makes CLI11 refuse this flag without --key. run() repeats the check for
    // callers that build PackOptions themselves.
    cli.add_flag("--public-key-into-settings", options.publicKeyIntoSettings,
                 "write the public half of --key into the packed settings.json as "
                 "\"contentPublicKey\" (the source tree is not changed)")
        ->needs("--key");
    std::string basePackage;
    cli.add_option("--base-package", basePackage,
                   "an earlier package of this content: bundles that hold the same keep its "
                   "bytes, so an update cut from both carries only what changed")
        ->check(CLI::ExistingDirectory);
    std::string overlay;
    cli.add_option("--overlay", overlay,
                   "a tree laid over the source: its files add or replace, its bundles.json "
                   "lists only the bundles and script folders it adds or changes")
        ->check(CLI::ExistingDirectory);
    cli.add_flag("--strip", options.strip,
                 "compile scripts without debug information (a shipping build): smaller, but "
                 "errors then name no file or line");
    std::string luaSocketDir;
    std::string luaJitDir;
    cli.add_option("--luasocket-dir", luaSocketDir,
                   "folder of the socket library's Lua scripts (socket.lua, socket/): packed "
                   "into the support bundles")
        ->check(CLI::ExistingDirectory);
    cli.add_option("--luajit-dir", luaJitDir,
                   "folder of LuaJIT's jit/*.lua modules: packed into the JIT tools bundle")
        ->check(CLI::ExistingDirectory);
    cli.footer(pc::pack::kPackFormatHelp);
    // The macro returns from main by itself on a parse error and for --help, so the code below
    // runs only with a complete, checked command line.
    CLI11_PARSE(cli, argc, argv);
    // The packer tests whether keyFile is set, not whether it is empty. Assigning an empty string
    // would therefore make it try to load a key.
    if (!key.empty())
        options.keyFile = key;
    if (!basePackage.empty())
        options.basePackage = basePackage;
    if (!overlay.empty())
        options.overlay = overlay;
    // The comparison is true when exactly one of the two is given. systemSupportScripts() takes
    // both folders at once.
    if (luaSocketDir.empty() != luaJitDir.empty()) {
        std::fprintf(stderr,
                     "portcity-pack: error: --luasocket-dir and --luajit-dir go together\n");
        return 1;
    }
    if (!luaSocketDir.empty())
        options.extraScripts = pc::pack::systemSupportScripts(luaSocketDir, luaJitDir);

    pc::pack::PackResult result = pc::pack::pack(options);
    if (!result.ok) {
        std::fprintf(stderr, "portcity-pack: error: %s\n", result.error.c_str());
        return 1;
    }
    // The count includes the manifest bundle, so a tree that yields three content bundles reports
    // four.
    std::printf("portcity-pack: wrote %zu bundles to %s\n", result.bundles.size(),
                options.output.string().c_str());
    return 0;
}
