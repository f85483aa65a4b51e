#pragma once

#include <string>

namespace pc::bind {
class LuaState;
}

namespace pc::scripting {

/// The scripts' log functions print_log, print_warning and print_error:
/// every argument formatted (tables to depth 4) and joined with four spaces.
class LuaLog {
  public:
    LuaLog() = delete;
    /// Main thread. Sets the three globals of `state`.
    static void OpenLibs(bind::LuaState& state);
};

}  // namespace pc::scripting
