// LuaHelper as the scripts see it: a plain table of functions.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "resources/util.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/bind/callback.hpp"
#include "runtime/scene/component.hpp"
#include "runtime/scene/scene_object.hpp"
#include "script_function.hpp"
#include "scripting/lua/lua_scripting.hpp"
#include "scripting/lua_helper.hpp"
#include "scripting/lua_manager.hpp"

namespace pc::scripting::lua {
namespace {

// A missing object arrives as an empty optional and goes on as a null pointer, leaving the answer
// for that case to LuaHelper.
scene::SceneObject* orNull(std::optional<scene::SceneObject*> obj) {
    return obj.value_or(nullptr);
}

}  // namespace

void bindLuaHelper(bind::ModuleBuilder& module) {
    bind::ModuleBuilder lib = module.module("LuaHelper");
    // The lambdas capture this pointer by value rather than the builder, which is needed only
    // while the functions are being registered.
    bind::LuaState* state = &module.state();
    // Each getter asks LuaHelper again on every call, so nothing is cached here. GetLuaManager's
    // result is cast to framework::Manager, which needs the complete LuaManager type from its
    // header.
    lib.function("GetPanelManager", [] { return LuaHelper::GetPanelManager(); })
        .function("GetResManager", [] { return LuaHelper::GetResManager(); })
        .function("GetNetManager", [] { return LuaHelper::GetNetManager(); })
        .function("GetSoundManager", [] { return LuaHelper::GetSoundManager(); })
        .function("GetGameManager", [] { return LuaHelper::GetGameManager(); })
        .function("GetSDKManager", [] { return LuaHelper::GetSDKManager(); })
        .function("GetGoogleTranslationManager",
                  [] { return LuaHelper::GetGoogleTranslationManager(); })
        .function("GetLuaManager",
                  [] { return static_cast<framework::Manager*>(LuaHelper::GetLuaManager()); })
        .function("GetObjectPoolManager", [] { return LuaHelper::GetObjectPoolManager(); })
        .function("GetTimerManager", [] { return LuaHelper::GetTimerManager(); })
        // Host types are not script values: the scripts get the registered
        // name back, or nil, which is all they can test or pass on.
        .function("GetType",
                  [](std::string_view name) -> std::optional<std::string> {
                      // The name is copied into a string of its own, so the result does not depend
                      // on the type record's storage.
                      if (const scene::TypeInfo* t = LuaHelper::GetType(name))
                          return std::string(t->name);
                      return std::nullopt;
                  })
        .function("GetComponent",
                  [](std::optional<scene::SceneObject*> obj, std::string_view name) {
                      return LuaHelper::GetComponent(orNull(obj), name);
                  })
        .function("GetComponentInChildren",
                  [](std::optional<scene::SceneObject*> obj, std::string_view name) {
                      return LuaHelper::GetComponentInChildren(orNull(obj), name);
                  })
        .function("AddComponent",
                  [](std::optional<scene::SceneObject*> obj, std::string_view name) {
                      return LuaHelper::AddComponent(orNull(obj), name);
                  })
        .function("OnCallLuaFunc",
                  [state](bind::BytesView data, bind::Callback func) {
                      // The script's callback is turned into a script function before the call,
                      // which is why this lambda and the next capture the state.
                      LuaHelper::OnCallLuaFunc(data, scriptFunctionOf(*state, func));
                  })
        .function("OnJsonCallFunc",
                  [state](std::string_view data, bind::Callback func) {
                      LuaHelper::OnJsonCallFunc(data, scriptFunctionOf(*state, func));
                  })
        .function("Utf8ToByte",
                  [](bind::Value utf8) {
                      // The argument is taken as a general value, so LuaHelper decides which kinds
                      // it accepts. A failed result is rethrown as a ScriptError with the same
                      // error, while a good one is moved out without copying the bytes.
                      resources::Result<bind::Bytes> r = LuaHelper::Utf8ToByte(utf8);
                      if (!r.ok())
                          throw bind::ScriptError(r.error());
                      return std::move(r).value();
                  })
        .function("ByteToUtf8", [](bind::BytesView bytes) { return LuaHelper::ByteToUtf8(bytes); })
        // Lua strings cannot change in place, so the scripts get the
        // destination with the bytes copied in as the result.
        .function(
            "ArrayCopy",
            [](bind::Bytes src, int64_t srcLen, bind::Bytes dst, int64_t dstLen, int64_t len) {
                // The destination is this lambda's own copy, and the script's original string
                // stays as it was. A script must therefore keep the result, as in dst =
                // LuaHelper.ArrayCopy(src, srcLen, dst, dstLen, len).
                const resources::Status s = LuaHelper::ArrayCopy(src, srcLen, dst, dstLen, len);
                // The throw comes before the return, so a failed copy never hands the script a
                // destination that looks complete.
                if (!s.ok())
                    throw bind::ScriptError(s.error());
                return dst;
            })
        // A plain function is the script form: func(instance, uri). A
        // delegate is the host callback: func(instance).
        .function(
            "LoadSpriteModel",
            [](std::string_view uri, scene::Vector2 pos, bind::LuaFunction func) {
                LuaHelper::LoadSpriteModel(uri, pos, std::move(func));
            },
            [](std::string_view uri, scene::Vector2 pos, bind::OnceCallback func) {
                // This stays empty when the delegate is empty, so LoadSpriteModel receives an
                // empty function instead of a wrapper around a callback that holds nothing.
                std::function<void(scene::SceneObject*)> done;
                if (!func.empty()) {
                    // A std::function needs a copyable target. Holding the callback through a
                    // shared pointer makes the lambda copyable whatever OnceCallback itself
                    // allows, and all copies of it refer to the same single callback.
                    auto once = std::make_shared<bind::OnceCallback>(std::move(func));
                    // The instance is passed on as its base type scene::Object, so the delegate
                    // gets a general object argument.
                    done = [once](scene::SceneObject* instance) {
                        (*once)(static_cast<scene::Object*>(instance));
                    };
                }
                LuaHelper::LoadSpriteModel(uri, pos, std::move(done));
            });
}

}  // namespace pc::scripting::lua
