#pragma once

#include <array>
#include <string_view>

namespace pc::scripting {

/// The word the host's own support scripts carry in their bundle names. A
/// script that the game's bundles lack is looked for again under a key with
/// every "lua" turned into "lua_support" (see LuaLoader).
inline constexpr std::string_view kSupportWord = "support";

/// The update phase's fixed bundles, in registration order: the game's
/// update and info bundles, then the seven support bundles: the root folder
/// (main support script, the socket library's root scripts), the JIT tools,
/// JSON utilities, miscellaneous utilities (events, routines, classes), value
/// types, base-library types and reflection. The packer puts a script of
/// content folder lua/support/<sub> into "lua/lua_support_<sub>", so these
/// names and the folders agree. The socket library's sub-modules
/// ("lua/lua_support_socket") are a normal manifest bundle, registered with
/// the main phase's bundles.
inline constexpr std::array<std::string_view, 9> kUpdatePhaseBundles = {
    "lua/lua_update",        "lua/lua_info",         "lua/lua_support",
    "lua/lua_support_jit",   "lua/lua_support_json", "lua/lua_support_misc",
    "lua/lua_support_types", "lua/lua_support_base", "lua/lua_support_reflect",
};

/// The module the update phase runs to start the support scripts.
inline constexpr std::string_view kSupportMainModule = "HostSupport";

}  // namespace pc::scripting
