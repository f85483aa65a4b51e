/*
 * Turns colour text, either '#' with hex digits or one of sixteen names, into a colour with
 * channels from 0 to 1. Text without a leading '#' is looked up by name; the rest is checked for
 * length, then digit by digit, before anything is combined. On failure the error is set and the
 * output colour stays as it was; on success the error is not touched.
 */
#include "runtime/render/color_text.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>

namespace pc::render {

namespace {

struct Named {
    std::string_view name;
    uint32_t rgb;
};

// Names must be lower case here, because sameLetters lowers only the caller's text.
constexpr std::array<Named, 16> kNames = {{
    {"black", 0x000000},  {"silver", 0xC0C0C0}, {"gray", 0x808080},  {"white", 0xFFFFFF},
    {"maroon", 0x800000}, {"red", 0xFF0000},    {"purple", 0x800080}, {"fuchsia", 0xFF00FF},
    {"green", 0x008000},  {"lime", 0x00FF00},   {"olive", 0x808000}, {"yellow", 0xFFFF00},
    {"navy", 0x000080},   {"blue", 0x0000FF},   {"teal", 0x008080},  {"aqua", 0x00FFFF},
}};

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast matters: std::tolower is undefined for negative char values other than EOF.
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    }
    return true;
}

float channel(int byte) {
    return static_cast<float>(byte) / 255.0f;
}

}  // namespace

bool parseHtmlColor(std::string_view text, scene::Color& out, std::string& error) {
    if (text.empty()) {
        error = "empty colour text";
        return false;
    }
    if (text[0] != '#') {
        for (const Named& n : kNames) {
            if (sameLetters(text, n.name)) {
                out = {channel(static_cast<int>(n.rgb >> 16)), channel(static_cast<int>((n.rgb >> 8) & 0xFF)),
                       channel(static_cast<int>(n.rgb & 0xFF)), 1};
                return true;
            }
        }
        error = fmt::format("'{}' is neither '#' with 3, 4, 6 or 8 hex digits nor a basic colour name",
                            text);
        return false;
    }
    const std::string_view digits = text.substr(1);
    const size_t n = digits.size();
    if (n != 3 && n != 4 && n != 6 && n != 8) {
        error = fmt::format("'{}' has {} hex digits after '#', not 3, 4, 6 or 8", text, n);
        return false;
    }
    int values[8] = {};
    for (size_t i = 0; i < n; ++i) {
        values[i] = hexDigit(digits[i]);
        if (values[i] < 0) {
            error = fmt::format("'{}' has '{}' where a hex digit belongs", text, digits[i]);
            return false;
        }
    }
    // Alpha starts at 255, so forms with 3 or 6 digits come out opaque.
    int bytes[4] = {0, 0, 0, 255};
    const bool shortForm = n <= 4;
    const size_t count = shortForm ? n : n / 2;
    // A short digit stands for itself doubled: 0x8 * 17 = 136 = 0x88. So "#f80" gives bytes 255,
    // 136, 0 and alpha 255, the same as "#ff8800".
    for (size_t i = 0; i < count; ++i)
        bytes[i] = shortForm ? values[i] * 17 : values[2 * i] * 16 + values[2 * i + 1];
    out = {channel(bytes[0]), channel(bytes[1]), channel(bytes[2]), channel(bytes[3])};
    return true;
}

}  // namespace pc::render
