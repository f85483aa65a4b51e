#pragma once

namespace pc::pb {

/// Lua source of the fast encode path. Called with (ffi, types, fullEncode)
/// it returns the function that is pb.encode.
extern const char* const kFastEncoderSource;

}  // namespace pc::pb
