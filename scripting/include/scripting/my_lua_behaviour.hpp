#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/base.hpp"
#include "runtime/bind/lua_ref.hpp"
#include "runtime/bind/value.hpp"

namespace pc::bind {
class LuaState;
}

namespace pc::scripting {

/// A component whose behaviour is a script table. At creation it requires
/// the module named in ScriptName, asks the module's New for an instance,
/// gives the instance the fields "transform", "sceneObject" and "behaviour",
/// and from then on forwards its hooks to the instance's methods of the same
/// names (Awake, Start, OnEnable, OnDisable, OnCollisionEnter,
/// OnCollisionStay, OnDestroy). A component created before the script state
/// exists, or without ScriptName, stays unbound and forwards nothing. A Lua
/// error inside a forwarded method leaves the hook as bind::LuaError (the
/// runtime's hook boundary logs it); the component stays bound. Main thread.
class MyLuaBehaviour : public framework::Base {
  public:
    PC_OBJECT_TYPE(MyLuaBehaviour, framework::Base)

    /// The module to require (a scene or template field); empty: no binding.
    std::string ScriptName;

    /// Main thread. The state of the live Lua host, or nullptr.
    static bind::LuaState* GetMainLuaState();

    /// Main thread. The binding protocol: require the module, check it is a
    /// table with a function New, call New(module) for the instance and bind
    /// it. False after one logged error line for content that does not
    /// follow it; a Lua error while requiring or calling New propagates as
    /// bind::LuaError.
    bool loadScript(std::string_view scriptName);
    /// Main thread. The module's result of `require(fileName)`, nothing when
    /// it returned nothing (or without a state). Throws bind::LuaError.
    std::optional<bind::Value> require(std::string_view fileName);
    /// Main thread. Binds `script` (takes the reference) and sets its fields
    /// "transform", "sceneObject" and "behaviour".
    void bindScript(bind::LuaTable script);
    /// Main thread. Calls the instance's method `func` (looked up as Lua
    /// indexing does, metatables included) with the instance first and then
    /// every element of `args`; its results, or nothing when unbound, when
    /// the field is absent or when it returned none. Throws bind::LuaError
    /// when the method raises, when the lookup raises, or when the field holds
    /// something other than a function (nothing is called then).
    std::optional<bind::ValueList> CallLuaMethod(std::string_view func,
                                                 std::span<const bind::Value> args = {});

    /// The bound instance (empty until bound and after destruction).
    const bind::LuaTable& script() const { return self_; }

    void onCreate() override;
    void onFirstFrame() override;
    void onEnable() override;
    void onDisable() override;
    void onContactEnter(const scene::Contact& contact) override;
    void onContactStay(const scene::Contact& contact) override;
    void onDestroy() override;

  private:
    void forwardContact(std::string_view method, const scene::Contact& contact);

    bind::LuaState* luaState_ = nullptr;
    bind::LuaTable self_;
};

}  // namespace pc::scripting
