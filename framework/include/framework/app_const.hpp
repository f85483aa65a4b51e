#pragma once

#include <string>
#include <string_view>

#include "framework/sdk_config.hpp"
#include "runtime/app/settings.hpp"

namespace pc::framework {

/// Where the edition number comes from: the host bridge reports it (0 before
/// it has read it, and on platforms without one).
class IEditionSource {
  public:
    virtual ~IEditionSource() = default;
    /// Main thread. The edition number the host reported.
    virtual int currentChannel() const = 0;
};

/// Build constants, build flags and the per-edition tables.
///
/// Every per-edition member is computed on each read from the current
/// inputs: the edition source, the settings, platform, system language and
/// preferences of pc::app::Application::current(). Without an application the
/// built-in settings, the Android platform and no preferences are used.
/// Main thread only, like the three script-writable statics.
class AppConst {
  public:
    /// Any thread. An instance holds nothing (every member is static); the
    /// scripts may still make one.
    AppConst() = default;

    static constexpr int TimerInterval = 1;
    static constexpr int GameFrameRate = -1;
    static constexpr std::string_view AppName = "LuaFramework";
    static constexpr std::string_view LuaTempDir = "Lua/";
    static constexpr std::string_view UIDir = "UI/";
    static constexpr std::string_view AppPrefix = "LuaFramework_";
    static constexpr std::string_view ExtName = "";
    static constexpr std::string_view AssetDir = "StreamingAssets";
    static constexpr std::string_view ExAssetDir = "ExAssets";

    static constexpr bool DebugMode = false;
    static constexpr bool UpdateMode = true;
    static constexpr bool LuaByteMode = true;
    static constexpr bool LuaBundleMode = true;
    static constexpr bool LoadSceneByBundle = true;
    static constexpr bool IsArbResource = false;
    static constexpr bool IsEditModel = false;
    static constexpr bool IsRtl = false;
    static constexpr int AppVersion = 4250;

    // Written by the scripts; main thread.
    static inline std::string UserId;
    static inline int SocketPort = 0;
    static inline std::string SocketAddress;

    /// Main thread. The edition source (nullptr: edition number 0). The
    /// caller keeps it alive while set.
    static void setEditionSource(const IEditionSource* source);
    static const IEditionSource* editionSource();

    /// Any thread. 1..17 -> 2n-1; 1001..1017 -> 2(n-1000); anything else -> 0.
    static SDKConfig channelForEdition(int editionNumber);
    /// Any thread. The language code for a locale name ("zh_TW" -> "tw", "ko" -> "kor", ...).
    static std::string languageCodeFor(std::string_view systemLanguage);

    /// The development web address (ends in "/").
    static std::string WebUrl();
    static SDKConfig Channel();
    /// (Channel + 1) / 2: the edition number 1..17 shared by live and test values.
    static int UseKrestelSdk();
    static std::string GetSupportLanguage();
    /// The edition's default, or the "lan" preference when the edition offers
    /// more than one language and that is one of them. Sets the text-layout
    /// flags for Turkish and Russian when offered (never resets them).
    static std::string GetDefaultLanguage();
    static std::string GetDeviceDefaultLanguage();
    static std::string GetUpdateUrl();
    static std::string AccountServer();
    static std::string AccountBackServer();
    /// "" on platforms other than the two phones, and for most editions.
    static std::string PaymentAddr();
    static std::string UplaodUrl();

    /// The application data (package) folder + "/LuaFramework".
    static std::string FrameworkRoot();
    /// The application data (package) folder + "/Resources/".
    static std::string ResourcesRoot();
    static std::string getDeviceUUID();
    static std::string getdeviceName();
};

}  // namespace pc::framework
