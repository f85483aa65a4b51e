#pragma once

// The whole binder: state, references, values, conversions, callbacks and
// registration.
#include "runtime/bind/callback.hpp"
#include "runtime/bind/class_builder.hpp"
#include "runtime/bind/lua_ref.hpp"
#include "runtime/bind/lua_state.hpp"
#include "runtime/bind/module_builder.hpp"
#include "runtime/bind/stack.hpp"
#include "runtime/bind/value.hpp"
