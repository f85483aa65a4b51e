/*
 * Works out the addresses, languages and paths that depend on the running edition and application.
 * The edition source gives a number, `channelForEdition` turns it into an `SDKConfig` value, and
 * `row()` uses that value as the index into four parallel tables; the getters then join a table
 * path to a base address taken from the settings. Nothing is cached, so a changed edition source
 * or application shows in the next call. Without a running application, the getters fall back to
 * built-in settings, empty texts or the Android platform.
 */
#include "framework/app_const.hpp"

#include <array>
#include <cctype>
#include <vector>

#include "runtime/app/application.hpp"
#include "runtime/app/text_layout_settings.hpp"

namespace pc::framework {

namespace {

using pc::app::Application;
using pc::app::Platform;
using pc::app::Settings;

// Borrowed, not owned: the source must outlive its use here or be replaced first. While it is
// null, every lookup uses edition 0.
const IEditionSource* g_editionSource = nullptr;

// Each table needs exactly this many rows. Extra rows fail to compile, but too few compile and
// leave the last ones zeroed, with null texts that must not reach a `std::string`.
constexpr int kEditionCount = 35;  // SDK_Default and 17 live/test pairs

// Base indexes into the settings' update bases (U1..U13) and back-end bases
// (B1..B11). `sdk` appends "/backstage/sdk"; otherwise the base is used bare.
struct UpdateRow {
    int base;
    const char* path;
};
// Kept as an index and a flag instead of a finished address because the base is known only at run
// time, from the settings.
struct BackendRef {
    int base;
    bool sdk;
};
// The two servers are chosen independently: row 9 pairs bare base 2 with base 1 plus the suffix.
struct AccountRow {
    BackendRef account;
    BackendRef accountBack;
};
struct UploadRow {
    int base;
    const char* path;
};
// `offered` is a comma-separated list without spaces, since entries are compared exactly. Its
// order does not mark the default: row 0 lists "tw" first but defaults to "cn".
struct LanguageRow {
    const char* defaultLanguage;
    const char* offered;
};

// Indexed by edition value 0..34.
constexpr std::array<UpdateRow, kEditionCount> kUpdate = {{
    {13, "/tr/update"},
    {1, "/quarn_Pellam/update"},
    {1, "/quarn_Pellam_test/update"},
    {2, "/quarn/update"},
    {2, "/quarn_test/update"},
    {3, "/quarn_arb/update"},
    {3, "/quarn_arb_test/update"},
    {4, "/ol/update"},
    {4, "/tr/update"},
    {5, "/quarn_folve/update"},
    {5, "/quarn_folve_test/update"},
    {6, "/quarn_grelt/update"},
    {6, "/quarn_grelt_test/update"},
    {7, "/tarnis/update"},
    {7, "/tarnis_test/update"},
    {8, "/ol/tarnis_ivolt_jp/update"},
    {8, "/tr/tarnis_ivolt_jp/update"},
    {9, "/quarn_wexel/update"},
    {9, "/quarn_wexel_test/update"},
    {10, "/quarn_korGoogle/update"},
    {10, "/quarn_korGoogle_test/update"},
    {10, "/quarn_korOnestore/update"},
    {10, "/quarn_korOnestore_test/update"},
    {7, "/tarnis/update"},
    {7, "/tarnis_test/update"},
    {11, "/tarnis/update"},
    {11, "/tarnis_test/update"},
    // The live values 27 and 33 use the test path, like their test values.
    {3, "/quarn_arb_test/update"},
    {3, "/quarn_arb_test/update"},
    {12, "/quarn/update"},
    {12, "/quarn_test/update"},
    {4, "/ol/update"},
    {4, "/tr/update"},
    {3, "/quarn_arb_test/update"},
    {3, "/quarn_arb_test/update"},
}};

// Short builders that keep the account table readable: `S(3)` is base 3 with the suffix,
// `Bare(10)` is base 10 alone.
constexpr BackendRef S(int b) {
    return {b, true};
}
constexpr BackendRef Bare(int b) {
    return {b, false};
}

constexpr std::array<AccountRow, kEditionCount> kAccount = {{
    {S(1), S(1)},                                                            // 0
    {S(1), S(1)},         {S(1), S(1)},         {S(1), S(1)}, {S(1), S(1)},  // 1-4
    {S(1), Bare(10)},     {S(1), Bare(10)},                                  // 5, 6
    {S(1), S(1)},         {S(1), S(1)},                                      // 7, 8
    {Bare(2), S(1)},      {Bare(2), S(1)},                                   // 9, 10
    {S(3), S(1)},         {S(3), S(1)},                                      // 11, 12
    {S(4), S(1)},         {S(4), S(1)},                                      // 13, 14
    {S(5), S(5)},         {S(6), S(6)},                                      // 15, 16
    {S(7), S(7)},         {S(7), S(7)},                                      // 17, 18
    {S(8), S(8)},         {S(8), S(8)},         {S(8), S(8)}, {S(8), S(8)},  // 19-22
    {S(4), S(1)},         {S(4), S(1)},                                      // 23, 24
    {S(9), S(9)},         {S(9), S(9)},                                      // 25, 26
    {Bare(10), Bare(10)}, {Bare(10), Bare(10)},                              // 27, 28
    {S(11), S(11)},       {S(11), S(11)},                                    // 29, 30
    {S(1), S(1)},         {S(1), S(1)},                                      // 31, 32
    {Bare(10), Bare(10)}, {Bare(10), Bare(10)},                              // 33, 34
}};

constexpr const char* kUmbrel = "/backstage/sdk/file/add/umbrel";
constexpr const char* kLocalTest = "/file/add/localTest.ashx";

// These paths are complete, including "/backstage/sdk" where it is needed, so they are joined to
// the raw base and must not go through `backend()`, which could add the suffix a second time.
constexpr std::array<UploadRow, kEditionCount> kUpload = {{
    {1, kUmbrel},  // 0
    {2, kLocalTest},
    {2, kLocalTest},
    {2, kLocalTest},
    {2, kLocalTest},  // 1-4
    {10, kLocalTest},
    {10, kLocalTest},  // 5, 6
    {1, kUmbrel},
    {1, kUmbrel},  // 7, 8
    {2, "/file/add/folve.ashx"},
    {2, "/file/add/folve.ashx"},  // 9, 10
    {3, "/backstage/sdk/file/add/grelt"},
    {3, "/backstage/sdk/file/add/grelt"},
    {1, kUmbrel},
    {1, kUmbrel},  // 13, 14
    {5, "/backstage/sdk/file/add/ivolt"},
    {6, "/backstage/sdk/file/add/ivolt"},
    {7, "/backstage/sdk/file/add/wexel"},
    {7, "/backstage/sdk/file/add/wexel"},
    {8, "/backstage/sdk/file/add/nuva"},
    {8, "/backstage/sdk/file/add/nuva"},
    {8, "/backstage/sdk/file/add/praxen"},
    {8, "/backstage/sdk/file/add/praxen"},
    {1, kUmbrel},
    {1, kUmbrel},  // 23, 24
    {9, "/backstage/sdk/file/add/solvik"},
    {9, "/backstage/sdk/file/add/solvik"},
    {10, kLocalTest},
    {10, kLocalTest},  // 27, 28
    {11, "/backstage/sdk/file/add/trovik"},
    {11, "/backstage/sdk/file/add/trovik"},
    {1, kUmbrel},
    {1, kUmbrel},  // 31, 32
    {10, kLocalTest},
    {10, kLocalTest},  // 33, 34
}};

// Each row's default also appears in its own offered list; keep it so, because the default is
// returned without a check against that list.
constexpr std::array<LanguageRow, kEditionCount> kLanguages = {{
    {"cn", "tw,kor,th,cn,en"},
    {"en", "en"},
    {"en", "en"},
    {"cn", "cn"},
    {"cn", "cn"},
    {"en", "en,cn,tw"},
    {"en", "en,cn,tw"},
    {"tw", "tw"},
    {"tw", "tw"},
    {"cn", "cn,tw"},
    {"cn", "cn,tw"},
    {"tw", "tw"},
    {"tw", "tw"},
    {"cn", "cn"},
    {"cn", "cn"},
    {"ja", "ja"},
    {"ja", "ja"},
    {"tw", "cn,tw"},
    {"tw", "cn,tw"},
    {"kor", "kor"},
    {"kor", "kor"},
    {"kor", "kor"},
    {"kor", "kor"},
    {"cn", "cn"},
    {"cn", "cn"},
    {"en", "en"},
    {"en", "en"},
    {"tw", "tw"},
    {"tw", "tw"},
    {"ru", "ru"},
    {"ru", "ru"},
    {"tw", "tw"},
    {"tw", "tw"},
    {"en", "en"},
    {"en", "en"},
}};

// The tables cover 0..34; anything else reads as the default edition.
int row() {
    // Reads the channel anew on each call, so a getter should take its row once if several fields
    // must match.
    int v = static_cast<int>(AppConst::Channel());
    return v >= 0 && v < kEditionCount ? v : 0;
}

const Settings& settings() {
    // Used only while no application exists; being static, it stays valid after the reference is
    // returned.
    static const Settings builtIn;
    const Application* app = Application::current();
    return app ? app->settings() : builtIn;
}

// With `S(3)` the result is back-end base 3 followed by "/backstage/sdk"; with `Bare(2)` it is
// base 2 unchanged.
std::string backend(BackendRef ref) {
    std::string base = settings().backendBase(ref.base);
    return ref.sdk ? base + "/backstage/sdk" : base;
}

// Keeps empty parts, and empty text gives one empty part, so the result is never empty. "cn,tw"
// gives "cn" and "tw".
std::vector<std::string> splitComma(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        // For the last part `comma` is npos, so the count is huge and `substr` cuts it at the end
        // of the text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return parts;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is required: `std::tolower` is undefined for negative values other
    // than EOF, which bytes above 127 become where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Takes effect from the next getter call; passing null returns to the default edition.
void AppConst::setEditionSource(const IEditionSource* source) {
    g_editionSource = source;
}

const IEditionSource* AppConst::editionSource() {
    return g_editionSource;
}

// Live editions are 1 to 17 and test editions the same numbers plus 1000: 4 gives 7
// (`SDK_KRESTEL`), 1004 gives 8 (`SDK_KRESTEL_TEST`). Numbers outside both ranges, such as 18 or
// 1000, give the default.
SDKConfig AppConst::channelForEdition(int n) {
    if (n >= 1 && n <= 17)
        return static_cast<SDKConfig>(2 * n - 1);
    if (n >= 1001 && n <= 1017)
        return static_cast<SDKConfig>(2 * (n - 1000));
    return SDKConfig::SDK_Default;
}

// The result uses the codes of the offered lists ("kor", "arb", "cn"), not ISO codes, so it can be
// compared with them directly.
std::string AppConst::languageCodeFor(std::string_view systemLanguage) {
    // Locale names and language tags: "zh_TW", "zh-Hant-HK", "pt_BR", "fr".
    std::vector<std::string> parts;
    size_t start = 0;
    // The `<=` lets empty input run once and store one empty part, which `parts.front()` below
    // relies on.
    while (start <= systemLanguage.size()) {
        size_t cut = systemLanguage.find_first_of("_-", start);
        if (cut == std::string_view::npos)
            cut = systemLanguage.size();
        parts.push_back(lower(systemLanguage.substr(start, cut - start)));
        start = cut + 1;
    }
    const std::string& language = parts.front();
    if (language == "zh") {
        bool traditional = false;
        // The loop goes on after a traditional mark, because a later "hans" must still win.
        // "zh-Hant-HK" gives "tw", "zh-Hans-HK" gives "cn", and plain "zh" gives "cn".
        for (size_t i = 1; i < parts.size(); ++i) {
            if (parts[i] == "hans")
                return "cn";  // an explicit script outranks the region
            if (parts[i] == "hant" || parts[i] == "tw" || parts[i] == "hk" || parts[i] == "mo") {
                traditional = true;
            }
        }
        return traditional ? "tw" : "cn";
    }
    // Only the language part is matched here; the region is ignored, so "fr_CA" gives "fr".
    static const std::pair<const char*, const char*> kCodes[] = {
        {"ar", "arb"}, {"fr", "fr"}, {"de", "de"}, {"ja", "ja"}, {"ko", "kor"},
        {"ru", "ru"},  {"es", "es"}, {"th", "th"}, {"tr", "tr"}, {"vi", "vie"},
    };
    for (const auto& [iso, code] : kCodes) {
        if (language == iso)
            return code;
    }
    // Languages without an entry land here, for example "pt_BR", as does an empty name.
    return "en";
}

std::string AppConst::WebUrl() {
    return settings().webUrl();
}

SDKConfig AppConst::Channel() {
    return channelForEdition(g_editionSource ? g_editionSource->currentChannel() : 0);
}

// Folds a live value and its test value into one edition number: 7 and 8 both give 4, since 9 / 2
// rounds down. The default edition gives 0.
int AppConst::UseKrestelSdk() {
    return (static_cast<int>(Channel()) + 1) / 2;
}

std::string AppConst::GetSupportLanguage() {
    return kLanguages[row()].offered;
}

// Without an application the name is empty, which maps to "en".
std::string AppConst::GetDeviceDefaultLanguage() {
    const Application* app = Application::current();
    return languageCodeFor(app ? app->systemLanguage() : std::string_view{});
}

// Picks the stored or device language if the edition offers it, else the edition's default. For
// edition values 5 and 6 (offering "en,cn,tw"), a preferred "tw" is returned, while "fr" falls
// back to "en".
std::string AppConst::GetDefaultLanguage() {
    std::string editionDefault = kLanguages[row()].defaultLanguage;
    const Application* app = Application::current();
    // The stored "lan" value comes first; the device language is only the fallback handed to
    // `getString`.
    std::string preferred = app ? app->preferences().getString("lan", GetDeviceDefaultLanguage())
                                : GetDeviceDefaultLanguage();
    std::vector<std::string> offered = splitComma(GetSupportLanguage());
    // Runs before the returns below so that the layout flags depend on what is offered, not on
    // what is picked. The flags are only switched on here, never off.
    for (const std::string& language : offered) {
        if (language == "tr") {
            pc::app::TextLayoutSettings::setCanTurkis(true);
        } else if (language == "ru") {
            pc::app::TextLayoutSettings::setCanRussian(true);
        }
    }
    // With a single offered language there is nothing to choose, so the stored preference is not
    // consulted.
    if (offered.size() > 1) {
        for (const std::string& language : offered) {
            if (language == preferred)
                return preferred;
        }
    }
    return editionDefault;
}

std::string AppConst::GetUpdateUrl() {
    const UpdateRow& r = kUpdate[row()];
    return settings().updateBase(r.base) + r.path;
}

std::string AppConst::AccountServer() {
    return backend(kAccount[row()].account);
}

std::string AppConst::AccountBackServer() {
    return backend(kAccount[row()].accountBack);
}

// An empty result means no payment address: that covers platforms other than Android and iPhone,
// and editions outside the two pairs below. A missing application counts as Android.
std::string AppConst::PaymentAddr() {
    const Application* app = Application::current();
    Platform platform = app ? app->platform() : Platform::Android;
    if (platform != Platform::Android && platform != Platform::IPhone)
        return "";
    bool android = platform == Platform::Android;
    // Live and test values share an address; only the platform changes the path.
    switch (row()) {
        case 5:
        case 6:
            return settings().backendBase(10) + (android ? "/pay/google/quarn_arb_googleplay.ashx"
                                                         : "/pay/appstore/quarn_arb_appstore.ashx");
        case 9:
        case 10:
            return settings().backendBase(2) + (android
                                                    ? "/pay/google/quarn_cn_folve_googleplay.ashx"
                                                    : "/pay/appstore/quarn_cn_folve_appstore.ashx");
        default:
            return "";
    }
}

std::string AppConst::UplaodUrl() {
    const UploadRow& r = kUpload[row()];
    return settings().backendBase(r.base) + r.path;
}

// The result has no trailing slash, whereas `ResourcesRoot` ends in one, so callers must join file
// names differently. Without an application it is just "/LuaFramework".
std::string AppConst::FrameworkRoot() {
    const Application* app = Application::current();
    return (app ? app->packageDir().string() : std::string()) + "/LuaFramework";
}

std::string AppConst::ResourcesRoot() {
    const Application* app = Application::current();
    return (app ? app->packageDir().string() : std::string()) + "/Resources/";
}

// Empty without an application, so callers cannot take the result as a unique key unconditionally.
std::string AppConst::getDeviceUUID() {
    const Application* app = Application::current();
    return app ? app->deviceId() : std::string();
}

std::string AppConst::getdeviceName() {
    const Application* app = Application::current();
    return app ? app->deviceName() : std::string();
}

}  // namespace pc::framework
