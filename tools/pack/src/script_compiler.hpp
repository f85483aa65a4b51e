#pragma once

#include <string>
#include <string_view>

namespace pc::pack {

/// Compiles Lua source to stripped bytecode with the LuaJIT the program links.
/// One instance per thread.
class ScriptCompiler {
  public:
    ScriptCompiler();
    ~ScriptCompiler();
    ScriptCompiler(const ScriptCompiler&) = delete;
    ScriptCompiler& operator=(const ScriptCompiler&) = delete;

    /// False with "<chunkName>:<line>: <message>" when the source does not compile.
    bool compile(std::string_view source, const std::string& chunkName, std::string& bytecode,
                 std::string& error);

  private:
    void* m_state;
};

}  // namespace pc::pack
