#pragma once

struct lua_State;

namespace pc::pb {

/// Main thread. Opens the protocol-buffer module into `L` as the global `pb`
/// and package.loaded.pb, with a type pool of its own that is freed with the
/// state; leaves the module table on the stack. Message size on decode is
/// capped by the current application's `limits.maxReplyBody`.
int luaopen_pb(lua_State* L);

/// The nesting limit of encode and decode.
inline constexpr int kMaxDepth = 100;

}  // namespace pc::pb
