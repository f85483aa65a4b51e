#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/base.hpp"
#include "framework/script_host.hpp"
#include "runtime/bind/lua_ref.hpp"
#include "runtime/bind/value.hpp"
#include "runtime/loop/routine.hpp"
#include "scripting/lua_binder.hpp"
#include "scripting/lua_loader.hpp"

namespace pc::bind {
class LuaState;
}

namespace pc::scripting {

class ScriptFrameEvents;
struct HostWaitContext;

/// The manager that hosts the scripts: it owns the process's one Lua state,
/// the script loader and the per-frame component, and runs the two start
/// phases. Every member is main-thread only. Calls that need the state do
/// nothing and return nothing before the state exists and after Close.
class LuaManager : public framework::Manager, public framework::IScriptHost {
  public:
    PC_OBJECT_TYPE(LuaManager, framework::Manager)

    /// The script run by the update phase and its entry function.
    static constexpr std::string_view kPatcherScript = "Update/Patcher.lua";
    /// The script run by the main phase.
    static constexpr std::string_view kMainScript = "Main.lua";
    /// Chunk name of DoString's text.
    static constexpr std::string_view kDoStringChunk = "=LuaManager.DoString";
    /// The most arguments CallFunction passes.
    static constexpr size_t kMaxCallArguments = 5;

    LuaManager();
    ~LuaManager() override;

    /// Main thread. The state of the live Lua manager, or nullptr.
    static bind::LuaState* mainState();

    /// Main thread. The update phase as a stepped routine (start it on a
    /// component). A second run closes the previous host completely first;
    /// asked for while a script is running, it waits until that call has
    /// returned (polled once per frame).
    loop::Routine InitPatcher();
    /// Main thread. The main phase; it finishes inside the call that starts it.
    loop::Routine InitStart();

    /// Main thread. Unloads every bundle of the process, keeping loaded
    /// objects, empties the loader's map and makes the asset service forget
    /// its loaded-bundle records, so that a later load opens a bundle again.
    void UnloadAllAssetBundles();
    /// Main thread. RemoveBundle then AddBundle on the loader.
    void ReLoadBundle(std::string_view bundleName, bool fromPkg);
    /// Main thread. Reads the script through the loader and runs it; its
    /// results. Throws bind::LuaError for a missing, broken or raising script.
    std::optional<bind::ValueList> DoFile(std::string_view fileName);
    /// Main thread. Runs text (never bytecode) under kDoStringChunk. Throws bind::LuaError.
    std::optional<bind::ValueList> DoString(std::string_view chunk);
    /// Main thread. Whether the loader finds the script (reads it whole).
    bool DoExists(std::string_view fileName);
    /// Main thread. The table at a global or dotted path, or nothing (a warning names the path).
    std::optional<bind::LuaTable> GetLuaTable(std::string_view fullPath);
    /// Main thread. A full garbage collection.
    void LuaGC();
    /// Main thread. Calls the function a global or dotted name gives (looked
    /// up anew on each call, last part read raw) with 1 to 5 of `args`; with
    /// none or more than 5 it is called with no arguments. Its results
    /// (numbers as doubles), or nothing when it returned none or was not
    /// found (an information line names it). Throws bind::LuaError carrying
    /// the message and traceback when it raises; the stack is restored.
    std::optional<bind::ValueList> CallFunction(std::string_view funcName,
                                                std::span<const bind::Value> args = {});
    /// Main thread. The script-host interface: CallFunction with every
    /// argument limit as above.
    std::optional<std::vector<bind::Value>> callScriptFunction(
        std::string_view funcName, std::span<const bind::Value> args) override {
        return CallFunction(funcName, args);
    }
    /// Main thread. The script-host interface: LuaGC.
    void collectScriptGarbage() override { LuaGC(); }
    /// Main thread. Removes the per-frame component, unloads the loader's
    /// bundles, closes the state and drops the loader. Idempotent. Asked for
    /// while a script is running, it happens once that call has returned.
    void Close();

    /// Main thread. The state, or nullptr.
    bind::LuaState* lua() const { return m_lua.get(); }
    /// Main thread. The loader, or nullptr.
    LuaLoader* loader() const { return m_loader.get(); }
    /// Main thread. The per-frame component, or nullptr.
    ScriptFrameEvents* loop() const;
    /// Main thread. The registration steps run by the update phase.
    LuaBinder& binder() { return m_binder; }
    /// Main thread. True while a script runs (a call from the host into the
    /// state has not returned yet).
    bool scriptRunning() const;
    /// Main thread. The language code passed to the patcher's Main (tests
    /// and hosts without an edition set it; default: the edition's).
    void setLanguageSource(std::function<std::string()> source);

    void onCreate() override;
    void onDestroy() override;

  private:
    loop::Routine Init(uint64_t generation);
    void createState();
    void OpenLibs();
    void OpenLuaSocket();
    void OpenCJson();
    void InitLuaPath();
    void InitLuaBundle();
    void beginState();
    void StartPatcher();
    void StartMain();
    void StartLooper();
    void callMain(std::string_view script, const bind::Value* argument);
    void closeNow();
    std::optional<bind::ValueList> runChunk(const ScriptSource& source, std::string_view name);

    std::unique_ptr<LuaLoader> m_loader;
    std::unique_ptr<bind::LuaState> m_lua;
    scene::Handle<scene::Component> m_loop;
    scene::Handle<scene::SceneObject> m_splash;
    std::shared_ptr<HostWaitContext> m_waits;
    LuaBinder m_binder;
    std::function<std::string()> m_language;
    uint64_t m_generation = 0;
    bool m_closePending = false;
};

}  // namespace pc::scripting
