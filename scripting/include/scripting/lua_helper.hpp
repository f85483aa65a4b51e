#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/base.hpp"
#include "resources/result.hpp"
#include "runtime/bind/lua_ref.hpp"
#include "runtime/bind/value.hpp"
#include "runtime/scene/math.hpp"

namespace pc::scene {
class SceneObject;
class Component;
struct TypeInfo;
}  // namespace pc::scene

namespace pc::scripting {

class LuaManager;

/// Managers by their registry names, for host code and scripts. Each returns
/// nullptr when nothing (alive) is registered under the name. Managers of the
/// layers above the scripting host come back as their Manager base; scripts
/// see them by their dynamic type. Main thread only.
class LuaHelper {
  public:
    LuaHelper() = delete;
    /// Main thread. "PanelManager".
    static framework::Manager* GetPanelManager();
    /// Main thread. "ResourceManager".
    static framework::Manager* GetResManager();
    /// Main thread. "NetworkManager".
    static framework::Manager* GetNetManager();
    /// Main thread. "SoundManager".
    static framework::Manager* GetSoundManager();
    /// Main thread. "GameManager".
    static framework::Manager* GetGameManager();
    /// Main thread. "SDKManager".
    static framework::Manager* GetSDKManager();
    /// Main thread. "GoogleTranslation".
    static framework::Manager* GetGoogleTranslationManager();
    /// Main thread. "LuaManager".
    static LuaManager* GetLuaManager();
    /// Main thread. "ObjectPoolManager".
    static framework::Manager* GetObjectPoolManager();
    /// Main thread. "TimeManager".
    static framework::Manager* GetTimerManager();

    /// Main thread. The component type registered under `classname` (the
    /// names scene files and scripts use), or nullptr.
    static const scene::TypeInfo* GetType(std::string_view classname);
    /// Main thread. `obj`'s first live component whose class, or one of its
    /// bases, is named `classname`; nullptr without `obj` or when none is.
    static scene::Component* GetComponent(scene::SceneObject* obj, std::string_view classname);
    /// Main thread. The first live component of the type GetType finds on
    /// `obj` or below it (active objects only, depth first); nullptr without
    /// `obj` or type.
    static scene::Component* GetComponentInChildren(scene::SceneObject* obj,
                                                    std::string_view classname);
    /// Main thread. Adds a component of the type GetType finds; nullptr
    /// without `obj`, and nullptr after a logged error for a name that names
    /// no type.
    static scene::Component* AddComponent(scene::SceneObject* obj, std::string_view classname);
    /// Main thread. Calls func(data) (the bytes as a Lua string) when `func`
    /// holds a function, then in every case logs the warning
    /// "OnCallLuaFunc length:>>" and the byte count. Throws bind::LuaError
    /// when the function raises (the line is written first).
    static void OnCallLuaFunc(bind::BytesView data, const bind::LuaFunction& func);
    /// Main thread. Logs the warning "OnJsonCallback data:>>" + data +
    /// " lenght:>>" + its length in characters, then calls func(data) when
    /// `func` holds a function. Throws bind::LuaError when it raises.
    static void OnJsonCallFunc(std::string_view data, const bind::LuaFunction& func);
    /// Any thread. The UTF-8 bytes of a text value; an error for any other kind.
    static resources::Result<bind::Bytes> Utf8ToByte(const bind::Value& utf8);
    /// Any thread. The bytes as UTF-8 text; each invalid sequence becomes U+FFFD.
    static std::string ByteToUtf8(bind::BytesView bytes);
    /// Any thread. Copies `len` bytes from `srcdatas` at index `srcLen` into
    /// `dstdatas` at index `dstLen` (the two "Len"s are start indices); an
    /// error, copying nothing, when a range leaves either buffer.
    static resources::Status ArrayCopy(const bind::Bytes& srcdatas, int64_t srcLen,
                                       bind::Bytes& dstdatas, int64_t dstLen, int64_t len);
    /// Main thread. Loads the template at `uri` (bundle@asset) through the
    /// asset service, makes an instance at (pos.x, pos.y, 0), releases the
    /// bundle and calls func(instance) in a later frame; every failure calls
    /// func(nullptr) (inside this call when there is no asset service or the
    /// address does not split) and keeps the bundle.
    static void LoadSpriteModel(std::string_view uri, scene::Vector2 pos,
                                std::function<void(scene::SceneObject*)> func);
    /// Main thread. The same, then calls the script function func(instance,
    /// uri) once (instance nil on failure) and releases it.
    static void LoadSpriteModel(std::string_view uri, scene::Vector2 pos, bind::LuaFunction func);

  private:
    static framework::Manager* byName(std::string_view registryName);
};

}  // namespace pc::scripting
