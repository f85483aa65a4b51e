/*
 * Validates slash-separated bundle names and offers ASCII case folding for names. The validator
 * returns the first fault as a phrase that fits after the name, and an empty string when there is
 * none. The case helpers change A to Z and nothing else, so bytes of UTF-8 sequences pass through
 * as they are and the locale has no influence.
 */
#include "runtime/content/bundle_name.hpp"

namespace pc::content {

std::string bundleNameError(std::string_view name) {
    if (name.empty())
        return "is empty";
    for (char c : name) {
        if (c == '\\')
            return "holds a backslash";
        if (c == ':')
            return "names a drive or scheme (holds ':')";
        // Without the cast, bytes from 0x80 up are negative where char is signed and would be
        // refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "holds a control character";
    }
    if (name.front() == '/')
        return "is an absolute path";
    size_t start = 0;
    while (true) {
        size_t end = name.find('/', start);
        std::string_view segment = name.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment == "..")
            return "holds '..'";
        if (segment.empty() || segment == ".")
            return "has an empty or '.' path segment";
        if (end == std::string_view::npos)
            break;
        // After a trailing slash start equals name.size(), which substr accepts, so "ui/" yields
        // an empty last segment and is refused.
        start = end + 1;
    }
    return {};
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace pc::content
