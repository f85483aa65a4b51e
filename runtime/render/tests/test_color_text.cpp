/*
 * Runs parseHtmlColor over two tables, one of texts it must accept with the colour each gives, and
 * one of texts it must refuse with a fragment of the expected reason.
 */
#include <gtest/gtest.h>

#include "runtime/render/color_text.hpp"

namespace pc::render {
namespace {

TEST(ColorText, ReadsHexFormsAndBasicNamesInAnyCase) {
    // Short forms double each digit, so "#0f08" reads as 00 ff 00 88 and its alpha is 0x88 / 255.
    // A text without alpha digits gets alpha 1.
    struct Case {
        const char* text;
        scene::Color expected;
    } cases[] = {
        {"#FFF", {1, 1, 1, 1}},
        {"#ffff", {1, 1, 1, 1}},
        {"#FF000080", {1, 0, 0, 128 / 255.0f}},
        {"Teal", {0, 128 / 255.0f, 128 / 255.0f, 1}},
        {"#1a2B3c", {0x1a / 255.0f, 0x2b / 255.0f, 0x3c / 255.0f, 1}},
        {"#0f08", {0, 1, 0, 0x88 / 255.0f}},
        {"FUCHSIA", {1, 0, 1, 1}},
        {"silver", {0xc0 / 255.0f, 0xc0 / 255.0f, 0xc0 / 255.0f, 1}},
    };
    for (const Case& c : cases) {
        scene::Color got;
        std::string error;
        ASSERT_TRUE(parseHtmlColor(c.text, got, error)) << c.text << ": " << error;
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(ColorText, RefusesEverythingElseWithTheReason) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "empty"},
        {"#12", "2 hex digits"},
        {"#GGG", "'G' where a hex digit belongs"},
        {"#1234567", "7 hex digits"},
        {" #FFF", "neither"},
        {"#FFF ", "' ' where a hex digit belongs"},
        {"#", "0 hex digits"},
        {"orange", "neither"},
        {"tealx", "neither"},
    };
    for (const Case& c : cases) {
        // The start value is grey at half alpha, so even a partial write by a refused text, one
        // channel or a reset to a default, would show in the last check.
        scene::Color got{0.5f, 0.5f, 0.5f, 0.5f};
        std::string error;
        EXPECT_FALSE(parseHtmlColor(c.text, got, error)) << "'" << c.text << "'";
        EXPECT_NE(error.find(c.reason), std::string::npos) << "'" << c.text << "': " << error;
        EXPECT_EQ(got, (scene::Color{0.5f, 0.5f, 0.5f, 0.5f})) << "a refused text leaves the colour";
    }
}

}  // namespace
}  // namespace pc::render
