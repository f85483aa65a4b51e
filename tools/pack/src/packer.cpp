/*
 * Builds the package in two phases: run() first sorts every accepted script and asset into
 * PendingBundle objects in memory, then assembles and writes them to a staging folder beside the
 * output. Bundles come before the manifest, because the manifest records the hash of the bytes
 * finally written for each. The staging folder takes the output's place by a rename at the very
 * end, so a fault found earlier leaves an existing package as it was. Helpers report faults by
 * throwing Failure, which pack() turns into a failed PackResult. Sorted file lists and
 * name-ordered maps keep the order of the work the same between runs.
 */
#include "pack/packer.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "pack_files.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/bundle_archive.hpp"
#include "runtime/content/bundle_manifest.hpp"
#include "runtime/content/bundle_name.hpp"
#include "runtime/content/bundle_writer.hpp"
#include "script_compiler.hpp"

namespace pc::pack {

namespace fs = std::filesystem;
using content::AssetKind;
using nlohmann::json;

// This text is the format's reference for users, and nothing ties it to the code. A change to
// kRules, to the fields readConfig() accepts or to scriptBundle() has to be repeated here by hand.
const char* const kPackFormatHelp = R"(Source tree:
  bundles.json      which folders become which bundles (below)
  settings.json     copied to the package as it is
  scenes/           copied to the package as it is
  <script folders>  Lua scripts, compiled into script bundles
  <bundle folders>  assets, one bundle per folder
Every other file is an error, so nothing is left out unnoticed (names
starting with "." are skipped).

bundles.json:
  {
    "scripts": [{"folder": "lua", "prefix": "lua"}],
    "bundles": [{"folder": "ui/icons", "bundle": "ui/icons",
                 "dependencies": ["ui/common"]}]
  }
  "scripts" (default: the one entry shown) lists script folders; a file
  belongs to the deepest script folder holding it. A script
  in sub-folder A/B of a script folder goes to bundle "lua/<prefix>_a_b", a
  script at its top to "lua/<prefix>" (bundle names lower-cased). Each
  script X.lua is stored as "X.lua_64.bytes" (stripped LuaJIT bytecode) and
  "X.lua.bytes" (its source text: the 32-bit form, which this LuaJIT cannot
  write). A script that does not compile stops the run with file and line.
  "bundles" maps a folder to a bundle: the files directly in the folder
  (not its sub-folders) are the bundle's assets. Bundle names are lower-case
  relative paths; "dependencies" names other bundles of the tree.

Asset kinds, by file name (asset names keep the case of the file):
  X.png, X.jpg, X.jpeg   Texture "X"
  X.sprites.json         sprites of texture X: {"pixelsPerUnit": 100,
                         "sprites": [{"name": "red", "rect": [x, y, w, h],
                         "pivot": [0.5, 0.5]}]}
  X.mat.json             Material "X": {"shader": "...", "color": [r,g,b,a],
                         "floats": {}, "vectors": {}, "keywords": [],
                         "textures": {"_MainTex": "<texture of the bundle>"}}
  X.shader.json          Shader "X": {"name": "<shader name>"}
  X.tpl.json             Template "X": an object node as in scene files
  X.wav, X.ogg, X.mp3    AudioClip "X"
  anything else          TextAsset named by the whole file name

Output:
  StreamingAssets/<bundle>            every bundle, by its name, no extension
  StreamingAssets/StreamingAssets     the manifest bundle ("AssetBundleManifest":
                                      dependencies, post-order lists, SHA-256)
  settings.json, scenes/              copies
With --key every bundle carries an Ed25519 signature; the program checks
downloaded bundles against the matching public key (the "contentPublicKey"
setting: base64 of the raw 32 bytes); --public-key-into-settings writes that
key into the packed settings.json. The same source gives the same bytes, but
for the compiled form of scripts with table constructors (LuaJIT orders their
keys by a string hash it seeds at random); --base-package keeps the bytes of
an earlier package's bundles whose contents did not change.
)";

namespace {

using files::fail;
using files::Failure;
using files::kMarkerName;
using files::readFile;
using files::writeFile;

// The wording is for people who open the file. isPackageOrEmpty() looks only at whether the marker
// exists, so the text can change without orphaning earlier packages.
constexpr const char* kMarkerText = "package written by portcity-pack\n";

// The size test has to come first: with a shorter string the subtraction would wrap round and
// substr() would throw. A string equal to the suffix also matches, so a caller that cuts the
// suffix off can be left with nothing.
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           content::equalsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

// Gives forward slashes on every platform, which lets labels be compared with prefixes such as
// "scenes/" and with the folders written in bundles.json.
std::string generic(const fs::path& p) {
    return p.generic_string();
}

// The folder is relative to the source tree. The prefix is the part of the bundle name after
// "lua/", before any sub-folder names are joined on.
struct ScriptRoot {
    std::string folder;
    std::string prefix;
};

struct BundleRule {
    std::string folder;
    std::string bundle;
    std::vector<std::string> dependencies;
};

struct Config {
    std::vector<ScriptRoot> scripts;
    std::vector<BundleRule> bundles;
};

// An empty answer from bundleNameError() means the value is acceptable. Folders go through the
// same test as bundle names, so both follow one set of path rules.
void checkRelative(const std::string& value, const std::string& where) {
    if (std::string why = content::bundleNameError(value); !why.empty()) {
        fail(fmt::format("{}: '{}' {}", where, value, why));
    }
}

// Used for names from bundles.json and for those of extra scripts, since both become file paths
// under StreamingAssets.
void checkBundleName(const std::string& name, const std::string& where) {
    checkRelative(name, where);
    if (name != content::toLowerAscii(name)) {
        fail(fmt::format("{}: bundle name '{}' must be lower case (addresses are lower-cased)",
                         where, name));
    }
    // The comparison ignores case because the name is already known to be lower case here:
    // "streamingassets" would pass an exact comparison, yet be the same file as the manifest
    // bundle on a file system that ignores case.
    if (content::equalsIgnoreCase(name, content::BundleManifest::kBundleName)) {
        fail(fmt::format("{}: '{}' is the manifest bundle's name", where, name));
    }
}

// Unknown fields stop the run at both levels, so a misspelt "dependencies" is reported instead of
// silently dropping the list. Folders are checked for form here and for existence later, in run().
Config readConfig(const fs::path& file) {
    std::string label = generic(file);
    // With exceptions turned off, a syntax error gives a discarded value, which the next test
    // reports together with valid JSON that is not an object.
    json doc = json::parse(readFile(file), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        fail(label + ": not a JSON object");
    Config c;
    auto text = [&](const json& item, const char* key, const std::string& where) {
        if (!item.contains(key) || !item[key].is_string()) {
            fail(fmt::format("{}: {}: field '{}': expected a string", label, where, key));
        }
        return item[key].get<std::string>();
    };
    for (auto& [key, value] : doc.items()) {
        if (key != "scripts" && key != "bundles")
            fail(fmt::format("{}: field '{}': unknown", label, key));
        if (!value.is_array())
            fail(fmt::format("{}: field '{}': expected an array", label, key));
    }
    // The default applies only when the field is absent. An empty array is taken literally and
    // leaves the tree with no script folder at all.
    if (doc.contains("scripts")) {
        size_t i = 0;
        for (const json& item : doc["scripts"]) {
            std::string where = fmt::format("scripts[{}]", i++);
            if (!item.is_object())
                fail(fmt::format("{}: {}: expected an object", label, where));
            for (auto& [key, value] : item.items()) {
                if (key != "folder" && key != "prefix") {
                    fail(fmt::format("{}: {}: field '{}': unknown", label, where, key));
                }
            }
            ScriptRoot r{text(item, "folder", where), text(item, "prefix", where)};
            checkRelative(r.folder, label + ": " + where + ": field 'folder'");
            // The prefix is checked in the form it will have as a bundle name. An upper-case
            // prefix is therefore refused, whereas upper-case sub-folder names are accepted and
            // lower-cased by scriptBundle().
            checkBundleName("lua/" + r.prefix, label + ": " + where + ": field 'prefix'");
            c.scripts.push_back(std::move(r));
        }
    } else {
        c.scripts.push_back({"lua", "lua"});
    }
    if (doc.contains("bundles")) {
        size_t i = 0;
        for (const json& item : doc["bundles"]) {
            std::string where = fmt::format("bundles[{}]", i++);
            if (!item.is_object())
                fail(fmt::format("{}: {}: expected an object", label, where));
            for (auto& [key, value] : item.items()) {
                if (key != "folder" && key != "bundle" && key != "dependencies") {
                    fail(fmt::format("{}: {}: field '{}': unknown", label, where, key));
                }
            }
            BundleRule r{text(item, "folder", where), text(item, "bundle", where), {}};
            checkRelative(r.folder, label + ": " + where + ": field 'folder'");
            checkBundleName(r.bundle, label + ": " + where + ": field 'bundle'");
            if (item.contains("dependencies")) {
                const json& d = item["dependencies"];
                if (!d.is_array())
                    fail(fmt::format("{}: {}: field 'dependencies': expected an array", label,
                                     where));
                for (const json& n : d) {
                    if (!n.is_string())
                        fail(fmt::format("{}: {}: field 'dependencies': expected names", label,
                                         where));
                    // Only the type is checked at this point. The names travel unchanged through
                    // PendingBundle into the manifest entries that run() hands to
                    // ManifestData::build().
                    r.dependencies.push_back(n.get<std::string>());
                }
            }
            c.bundles.push_back(std::move(r));
        }
    }
    return c;
}

// One bundle being assembled: stored assets by entry order, then sprites.
struct PendingBundle {
    std::string name;
    // Copied from the bundle's rule. Bundles created by addScript leave it empty.
    std::vector<std::string> dependencies;
    struct Stored {
        std::string name;
        AssetKind kind;
        std::string bytes;
        std::string file;  // for messages
    };
    std::vector<Stored> stored;
    struct SpriteSheet {
        std::string texture;
        std::string file;
        std::string json;
    };
    // Sheets are kept as raw text and parsed in assemble(), because a sprite can be checked
    // against its texture only once the bundle's stored assets are in the writer.
    std::vector<SpriteSheet> sheets;
};

// Picks the asset kind from the end of the file name, ignoring case, so "Icon.PNG" becomes Texture
// "Icon". The label is used only in messages, while the bytes are read from the path.
void addAssetFile(PendingBundle& b, const fs::path& file, const std::string& label) {
    std::string fileName = file.filename().string();
    auto stem = [&](std::string_view suffix) {
        return fileName.substr(0, fileName.size() - suffix.size());
    };
    struct Rule {
        std::string_view suffix;
        AssetKind kind;
    };
    static constexpr Rule kRules[] = {
        {".png", AssetKind::Texture},        {".jpg", AssetKind::Texture},
        {".jpeg", AssetKind::Texture},       {".mat.json", AssetKind::Material},
        {".shader.json", AssetKind::Shader}, {".tpl.json", AssetKind::Template},
        {".wav", AssetKind::AudioClip},      {".ogg", AssetKind::AudioClip},
        {".mp3", AssetKind::AudioClip},
    };
    // Sheets are handled before the table because they add no stored asset of their own. Without
    // this branch they would match no rule and be packed as plain text.
    if (endsWithNoCase(fileName, ".sprites.json")) {
        b.sheets.push_back({stem(".sprites.json"), label, readFile(file)});
        return;
    }
    std::string bytes = readFile(file);
    std::string why;
    for (const Rule& r : kRules) {
        // A name that is nothing but a suffix would leave an empty asset name, so it is passed
        // over and ends up as text under its full name.
        if (!endsWithNoCase(fileName, r.suffix) || stem(r.suffix).empty())
            continue;
        // Check what the program would refuse later, while the file is known.
        bool ok = true;
        // The decoded values are thrown away: the bundle stores the file's own bytes, and decoding
        // serves only to find faults. Audio files have no check here and are stored as they are.
        if (r.kind == AssetKind::Texture) {
            content::TextureData t;
            ok = content::decodeTexture(bytes, t, why);
        } else if (r.kind == AssetKind::Material) {
            content::MaterialData m;
            ok = content::parseMaterial(bytes, m, why);
        } else if (r.kind == AssetKind::Shader) {
            std::string name;
            ok = content::parseShader(bytes, name, why);
        } else if (r.kind == AssetKind::Template) {
            json node = json::parse(bytes, nullptr, false);
            ok = !node.is_discarded() && node.is_object();
            if (!ok)
                why = "not a JSON object";
        }
        if (!ok)
            fail(fmt::format("{}: {}", label, why));
        b.stored.push_back({stem(r.suffix), r.kind, std::move(bytes), label});
        return;
    }
    // Text keeps its extension in the asset name, so "notes.txt" stays "notes.txt". This also
    // takes in JSON files whose names match none of the rules.
    b.stored.push_back({fileName, AssetKind::Text, std::move(bytes), label});
}

// Works in three passes: all stored assets, then the texture references of materials, then
// sprites. The later passes look textures up in the writer's index, so they need the first to be
// complete. A material "a.mat.json" may use texture "b", which sorts after it.
content::BundleWriter assemble(const PendingBundle& b) {
    content::BundleWriter w;
    std::string error;
    for (const auto& s : b.stored) {
        if (!w.add(s.name, s.kind, s.bytes, error))
            fail(fmt::format("{}: {}", s.file, error));
    }
    for (const auto& s : b.stored) {
        if (s.kind != AssetKind::Material)
            continue;
        content::MaterialData m;
        // The result can be ignored because addAssetFile() has already parsed these same bytes
        // successfully. It is the one place that stores assets of the Material kind.
        content::parseMaterial(s.bytes, m, error);
        for (const auto& [property, texture] : m.textures) {
            if (!w.index().find(texture, content::Texture::staticType())) {
                fail(fmt::format("{}: field 'textures.{}': '{}' is not a texture of bundle '{}'",
                                 s.file, property, texture, b.name));
            }
        }
    }
    for (const auto& sheet : b.sheets) {
        json doc = json::parse(sheet.json, nullptr, false);
        if (doc.is_discarded() || !doc.is_object() || !doc.contains("sprites") ||
            !doc["sprites"].is_array()) {
            fail(fmt::format("{}: expected {{\"sprites\": [...]}}", sheet.file));
        }
        if (!w.index().find(sheet.texture, content::Texture::staticType())) {
            fail(fmt::format("{}: '{}' is not a texture of bundle '{}'", sheet.file, sheet.texture,
                             b.name));
        }
        float ppu = 100;
        for (auto& [key, value] : doc.items()) {
            // A "pixelsPerUnit" that is zero, negative or not a number misses this branch and
            // falls into the error below, which is why that message says "unknown or invalid". The
            // accepted value is the default for sprites that give none.
            if (key == "pixelsPerUnit" && value.is_number() && value.get<double>() > 0) {
                ppu = value.get<float>();
            } else if (key != "sprites") {
                fail(fmt::format("{}: field '{}': unknown or invalid", sheet.file, key));
            }
        }
        size_t i = 0;
        for (const json& s : doc["sprites"]) {
            std::string where = fmt::format("{}: sprites[{}]", sheet.file, i++);
            // A missing field or a wrong type makes the JSON library throw, and the handler adds
            // the sheet and sprite index to its message. Failure is not a json::exception, so the
            // calls to fail() inside the block pass through with their own text.
            try {
                for (auto& [key, value] : s.items()) {
                    if (key != "name" && key != "rect" && key != "pivot" &&
                        key != "pixelsPerUnit") {
                        fail(fmt::format("{}: field '{}': unknown", where, key));
                    }
                }
                content::SpriteData d;
                d.texture = sheet.texture;
                d.pixelsPerUnit =
                    s.contains("pixelsPerUnit") ? s["pixelsPerUnit"].get<float>() : ppu;
                // at() is needed for required fields: on a const object it throws for a missing
                // key, whereas operator[] has no defined result there. Optional fields are guarded
                // by contains() for the same reason.
                auto r = s.at("rect").get<std::vector<float>>();
                if (r.size() != 4)
                    fail(fmt::format("{}: field 'rect': expected [x, y, w, h]", where));
                d.rect = {r[0], r[1], r[2], r[3]};
                if (s.contains("pivot")) {
                    auto p = s["pivot"].get<std::vector<float>>();
                    if (p.size() != 2)
                        fail(fmt::format("{}: field 'pivot': expected [x, y]", where));
                    d.pivot = {p[0], p[1]};
                }
                if (!w.addSprite(s.at("name").get<std::string>(), std::move(d), error)) {
                    fail(fmt::format("{}: {}", where, error));
                }
            } catch (const json::exception& e) {
                fail(fmt::format("{}: {}", where, e.what()));
            }
        }
    }
    return w;
}

// With prefix "lua", folder "UI/Menu" gives "lua/lua_ui_menu", and an empty folder gives
// "lua/lua". Different folders can meet in one bundle: "A/B" and "A_B" both end in "_a_b".
std::string scriptBundle(const std::string& prefix, const fs::path& relDir) {
    std::string name = "lua/" + prefix;
    for (const auto& part : relDir) {
        if (part.empty() || part == ".")
            continue;
        name += "_" + part.string();
    }
    return content::toLowerAscii(name);
}

// Copies file by file through writeFile(), which creates the parent folders it needs. Folders that
// hold no file therefore do not appear in the copy.
void copyTree(const fs::path& from, const fs::path& to) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(from)) {
        if (e.is_regular_file())
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        writeFile(to / fs::relative(f, from), readFile(f));
}

// The settings text with "contentPublicKey" set; the other keys keep their
// order, so the packed file still reads like its source.
std::string withPublicKey(const std::string& text, const content::PublicKey& key,
                          const std::string& label) {
    // The ordered variant is what keeps the key order, as the default json type sorts keys by
    // name. An existing "contentPublicKey" is overwritten in its place and a new one goes to the
    // end. Spacing is not kept, since the text is written again with two-space indents.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        fail(label + ": not a JSON object; cannot write the content public key into it");
    doc["contentPublicKey"] = key.toBase64();
    return doc.dump(2) + "\n";
}

// The bytes of bundle `name` in `baseAssets` when that file holds what
// `fresh` holds: the same index and entries, a script's compiled form
// counting as the same when its source form is, and a signature of `key`
// (none when there is no key). Nothing otherwise.
std::optional<std::string> sameBundleIn(const fs::path& baseAssets, const std::string& name,
                                        const std::string& fresh,
                                        const std::optional<content::SigningKey>& key) {
    const fs::path file = baseAssets / name;
    std::error_code ec;
    // A bundle that is new since the base package has no file there, so the fresh bytes are used.
    // The error_code form makes a failed lookup count as "no such bundle" instead of throwing.
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    std::string earlierBytes = readFile(file);
    std::string error;
    auto earlier = content::BundleArchive::open(
        std::vector<uint8_t>(earlierBytes.begin(), earlierBytes.end()), name, error);
    auto now = content::BundleArchive::open(std::vector<uint8_t>(fresh.begin(), fresh.end()),
                                            name, error);
    if (!earlier || !now)
        return std::nullopt;
    // The signature must fit this run, since the earlier bytes are reused whole. A bundle signed
    // with another key is not kept, and a run without a key does not keep a signed one.
    if (key) {
        std::string why;
        if (earlier->verify(key->publicKey(), why) != content::SignatureStatus::Valid)
            return std::nullopt;
    } else if (earlier->isSigned()) {
        return std::nullopt;
    }
    auto entry = [&](const content::BundleArchive& a, std::string_view entryName)
        -> std::optional<std::string> {
        std::string out, why;
        if (!a.read(entryName, out, why))
            return std::nullopt;
        return out;
    };
    // Comparing the index first settles that both list the same assets, so the loop below can walk
    // the fresh bundle alone. It also covers assets that have no stored bytes, which the loop
    // skips.
    if (entry(*earlier, content::BundleIndex::kEntryName) !=
        entry(*now, content::BundleIndex::kEntryName))
        return std::nullopt;
    constexpr std::string_view kCompiled = "_64.bytes";
    for (const content::IndexEntry& e : now->index().assets()) {
        if (!e.stored())
            continue;
        std::optional<std::string> a = entry(*earlier, e.name), b = entry(*now, e.name);
        if (!a || !b)
            return std::nullopt;
        if (*a == *b)
            continue;
        if (!e.name.ends_with(kCompiled))
            return std::nullopt;
        // For "a.lua_64.bytes" the nine characters of the suffix are cut off, leaving "a.lua", and
        // the source entry is then "a.lua.bytes". The names must match those addScript gives the
        // two forms.
        const std::string source = e.name.substr(0, e.name.size() - kCompiled.size()) + ".bytes";
        // An asset that merely ends like compiled code but has no source entry beside it cannot be
        // excused, so its difference counts as a change.
        if (!now->index().findStored(source))
            return std::nullopt;
        std::optional<std::string> sa = entry(*earlier, source), sb = entry(*now, source);
        if (!sa || !sb || *sa != *sb)
            return std::nullopt;
    }
    // The whole earlier file is returned, signature included, so the hash in the new manifest
    // equals that of the earlier file.
    return earlierBytes;
}

// Decides whether run() may delete what is at the output path. The is_directory() test matters
// because is_empty() also accepts a regular file and is true for one of zero length, which must
// not be taken for an empty folder.
bool isPackageOrEmpty(const fs::path& dir) {
    if (fs::exists(dir / kMarkerName))
        return true;
    return fs::is_directory(dir) && fs::is_empty(dir);
}

PackResult run(const PackOptions& o) {
    PackResult result;
    if (!fs::is_directory(o.source))
        fail(fmt::format("{}: not a folder", o.source.string()));
    Config config = readConfig(o.source / "bundles.json");

    // Checked before any work is done, and relied on further down, where the settings step uses
    // the key without testing it again.
    if (o.publicKeyIntoSettings && !o.keyFile)
        fail("the public key goes into the settings only together with a signing key");
    std::optional<content::SigningKey> key;
    if (o.keyFile) {
        std::string error;
        key = content::SigningKey::fromPemFile(*o.keyFile, error);
        if (!key)
            fail(error);
    }

    // Walk the tree once, in a fixed order, and give every file its place.
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(o.source);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename().string().starts_with(".")) {
            // Skipping the entry alone would still let the iterator descend into it, so a hidden
            // folder such as ".git" also has its recursion turned off.
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files.push_back(fs::relative(it->path(), o.source));
    }
    // Directory iteration has no defined order. Sorting here fixes the order in which assets enter
    // their bundles, and also which of several faults is reported first.
    std::sort(files.begin(), files.end());

    std::map<std::string, PendingBundle> bundles;
    std::map<std::string, std::string> ruleOfFolder;
    for (const BundleRule& r : config.bundles) {
        if (bundles.count(r.bundle))
            fail(fmt::format("bundles.json: bundle '{}' is listed twice", r.bundle));
        if (!fs::is_directory(o.source / r.folder)) {
            fail(fmt::format("bundles.json: folder '{}' of bundle '{}' does not exist", r.folder,
                             r.bundle));
        }
        // Folders are normalised so that two spellings of one path count as the same key. A folder
        // can feed one bundle only, because the lookup for each file yields a single name.
        if (!ruleOfFolder.emplace(fs::path(r.folder).lexically_normal().generic_string(), r.bundle)
                 .second) {
            fail(fmt::format("bundles.json: folder '{}' is given to two bundles", r.folder));
        }
        // The entry is made before any file is seen, so a rule whose folder is empty still
        // produces a bundle.
        bundles[r.bundle] = PendingBundle{r.bundle, r.dependencies, {}, {}};
    }
    for (const ScriptRoot& s : config.scripts) {
        // A missing script folder is only a warning, unlike a missing bundle folder. The default
        // "lua" entry would otherwise make a tree without scripts impossible to pack.
        if (!fs::is_directory(o.source / s.folder)) {
            app::Log::warning(
                "portcity-pack: script folder '{}' does not exist; no scripts from it", s.folder);
        }
    }

    ScriptCompiler compiler;
    // Script bundles share the map with those from bundles.json. This set records which names came
    // from scripts, so addScript can tell its own bundle from a listed one.
    std::set<std::string> scriptBundles;
    // A script goes into its script bundle twice: compiled, as the host runs
    // it, and as its source.
    auto addScript = [&](const std::string& bundle, const fs::path& file,
                         const std::string& label) {
        // The test must come before the name is inserted below, since after that a listed bundle
        // would look like a script bundle.
        if (bundles.count(bundle) && !scriptBundles.count(bundle)) {
            fail(fmt::format("{}: script bundle '{}' is also a bundle of bundles.json", label,
                             bundle));
        }
        scriptBundles.insert(bundle);
        PendingBundle& b = bundles[bundle];
        b.name = bundle;
        std::string source = readFile(file), bytecode, error;
        if (!compiler.compile(source, label, bytecode, error))
            fail(error);
        const std::string fileName = file.filename().string();
        b.stored.push_back({fileName + "_64.bytes", AssetKind::Text, std::move(bytecode), label});
        b.stored.push_back({fileName + ".bytes", AssetKind::Text, std::move(source), label});
    };
    for (const fs::path& rel : files) {
        std::string label = generic(rel);
        // These files and everything under scenes/ are not assets. They are skipped here so that
        // they do not fail as unplaced files, and the later steps read them by their own paths.
        if (label == "bundles.json" || label == "settings.json")
            continue;
        if (label.starts_with("scenes/"))
            continue;
        // The deepest script folder holding the file wins, so a support
        // folder inside the game's script folder gets its own bundles.
        const ScriptRoot* root = nullptr;
        size_t depth = 0;
        for (const ScriptRoot& s : config.scripts) {
            // The added slash keeps folder "lua" from claiming "lua2/x.lua". All matches are
            // prefixes of the same label, so the longest is the deepest: for "lua/support/a.lua",
            // folder "lua" scores 4 and "lua/support" scores 12.
            std::string folder = fs::path(s.folder).lexically_normal().generic_string() + "/";
            if (label.starts_with(folder) && folder.size() > depth) {
                root = &s;
                depth = folder.size();
            }
        }
        if (root) {
            if (!endsWithNoCase(label, ".lua"))
                fail(fmt::format("{}: not a Lua script (in script folder '{}')", label,
                                 root->folder));
            // For "lua/ui/a.lua" in script folder "lua" this gives "ui/a.lua", and its parent "ui"
            // becomes the ending of the bundle name.
            fs::path inRoot = fs::relative(rel, root->folder);
            addScript(scriptBundle(root->prefix, inRoot.parent_path()), o.source / rel, label);
            continue;
        }
        // The parent folder must match exactly. A file in "ui/icons/old" is not covered by a rule
        // for "ui/icons" and stops the run unless that sub-folder has its own rule.
        auto rule = ruleOfFolder.find(rel.parent_path().generic_string());
        if (rule == ruleOfFolder.end()) {
            fail(fmt::format("{}: not in any bundle folder or script folder of bundles.json",
                             label));
        }
        addAssetFile(bundles[rule->second], o.source / rel, label);
    }

    // Extra scripts are added after the tree, so the clash check below also sees the tree's
    // scripts. Their bundle names come from the caller and not from bundles.json, so they are
    // checked here.
    for (const ExtraScript& extra : o.extraScripts) {
        const std::string label = generic(extra.file);
        checkBundleName(extra.bundle, label + ": bundle");
        if (!extra.bundle.starts_with("lua/"))
            fail(fmt::format("{}: bundle '{}' is not a script bundle (\"lua/...\")", label,
                             extra.bundle));
        if (!endsWithNoCase(label, ".lua"))
            fail(fmt::format("{}: not a Lua script", label));
        // Extra scripts come from several folders, so two can share a name;
        // the message names both files.
        const std::string fileName = extra.file.filename().string();
        // Asking the set first avoids bundles[...] creating an empty entry for a new name, which
        // addScript would then take for a bundle listed in bundles.json.
        if (scriptBundles.count(extra.bundle)) {
            for (const auto& stored : bundles[extra.bundle].stored) {
                if (content::equalsIgnoreCase(stored.name, fileName + "_64.bytes"))
                    fail(fmt::format("{}: bundle '{}' already holds a script '{}' (from {})", label,
                                     extra.bundle, fileName, stored.file));
            }
        }
        addScript(extra.bundle, extra.file, label);
    }

    // A bundle is a file; one that is also another's folder cannot be written.
    for (const auto& [name, b] : bundles) {
        // The search starts from the name with its slash because other names can sort in between:
        // "ui-x" comes after "ui" but before "ui/". If any bundle lies inside "ui/", the first
        // name after "ui/" is one of them.
        auto next = bundles.upper_bound(name + "/");
        if (bundles.count(name + "/") ||
            (next != bundles.end() && next->first.starts_with(name + "/"))) {
            fail(fmt::format("bundle '{}' is also the folder of another bundle", name));
        }
    }

    // The staging folder is a sibling of the output so that the final rename stays within one
    // parent folder. Anything an interrupted run left there is cleared first.
    fs::path staging = o.output.parent_path() / (o.output.filename().string() + ".partial");
    fs::remove_all(staging);
    fs::path assets = staging / "StreamingAssets";
    std::vector<content::ManifestEntry> manifest;
    for (const auto& [name, b] : bundles) {
        content::BundleWriter w = assemble(b);
        std::vector<uint8_t> bytes;
        std::string error;
        if (!w.write(name, key ? &*key : nullptr, bytes, error))
            fail(fmt::format("bundle '{}': {}", name, error));
        std::string data(bytes.begin(), bytes.end());
        if (o.basePackage) {
            // The fresh bundle has to be built even when the earlier one is kept, because the
            // comparison needs its index and entries.
            std::optional<std::string> earlier =
                sameBundleIn(*o.basePackage / "StreamingAssets", name, data, key);
            if (earlier)
                data = std::move(*earlier);
        }
        writeFile(assets / name, data);
        // The hash is taken from the data after the possible swap with the earlier bytes. Hashing
        // the fresh bytes instead would record a value that does not match the file on disk.
        manifest.push_back({name, b.dependencies, {}, content::toHex(content::sha256(data))});
        result.bundles.push_back(name);
    }
    std::string error;
    // Built once all bundles are written, from entries that are moved away here. The manifest
    // bundle is not among them, so it holds no hash of itself.
    auto built = content::ManifestData::build(std::move(manifest), error);
    if (!built)
        fail("bundles.json: " + error);
    content::BundleWriter mw;
    if (!mw.add(std::string(content::BundleManifest::kAssetName), AssetKind::Manifest,
                built->serialize(), error)) {
        fail(error);
    }
    std::vector<uint8_t> mbytes;
    const std::string manifestName(content::BundleManifest::kBundleName);
    if (!mw.write(manifestName, key ? &*key : nullptr, mbytes, error))
        fail(error);
    writeFile(assets / manifestName, std::string(mbytes.begin(), mbytes.end()));
    result.bundles.push_back(manifestName);

    if (fs::is_regular_file(o.source / "settings.json")) {
        std::string settings = readFile(o.source / "settings.json");
        if (o.publicKeyIntoSettings)
            settings = withPublicKey(settings, key->publicKey(), "settings.json");
        writeFile(staging / "settings.json", settings);
    } else if (o.publicKeyIntoSettings) {
        // The staged work is removed before the call to fail(), which does not return.
        fs::remove_all(staging);
        fail(fmt::format("{}: no settings.json to write the content public key into",
                         o.source.string()));
    } else {
        app::Log::warning("portcity-pack: {} has no settings.json; the package has none",
                          o.source.string());
    }
    if (fs::is_directory(o.source / "scenes")) {
        copyTree(o.source / "scenes", staging / "scenes");
    } else {
        app::Log::warning("portcity-pack: {} has no scenes/ folder; the package has no scene",
                          o.source.string());
    }
    // The marker goes in after all other content, and it is what allows a later run to replace
    // this package.
    writeFile(staging / kMarkerName, kMarkerText);

    if (fs::exists(o.output)) {
        if (!isPackageOrEmpty(o.output)) {
            fs::remove_all(staging);
            fail(fmt::format(
                "{}: exists and is not a package written by portcity-pack; not replacing it",
                o.output.string()));
        }
        // The old package has to go before the rename, since a folder cannot be renamed onto one
        // that still has files in it.
        fs::remove_all(o.output);
    }
    fs::rename(staging, o.output);
    result.ok = true;
    return result;
}

}  // namespace

// Lists the files without reading them. The three root scripts are named outright, so a missing
// one fails later, when addScript reads it, while the two folders contribute whatever .lua files
// they hold.
std::vector<ExtraScript> systemSupportScripts(const fs::path& luaSocketDir,
                                              const fs::path& luaJitDir) {
    std::vector<ExtraScript> out;
    for (const char* root : {"ltn12.lua", "mime.lua", "socket.lua"})
        out.push_back({kSupportRootBundle, luaSocketDir / root});
    auto folder = [&out](const fs::path& dir, const char* bundle) {
        std::vector<fs::path> files;
        std::error_code ec;
        // With the error_code form, a folder that cannot be opened gives an empty loop, which ends
        // in a warning and no scripts instead of an exception.
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            if (e.is_regular_file() && e.path().extension() == ".lua")
                files.push_back(e.path());
        }
        if (ec) {
            app::Log::warning("portcity-pack: {}: {}; no scripts from it", dir.string(),
                              ec.message());
        }
        std::sort(files.begin(), files.end());
        for (auto& f : files)
            out.push_back({bundle, std::move(f)});
    };
    folder(luaSocketDir / "socket", kSupportSocketBundle);
    folder(luaJitDir, kSupportJitBundle);
    return out;
}

// Failure and filesystem errors become a result with ok false and an empty bundle list, even if
// some bundles had been staged. Other exceptions, such as running out of memory, pass on to the
// caller.
PackResult pack(const PackOptions& options) {
    try {
        return run(options);
    } catch (const Failure& f) {
        return PackResult{false, f.what(), {}};
    } catch (const fs::filesystem_error& e) {
        return PackResult{false, e.what(), {}};
    }
}

}  // namespace pc::pack
