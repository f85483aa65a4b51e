#pragma once

#include <string>
#include <string_view>

namespace pc::resources::detail {

/// Any thread. The bytes as valid UTF-8: each byte that does not start a
/// well-formed sequence (overlong forms, surrogates and values past U+10FFFF
/// included) becomes U+FFFD, as a text decoder would give it.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace pc::resources::detail
