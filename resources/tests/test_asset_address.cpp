/*
 * Pins down how an address string splits into bundle, asset and sub-asset, how a short bundle name
 * is completed from a manifest, and which bundle names are refused. Tables of literal inputs and
 * results drive most checks. Address rows run through both parseAssetAddress and
 * Util::ParseBundleAssetURI, so the two forms cannot drift apart unnoticed. Name completion also
 * has its log output captured, because a failed completion must report itself as well as return
 * nothing.
 */
#include "resources/asset_address.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace pc::resources {
namespace {

// One address with the two marks to split it by; the marks belong to the row because callers may
// choose others than '@' and '$'.
struct AddressCase {
    std::string uri;
    char mark;
    char subMark;
    // nullopt: the address is refused with an argument error.
    std::optional<AssetAddress> expected;
};

class AddressTable : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTable, SplitsIntoBundleAssetAndSubAsset) {
    const AddressCase& c = GetParam();
    auto parsed = parseAssetAddress(c.uri, c.mark, c.subMark);
    if (!c.expected) {
        ASSERT_FALSE(parsed.ok()) << "accepted " << c.uri;
        // A refusal has to quote the address itself. There are no parts to compare after that, so
        // the test ends here for such rows.
        EXPECT_NE(parsed.error().find(c.uri), std::string::npos) << parsed.error();
        return;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value(), *c.expected);

    // The script-facing form gives the same parts through its outputs.
    std::string bundle, asset, sub;
    ASSERT_TRUE(Util::ParseBundleAssetURI(c.uri, bundle, asset, sub, c.mark, c.subMark).ok());
    EXPECT_EQ(AssetAddress({bundle, asset, sub}), *c.expected);
}

// Leaving out the last argument states that the address names no sub-asset, which the parser
// reports as an empty string.
AssetAddress parts(std::string b, std::string a, std::string s = "") {
    return {std::move(b), std::move(a), std::move(s)};
}

// Results are lower-cased. In "UI/Icons@Flag$Red", '$' splits off "red", the last '@' ends the
// bundle "ui/icons", and the asset is the whole last path segment, "icons@flag", mark included. A
// mark in first place splits nothing, so "@abc" is both bundle and asset. A trailing slash leaves
// the asset empty. In web addresses a sub-asset mark is taken before the version query but refused
// after it, and a query that makes up the whole last segment stays as the asset name.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressTable,
    ::testing::Values(
        AddressCase{"UI/Icons@Flag$Red", '@', '$', parts("ui/icons", "icons@flag", "red")},
        AddressCase{"icons$red", '@', '$', parts("icons", "icons", "red")},
        AddressCase{"ui/icons@", '@', '$', parts("ui/icons", "icons@")},
        AddressCase{"ui/icons/", '@', '$', parts("ui/icons/", "")},
        AddressCase{"a@b@c", '@', '$', parts("a@b", "a@b@c")},
        AddressCase{"@abc", '@', '$', parts("@abc", "@abc")},
        AddressCase{"$abc", '@', '$', parts("$abc", "$abc")},
        AddressCase{"/abc", '@', '$', parts("/abc", "/abc")},
        AddressCase{"", '@', '$', parts("", "")},
        AddressCase{"Model/Npc/npc@CarLight", '@', '$', parts("model/npc/npc", "npc@carlight")},
        AddressCase{"model/npc/npc@carlight", '@', '$', parts("model/npc/npc", "npc@carlight")},
        AddressCase{"a/$b", '@', '$', parts("a/", "", "b")},
        AddressCase{"ui/icons#flag%red", '#', '%', parts("ui/icons", "icons#flag", "red")},
        // The sub-asset mark must stand in the last segment.
        AddressCase{"a$b/c", '@', '$', std::nullopt},
        AddressCase{"ui/a$b/icons@flag", '@', '$', std::nullopt},
        // Web addresses: lower-cased, the version query cut from the asset name only.
        AddressCase{"http://cdn.test/StreamingAssets/ui/flag?ver=12", '@', '$',
                    parts("http://cdn.test/streamingassets/ui/flag?ver=12", "flag")},
        AddressCase{"HTTP://Cdn.Test/UI/Icons@Flag?VER=7", '@', '$',
                    parts("http://cdn.test/ui/icons", "icons@flag")},
        AddressCase{"https://cdn.test/ui/icons@flag?ver=3$red", '@', '$', std::nullopt},
        AddressCase{"https://cdn.test/ui/icons@flag$red?ver=3", '@', '$',
                    parts("https://cdn.test/ui/icons", "icons@flag", "red")},
        AddressCase{"http://cdn.test/x/?ver=3", '@', '$',
                    parts("http://cdn.test/x/?ver=3", "?ver=3")},
        // Without "http" the query is part of the name.
        AddressCase{"ui/flag?ver=12", '@', '$', parts("ui/flag?ver=12", "flag?ver=12")}));

// The '#' passed here replaces neither mark: the address is still cut at '$' and '@', giving
// "ui/icons" and "icons@flag".
TEST(ShortAddressForm, DropsTheSubAssetAndIgnoresItsMark) {
    std::string bundle = "stale", asset = "stale";
    ASSERT_TRUE(Util::ParseBundleAssetURI("UI/Icons@Flag$Red", bundle, asset, '#').ok());
    EXPECT_EQ(bundle, "ui/icons");
    EXPECT_EQ(asset, "icons@flag");

    // Both outputs still hold the parts from the successful call, so finding them empty proves
    // that a refusal clears them.
    auto bad = Util::ParseBundleAssetURI("a$b/c", bundle, asset);
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bundle, "");
    EXPECT_EQ(asset, "");
}

TEST(BundleOfAddress, CutsAtTheLastMarkAfterTheFirstCharacter) {
    struct Case {
        std::string uri;
        char mark;
        std::string bundle;
    };
    // Only the mark passed in is looked for: "ui/icons$red" is cut with '$' but comes back whole
    // with '@'.
    for (const Case& c : {Case{"UI/Icons@Flag", '@', "ui/icons"}, Case{"a@b@c", '@', "a@b"},
                          Case{"@abc", '@', "@abc"}, Case{"ui/icons$red", '$', "ui/icons"},
                          Case{"ui/icons$red", '@', "ui/icons$red"}}) {
        EXPECT_EQ(Util::GetBundleAssetURI(c.uri, c.mark), c.bundle) << c.uri;
    }
    // The file lookup falls back to the sub-asset mark.
    EXPECT_EQ(bundleFileOfAddress("UI/Icons$Red"), "ui/icons");
    // With both marks present the cut is at '@'; cutting at '$' alone would leave "ui/icons@flag".
    EXPECT_EQ(bundleFileOfAddress("ui/icons@flag$red"), "ui/icons");
    EXPECT_EQ(bundleFileOfAddress("$red"), "$red");
}

TEST(CompleteBundleName, UsesTheManifestOnlyForShortNames) {
    // The order matters: "ui/icons" and "extra/icons" both end in "icons", and the short name must
    // resolve to the earlier one.
    const std::vector<std::string> manifest = {"model/npc", "ui/icons", "extra/icons",
                                               "lua/lua_update"};
    struct Case {
        std::string name;
        const std::vector<std::string>* names;
        std::optional<std::string> expected;
    };
    // A null names pointer stands for a manifest that has not loaded. A name with a slash counts
    // as full, so "no/such" passes although the manifest lacks it. "StreamingAssets" needs no
    // manifest and is the one name here that keeps its capitals. "cons" ends the text "ui/icons"
    // but does not start right after a slash, so it does not match.
    const Case cases[] = {
        {"StreamingAssets", &manifest, "StreamingAssets"},
        {"StreamingAssets", nullptr, "StreamingAssets"},
        {"icons", &manifest, "ui/icons"},  // the first entry ending with it
        {"Lua_Update", &manifest, "lua/lua_update"},
        {"UI/Icons", nullptr, "ui/icons"},  // full names are not checked
        {"no/such", &manifest, "no/such"},
        {"cons", &manifest, std::nullopt},  // whole last segments only
        {"nosuch", &manifest, std::nullopt},
        {"icons", nullptr, std::nullopt},  // before the manifest has loaded
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps errors from earlier names out of the count.
        app::LogCapture capture;
        EXPECT_EQ(completeBundleName(c.name, c.names), c.expected) << c.name;
        const size_t logged = capture.sink().count(
            app::LogLevel::Error, "GetRealAssetPath Error:>>" + toLowerAscii(c.name));
        EXPECT_EQ(logged, c.expected ? 0u : 1u) << c.name;
    }
}

TEST(CheckBundleName, RefusesNamesThatLeaveTheirFolder) {
    struct Case {
        std::string name;
        bool ok;
    };
    // Dots are refused only as a whole segment: "a/.." fails while "icons..v2" passes. Empty
    // segments, a leading slash, backslashes and drive prefixes fail too. The last entry gives its
    // length because a plain literal would stop at the zero byte and test just "a".
    const Case cases[] = {
        {"ui/icons", true},
        {"lua/lua_update", true},
        {"StreamingAssets", true},
        {"icons..v2", true},
        {"", false},
        {"..", false},
        {"../x", false},
        {"a/../b", false},
        {"a/..", false},
        {"a\\b", false},
        {"..\\x", false},
        {"C:x", false},
        {"c:/windows", false},
        {"a//b", false},
        {"./x", false},
        {"/etc/passwd", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        Status s = checkBundleName(c.name);
        EXPECT_EQ(s.ok(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_NE(s.error().find("refused"), std::string::npos) << s.error();
        }
    }
}

}  // namespace
}  // namespace pc::resources
