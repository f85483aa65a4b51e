#pragma once

#include "runtime/bind/bind.hpp"
#include "runtime/bind/callback.hpp"

namespace pc::scripting::lua {

/// Main thread. The script function a callback argument stands for, so host
/// members that keep a plain function also take a delegate: the function
/// itself, or for a delegate with a table a new closure that calls the
/// delegate (the table first). Empty for nil.
bind::LuaFunction scriptFunctionOf(bind::LuaState& state, const bind::Callback& callback);

}  // namespace pc::scripting::lua
