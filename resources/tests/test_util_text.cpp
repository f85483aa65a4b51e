/*
 * Checks the Util helpers for digests, text, time and dictionaries. The digest, escape and uid
 * tests walk tables of inputs and expected outputs, and the digest table goes through both the
 * in-memory and the file route so that the two must agree. The time test changes the TZ variable
 * of the whole process and puts it back at the end.
 */
#include "resources/util.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace pc::resources {
namespace {

using testing::TempDir;

struct DigestCase {
    std::string input;
    std::string digest;
};

// The test suite of RFC 1321, appendix A.5.
const DigestCase kMd5Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(UtilMd5, TextAndFileGiveTheStandardDigest) {
    TempDir dir;
    for (const DigestCase& c : kMd5Suite) {
        EXPECT_EQ(Util::md5(c.input), c.digest) << c.input;
        auto file = Util::md5file(dir.write("input", c.input));
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(file.value(), c.digest) << c.input;
    }
    // A file longer than one read buffer digests as a whole.
    const std::string big(200000, 'q');
    // The in-memory digest, already checked against the suite, serves as the reference here.
    EXPECT_EQ(Util::md5file(dir.write("big", big)).value(), Util::md5(big));
}

TEST(UtilMd5, FileFailuresCarryTheFixedPrefixAndTheCause) {
    TempDir dir;
    auto missing = Util::md5file(dir / "missing.bin");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("md5file() fail, error:", 0), 0u) << missing.error();
    EXPECT_NE(missing.error().find("missing.bin"), std::string::npos) << missing.error();
}

// Each byte is escaped, letters too. A newline (0x0A) becomes %A rather than %0A, which stays
// readable because the next byte starts with its own percent sign.
TEST(UtilText, Utf8EscapesUseUpperCaseHexWithoutLeadingZero) {
    // The explicit length is needed for the zero byte: built from the literal alone, the string
    // would be empty.
    const std::pair<std::string, std::string> cases[] = {
        {"a\n", "%61%A"}, {"", ""}, {"\xC3\xA9", "%C3%A9"}, {std::string("\x00", 1), "%0"},
        {"Z ", "%5A%20"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Util::ConvertToUtf8Str(in), out) << out;
}

// Without an underscore the whole text comes back, and with a trailing one the result is empty.
TEST(UtilText, UidIsTheTextAfterTheLastUnderscore) {
    const std::pair<std::string, std::string> cases[] = {
        {"s_12_345", "345"}, {"abc", "abc"}, {"a_", ""}, {"_x", "x"}, {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Util::Uid(in), out) << in;
}

TEST(UtilText, TimeCountsMillisecondsSinceTheEpochInUtc) {
    const char* oldTz = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the text that getenv returned. Later the old
    // pointer is only compared with null.
    const std::string saved = oldTz ? oldTz : "";
    // The zones lie many hours to either side of UTC, so local time slipping into the result would
    // miss the window of a few seconds by far.
    for (const char* tz : {"UTC", "Pacific/Kiritimati", "America/Adak"}) {
        setenv("TZ", tz, 1);
        tzset();
        // time() drops the fraction of the second, so this bound cannot lie ahead of the reading
        // because of rounding.
        const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
        const int64_t now = Util::GetTime();
        // time() may read a coarse clock a few milliseconds behind: one more
        // second of slack keeps a reading just past a second boundary inside.
        const int64_t after = (static_cast<int64_t>(std::time(nullptr)) + 2) * 1000;
        EXPECT_GE(now, before) << tz;
        EXPECT_LE(now, after) << tz;
    }
    if (oldTz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        // A variable that was absent is removed again, since an empty TZ is not the same as none.
        unsetenv("TZ");
    }
    tzset();
}

TEST(UtilContainers, StringDictKeepsInsertionOrder) {
    StringDict dict = Util::NewStringDict();
    dict.set("zeta", "1");
    dict.set("alpha", "2");
    dict.set("mid", "3");
    dict.set("alpha", "changed");  // keeps its place
    auto keys = [&] {
        std::vector<std::string> out;
        for (const auto& [k, v] : dict)
            out.push_back(k + "=" + v);
        return out;
    };
    EXPECT_EQ(keys(), (std::vector<std::string>{"zeta=1", "alpha=changed", "mid=3"}));
    EXPECT_TRUE(dict.remove("zeta"));
    EXPECT_FALSE(dict.remove("zeta"));
    // Removing a key gives up its place, so setting it again puts it at the end, unlike
    // overwriting an existing key.
    dict.set("zeta", "again");
    EXPECT_EQ(keys(), (std::vector<std::string>{"alpha=changed", "mid=3", "zeta=again"}));
    ASSERT_NE(dict.find("mid"), nullptr);
    EXPECT_EQ(*dict.find("mid"), "3");
}

TEST(UtilContainers, DictLookupsReportMissingKeysAndWrongKinds) {
    ObjectDict dict;
    // The explicit std::string matters: a bare literal would be stored as const char* and the
    // any_cast below would throw.
    dict.set("list", ObjectList{std::string("a"), 2});
    dict.set("text", std::string("t"));

    auto list = Util::GetListFromDict(dict, "list");
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list.value().size(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(list.value()[0]), "a");

    // The key exists but holds a string, which is an error naming the key and not an empty list.
    auto notList = Util::GetListFromDict(dict, "text");
    EXPECT_FALSE(notList.ok());
    EXPECT_NE(notList.error().find("text"), std::string::npos);

    for (auto r : {Util::GetObjectFromDict(dict, "nope").error(),
                   Util::GetListFromDict(dict, "nope").error()}) {
        EXPECT_NE(r.find("'nope'"), std::string::npos) << r;
    }
    auto text = Util::GetObjectFromDict(dict, "text");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(std::any_cast<std::string>(text.value()), "t");

    // The unsorted input shows that the order is kept.
    const ObjectList objects = Util::ListStringToList({"b", "a", "c"});
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(std::any_cast<std::string>(objects[0]), "b");
    EXPECT_EQ(std::any_cast<std::string>(objects[2]), "c");
}

}  // namespace
}  // namespace pc::resources
