#pragma once

#include <string>
#include <string_view>

#include "runtime/scene/math.hpp"

namespace pc::render {

/// Any thread. Reads "#" and 3, 4, 6 or 8 hex digits (RGB, RGBA, RRGGBB,
/// RRGGBBAA; a short digit d means dd) or one of the 16 basic colour names
/// ("black", "silver", "gray", "white", "maroon", "red", "purple", "fuchsia",
/// "green", "lime", "olive", "yellow", "navy", "blue", "teal", "aqua"), in any
/// case. Anything else (blanks included) is false with the reason in `error`.
bool parseHtmlColor(std::string_view text, scene::Color& out, std::string& error);

}  // namespace pc::render
