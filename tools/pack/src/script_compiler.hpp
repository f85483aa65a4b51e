#pragma once

#include <string>
#include <string_view>

namespace pc::pack {

/// Compiles Lua source to bytecode with the LuaJIT the program links.
/// One instance per thread.
class ScriptCompiler {
  public:
    ScriptCompiler();
    ~ScriptCompiler();
    ScriptCompiler(const ScriptCompiler&) = delete;
    ScriptCompiler& operator=(const ScriptCompiler&) = delete;

    /// Bytecode of `source` named "@<scriptName>" ("Game/World.lua"), with its
    /// line numbers unless `strip`, so a running script's errors and
    /// tracebacks read "Game/World.lua:12:". False with "<label>:<line>:
    /// <message>" when the source does not compile.
    bool compile(std::string_view source, const std::string& scriptName,
                 const std::string& label, bool strip, std::string& bytecode,
                 std::string& error);

  private:
    void* m_state;
};

/// Whether `bytecode` was written without debug information.
bool isStrippedBytecode(std::string_view bytecode);

}  // namespace pc::pack
