#pragma once

#include <string>
#include <string_view>

namespace pc::content {

/// Any thread. Empty when `name` is a bundle name that stays inside the folder
/// it is looked up in; otherwise why it is refused ("holds '..'", ...). Names
/// come from manifests, addresses and scripts, so they are checked before any
/// path is built from them.
std::string bundleNameError(std::string_view name);

/// Any thread. ASCII lower case of `text` (bundle and asset names).
std::string toLowerAscii(std::string_view text);
/// Any thread. Equal ignoring ASCII case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace pc::content
