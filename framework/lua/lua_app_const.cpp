/*
 * Builds the script-side view of AppConst as one long chain of registrations on the module
 * builder. Two numbers are handed over by value while binding; the other entries are getters that
 * run C++ code when called, so a script sees the current setting and not a snapshot from startup.
 * Just three entries also carry a setter, which writes straight into AppConst's static variables,
 * shared with the C++ side. The lambdas capture nothing, so the table holds no state of its own.
 */
#include <string>

#include "framework/app_const.hpp"
#include "framework/lua/lua_framework.hpp"
#include "runtime/bind/bind.hpp"

namespace pc::framework::lua {
namespace {

// Makes an owned string from a view, so the getters built on it return std::string by value and
// hand out nothing that points into the constant's storage.
std::string text(std::string_view v) {
    return std::string(v);
}

}  // namespace

// Needs a live builder for the duration of the call only, since no getter or setter keeps a
// reference to it.
void bindAppConst(bind::ModuleBuilder& module) {
    // The quoted names are the ones scripts look up, so changing one breaks the scripts using it
    // even though the C++ still compiles. A new entry whose value can change belongs in a getter
    // lambda, because constant() receives its value once, here. The setters store what they are
    // given without a range check or a lock.
    module.beginClass<AppConst>("AppConst")
        .constructor<>()
        .constant("TimerInterval", AppConst::TimerInterval)
        .constant("GameFrameRate", AppConst::GameFrameRate)
        .staticReadOnly("AppName", [] { return text(AppConst::AppName); })
        .staticReadOnly("LuaTempDir", [] { return text(AppConst::LuaTempDir); })
        .staticReadOnly("UIDir", [] { return text(AppConst::UIDir); })
        .staticReadOnly("AppPrefix", [] { return text(AppConst::AppPrefix); })
        .staticReadOnly("ExtName", [] { return text(AppConst::ExtName); })
        .staticReadOnly("AssetDir", [] { return text(AppConst::AssetDir); })
        .staticReadOnly("WebUrl", [] { return AppConst::WebUrl(); })
        .staticReadOnly("ExAssetDir", [] { return text(AppConst::ExAssetDir); })
        .staticProperty(
            "UserId", [] { return AppConst::UserId; },
            [](std::string v) { AppConst::UserId = std::move(v); })
        .staticProperty(
            "SocketPort", [] { return AppConst::SocketPort; },
            [](int v) { AppConst::SocketPort = v; })
        .staticProperty(
            "SocketAddress", [] { return AppConst::SocketAddress; },
            [](std::string v) { AppConst::SocketAddress = std::move(v); })
        .staticReadOnly("DebugMode", [] { return AppConst::DebugMode; })
        .staticReadOnly("UpdateMode", [] { return AppConst::UpdateMode; })
        .staticReadOnly("LuaByteMode", [] { return AppConst::LuaByteMode; })
        .staticReadOnly("LuaBundleMode", [] { return AppConst::LuaBundleMode; })
        .staticReadOnly("LoadSceneByBundle", [] { return AppConst::LoadSceneByBundle; })
        .staticReadOnly("IsArbResource", [] { return AppConst::IsArbResource; })
        .staticReadOnly("IsEditModel", [] { return AppConst::IsEditModel; })
        .staticReadOnly("FrameworkRoot", [] { return AppConst::FrameworkRoot(); })
        .staticReadOnly("ResourcesRoot", [] { return AppConst::ResourcesRoot(); })
        .staticReadOnly("UseKrestelSdk", [] { return AppConst::UseKrestelSdk(); })
        .staticReadOnly("GetSupportLanguage", [] { return AppConst::GetSupportLanguage(); })
        .staticReadOnly("GetDefaultLanguage", [] { return AppConst::GetDefaultLanguage(); })
        .staticReadOnly("IsRtl", [] { return AppConst::IsRtl; })
        .staticReadOnly("AppVersion", [] { return AppConst::AppVersion; })
        .staticReadOnly("GetUpdateUrl", [] { return AppConst::GetUpdateUrl(); })
        .staticReadOnly("AccountServer", [] { return AppConst::AccountServer(); })
        .staticReadOnly("AccountBackServer", [] { return AppConst::AccountBackServer(); })
        .staticReadOnly("PaymentAddr", [] { return AppConst::PaymentAddr(); })
        .staticReadOnly("UplaodUrl", [] { return AppConst::UplaodUrl(); })
        .staticReadOnly("getDeviceUUID", [] { return AppConst::getDeviceUUID(); })
        .staticReadOnly("getdeviceName", [] { return AppConst::getdeviceName(); });
}

}  // namespace pc::framework::lua
