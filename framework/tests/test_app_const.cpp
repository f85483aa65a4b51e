/*
 * Checks what AppConst answers for each edition of the app: server addresses, offered languages,
 * the chosen language and payment pages. Those answers depend on two things the fixture controls:
 * the edition number, read through an IEditionSource, and the current Application, which supplies
 * platform, device values, settings and preferences. A test normally selects both and then calls
 * the static AppConst functions, with expected results held in tables. Both hooks are
 * process-wide, so the fixture installs them before each test and takes them out afterwards.
 */
#include "framework/app_const.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>

#include "runtime/app/application.hpp"
#include "runtime/app/text_layout_settings.hpp"

using namespace pc::framework;
using pc::app::Application;
using pc::app::ApplicationInfo;
using pc::app::Platform;
using pc::app::Settings;

namespace {

// An edition source whose answer is a plain public field. AppConst is handed its address once and
// asks again on later calls, so a test switches edition by writing number, without registering the
// source again.
class FixedEdition : public IEditionSource {
  public:
    int currentChannel() const override { return number; }
    int number = 0;
};

// Every base distinct, so a wrong base shows in the address.
Settings testSettings(Platform platform) {
    Settings s;
    for (int n = 1; n <= Settings::kUpdateBaseCount; ++n) {
        EXPECT_TRUE(s.setUpdateBase(n, fmt::format("https://u{}.test", n)));
    }
    for (int n = 1; n <= Settings::kBackendBaseCount; ++n) {
        EXPECT_TRUE(s.setBackendBase(n, fmt::format("https://b{}.test", n)));
    }
    s.setPlatform(platform);
    s.setWebUrl("http://dev.test:6688/");
    return s;
}

// Every test starts with an Android application, a French device and edition 0. Tests that need
// another platform or language call use() again, which leaves the selected edition alone because
// that is held in m_edition.
class AppConstTest : public ::testing::Test {
  protected:
    void SetUp() override {
        use(Platform::Android, "fr_FR");  // offered by no edition
        AppConst::setEditionSource(&m_edition);
        // The text layout flags are process-wide and stay on once a language has set them, so they
        // are cleared both before and after each test. Otherwise the order of the tests would
        // decide what canRussian() returns.
        pc::app::TextLayoutSettings::resetForTests();
    }
    void TearDown() override {
        // The registered source is a member of this fixture, and googletest builds a new fixture
        // object for each test. The pointers to the source and to the application are therefore
        // dropped before the members they refer to are destroyed.
        AppConst::setEditionSource(nullptr);
        Application::setCurrent(nullptr);
        pc::app::TextLayoutSettings::resetForTests();
    }
    // Replaces the whole application instead of changing the old one, so preferences have to be
    // set after this call, on the new m_app. The global pointer is renewed straight after the
    // assignment because the previous Application is gone by then.
    void use(Platform platform, std::string language) {
        ApplicationInfo info;
        info.packageDir = "/pkg";
        info.dataDir = "/nonexistent-data";
        info.systemLanguage = std::move(language);
        info.deviceId = "0b5c7c2e-0f3a-4e55-9d1e-6f3c8a2b1d00";
        info.deviceName = "box";
        m_app = std::make_unique<Application>(info, testSettings(platform));
        Application::setCurrent(m_app.get());
    }
    // Selects the edition value v through the edition number that maps to it.
    void edition(int v) { m_edition.number = v == 0 ? 0 : v % 2 ? (v + 1) / 2 : 1000 + v / 2; }

    FixedEdition m_edition;
    std::unique_ptr<Application> m_app;
};

// Path that follows the first backend base in the account addresses the table below abbreviates as
// b1s.
const char* kSdk = "/backstage/sdk";

}  // namespace

// Covers both ends of the two valid ranges, 1 to 17 and 1001 to 1017. The numbers just outside
// them, 18, 999, 1000 and 1018, must read as the default edition, and so must negative ones: -1001
// is not treated as 1001 with a sign.
TEST_F(AppConstTest, EditionNumberMapping) {
    struct Case {
        int number;
        SDKConfig value;
    } cases[] = {
        {0, SDKConfig::SDK_Default},         {1, SDKConfig::SDK_PELLAM},
        {2, SDKConfig::SDK_DRUSK},           {7, SDKConfig::SDK_HOBRAN},
        {8, SDKConfig::SDK_IVOLT_JP},        {16, SDKConfig::SDK_UMBREL},
        {17, SDKConfig::SDK_VASKO},          {18, SDKConfig::SDK_Default},
        {999, SDKConfig::SDK_Default},       {1000, SDKConfig::SDK_Default},
        {1001, SDKConfig::SDK_PELLAM_TEST},  {1004, SDKConfig::SDK_KRESTEL_TEST},
        {1014, SDKConfig::SDK_Jessel2_TEST}, {1017, SDKConfig::SDK_VASKO_TEST},
        {1018, SDKConfig::SDK_Default},      {-1, SDKConfig::SDK_Default},
        {-1001, SDKConfig::SDK_Default},
    };
    for (const Case& c : cases) {
        m_edition.number = c.number;
        EXPECT_EQ(AppConst::Channel(), c.value) << c.number;
    }
    // UseKrestelSdk() drops the 1000 that marks a test edition, so 5 and 1005 both give 5. Callers
    // of it cannot tell the two editions of a pair apart; Channel() can.
    for (int n = 1; n <= 17; ++n) {
        m_edition.number = n;
        EXPECT_EQ(AppConst::UseKrestelSdk(), n) << n;
        m_edition.number = 1000 + n;
        EXPECT_EQ(AppConst::UseKrestelSdk(), n) << 1000 + n;
    }
    m_edition.number = 0;
    EXPECT_EQ(AppConst::UseKrestelSdk(), 0);
    AppConst::setEditionSource(nullptr);
    EXPECT_EQ(AppConst::Channel(), SDKConfig::SDK_Default) << "no source reads as edition 0";
}

// One row per edition value, spelling out each address in full. Because the bases are all
// distinct, an edition that picks a neighbour's base or mixes up the update and backend families
// fails on its own row.
TEST_F(AppConstTest, AddressesAndLanguagesOfEveryEdition) {
    // The account and accountBack columns may hold the shorthand b1s, which is expanded before
    // comparing. The upload column is compared as written. The offered column is the exact
    // comma-separated string, so the order of the languages matters as well.
    struct Row {
        int value;
        std::string update, account, accountBack, upload, offered, language;
    };
    // The upload address shared by the editions that have no upload path of their own, such as 0,
    // 7 and 13.
    const std::string um = "https://b1.test/backstage/sdk/file/add/umbrel";
    const Row rows[] = {
        {0, "https://u13.test/tr/update", "b1s", "b1s", um, "tw,kor,th,cn,en", "cn"},
        {1, "https://u1.test/quarn_Pellam/update", "b1s", "b1s",
         "https://b2.test/file/add/localTest.ashx", "en", "en"},
        {2, "https://u1.test/quarn_Pellam_test/update", "b1s", "b1s",
         "https://b2.test/file/add/localTest.ashx", "en", "en"},
        {3, "https://u2.test/quarn/update", "b1s", "b1s", "https://b2.test/file/add/localTest.ashx",
         "cn", "cn"},
        {4, "https://u2.test/quarn_test/update", "b1s", "b1s",
         "https://b2.test/file/add/localTest.ashx", "cn", "cn"},
        {5, "https://u3.test/quarn_arb/update", "b1s", "https://b10.test",
         "https://b10.test/file/add/localTest.ashx", "en,cn,tw", "en"},
        {6, "https://u3.test/quarn_arb_test/update", "b1s", "https://b10.test",
         "https://b10.test/file/add/localTest.ashx", "en,cn,tw", "en"},
        {7, "https://u4.test/ol/update", "b1s", "b1s", um, "tw", "tw"},
        {8, "https://u4.test/tr/update", "b1s", "b1s", um, "tw", "tw"},
        {9, "https://u5.test/quarn_folve/update", "https://b2.test", "b1s",
         "https://b2.test/file/add/folve.ashx", "cn,tw", "cn"},
        {10, "https://u5.test/quarn_folve_test/update", "https://b2.test", "b1s",
         "https://b2.test/file/add/folve.ashx", "cn,tw", "cn"},
        {11, "https://u6.test/quarn_grelt/update", "https://b3.test/backstage/sdk", "b1s",
         "https://b3.test/backstage/sdk/file/add/grelt", "tw", "tw"},
        {12, "https://u6.test/quarn_grelt_test/update", "https://b3.test/backstage/sdk", "b1s",
         "https://b3.test/backstage/sdk/file/add/grelt", "tw", "tw"},
        {13, "https://u7.test/tarnis/update", "https://b4.test/backstage/sdk", "b1s", um, "cn",
         "cn"},
        {14, "https://u7.test/tarnis_test/update", "https://b4.test/backstage/sdk", "b1s", um, "cn",
         "cn"},
        {15, "https://u8.test/ol/tarnis_ivolt_jp/update", "https://b5.test/backstage/sdk",
         "https://b5.test/backstage/sdk", "https://b5.test/backstage/sdk/file/add/ivolt", "ja",
         "ja"},
        {16, "https://u8.test/tr/tarnis_ivolt_jp/update", "https://b6.test/backstage/sdk",
         "https://b6.test/backstage/sdk", "https://b6.test/backstage/sdk/file/add/ivolt", "ja",
         "ja"},
        {17, "https://u9.test/quarn_wexel/update", "https://b7.test/backstage/sdk",
         "https://b7.test/backstage/sdk", "https://b7.test/backstage/sdk/file/add/wexel", "cn,tw",
         "tw"},
        {18, "https://u9.test/quarn_wexel_test/update", "https://b7.test/backstage/sdk",
         "https://b7.test/backstage/sdk", "https://b7.test/backstage/sdk/file/add/wexel", "cn,tw",
         "tw"},
        {19, "https://u10.test/quarn_korGoogle/update", "https://b8.test/backstage/sdk",
         "https://b8.test/backstage/sdk", "https://b8.test/backstage/sdk/file/add/nuva", "kor",
         "kor"},
        {20, "https://u10.test/quarn_korGoogle_test/update", "https://b8.test/backstage/sdk",
         "https://b8.test/backstage/sdk", "https://b8.test/backstage/sdk/file/add/nuva", "kor",
         "kor"},
        {21, "https://u10.test/quarn_korOnestore/update", "https://b8.test/backstage/sdk",
         "https://b8.test/backstage/sdk", "https://b8.test/backstage/sdk/file/add/praxen", "kor",
         "kor"},
        {22, "https://u10.test/quarn_korOnestore_test/update", "https://b8.test/backstage/sdk",
         "https://b8.test/backstage/sdk", "https://b8.test/backstage/sdk/file/add/praxen", "kor",
         "kor"},
        {23, "https://u7.test/tarnis/update", "https://b4.test/backstage/sdk", "b1s", um, "cn",
         "cn"},
        {24, "https://u7.test/tarnis_test/update", "https://b4.test/backstage/sdk", "b1s", um, "cn",
         "cn"},
        {25, "https://u11.test/tarnis/update", "https://b9.test/backstage/sdk",
         "https://b9.test/backstage/sdk", "https://b9.test/backstage/sdk/file/add/solvik", "en",
         "en"},
        {26, "https://u11.test/tarnis_test/update", "https://b9.test/backstage/sdk",
         "https://b9.test/backstage/sdk", "https://b9.test/backstage/sdk/file/add/solvik", "en",
         "en"},
        {27, "https://u3.test/quarn_arb_test/update", "https://b10.test", "https://b10.test",
         "https://b10.test/file/add/localTest.ashx", "tw", "tw"},
        {28, "https://u3.test/quarn_arb_test/update", "https://b10.test", "https://b10.test",
         "https://b10.test/file/add/localTest.ashx", "tw", "tw"},
        {29, "https://u12.test/quarn/update", "https://b11.test/backstage/sdk",
         "https://b11.test/backstage/sdk", "https://b11.test/backstage/sdk/file/add/trovik", "ru",
         "ru"},
        {30, "https://u12.test/quarn_test/update", "https://b11.test/backstage/sdk",
         "https://b11.test/backstage/sdk", "https://b11.test/backstage/sdk/file/add/trovik", "ru",
         "ru"},
        {31, "https://u4.test/ol/update", "b1s", "b1s", um, "tw", "tw"},
        {32, "https://u4.test/tr/update", "b1s", "b1s", um, "tw", "tw"},
        {33, "https://u3.test/quarn_arb_test/update", "https://b10.test", "https://b10.test",
         "https://b10.test/file/add/localTest.ashx", "en", "en"},
        {34, "https://u3.test/quarn_arb_test/update", "https://b10.test", "https://b10.test",
         "https://b10.test/file/add/localTest.ashx", "en", "en"},
    };
    auto expand = [](const std::string& s) {
        return s == "b1s" ? "https://b1.test" + std::string(kSdk) : s;
    };
    // Values 0 to 34 make 35 rows. A new edition needs its row here and the count raised, and an
    // accidentally deleted row is noticed instead of silently going untested.
    ASSERT_EQ(std::size(rows), 35u);
    for (const Row& r : rows) {
        edition(r.value);
        // Confirms that edition() and Channel() agree before anything else is compared. It is an
        // ASSERT because the remaining checks of the row would otherwise describe a different
        // edition.
        ASSERT_EQ(static_cast<int>(AppConst::Channel()), r.value);
        EXPECT_EQ(AppConst::GetUpdateUrl(), r.update) << r.value;
        EXPECT_EQ(AppConst::AccountServer(), expand(r.account)) << r.value;
        EXPECT_EQ(AppConst::AccountBackServer(), expand(r.accountBack)) << r.value;
        EXPECT_EQ(AppConst::UplaodUrl(), r.upload) << r.value;
        EXPECT_EQ(AppConst::GetSupportLanguage(), r.offered) << r.value;
        // No preference is set and French is offered nowhere, so this is the edition's own
        // fallback language. It need not be the first one offered: edition 17 offers cn,tw but
        // falls back to tw.
        EXPECT_EQ(AppConst::GetDefaultLanguage(), r.language)
            << r.value << " with device language fr";
    }
}

// Only values 5, 6, 9 and 10 have a payment address. Both members of a pair share it, and the
// platform picks the page: Android gets the google path and IPhone the appstore path. Other and
// Editor get an empty string even for these editions.
TEST_F(AppConstTest, PaymentAddressByEditionAndPlatform) {
    struct Case {
        int value;
        Platform platform;
        const char* address;
    } cases[] = {
        {5, Platform::Android, "https://b10.test/pay/google/quarn_arb_googleplay.ashx"},
        {6, Platform::Android, "https://b10.test/pay/google/quarn_arb_googleplay.ashx"},
        {5, Platform::IPhone, "https://b10.test/pay/appstore/quarn_arb_appstore.ashx"},
        {6, Platform::IPhone, "https://b10.test/pay/appstore/quarn_arb_appstore.ashx"},
        {9, Platform::Android, "https://b2.test/pay/google/quarn_cn_folve_googleplay.ashx"},
        {10, Platform::Android, "https://b2.test/pay/google/quarn_cn_folve_googleplay.ashx"},
        {9, Platform::IPhone, "https://b2.test/pay/appstore/quarn_cn_folve_appstore.ashx"},
        {10, Platform::IPhone, "https://b2.test/pay/appstore/quarn_cn_folve_appstore.ashx"},
        {5, Platform::Other, ""},
        {5, Platform::Editor, ""},
        {10, Platform::Other, ""},
    };
    for (const Case& c : cases) {
        use(c.platform, "en");
        edition(c.value);
        EXPECT_EQ(AppConst::PaymentAddr(), c.address) << c.value;
    }
    // The remaining 31 editions must give an empty address on all four platforms. The application
    // is built once per platform, since edition() changes only the number and does not touch it.
    for (Platform p : {Platform::Android, Platform::IPhone, Platform::Editor, Platform::Other}) {
        use(p, "en");
        for (int v = 0; v <= 34; ++v) {
            if (v == 5 || v == 6 || v == 9 || v == 10)
                continue;
            edition(v);
            EXPECT_EQ(AppConst::PaymentAddr(), "") << v;
        }
    }
}

// The rows fix how a system language becomes a code. Underscore and hyphen both separate parts,
// and letter case is ignored, as ZH_tw shows. For Chinese a script outranks a region: zh-Hant-CN
// gives tw although CN alone gives cn. The language part must match as a whole, so zhx is not
// Chinese, and unknown or empty input ends at en.
TEST_F(AppConstTest, DeviceLanguageCodes) {
    struct Case {
        const char* system;
        const char* code;
    } cases[] = {
        {"ar", "arb"},        {"ar_SA", "arb"}, {"zh", "cn"},    {"zh_CN", "cn"}, {"zh_Hans", "cn"},
        {"zh-Hans-HK", "cn"}, {"zh_SG", "cn"},  {"zh_TW", "tw"}, {"zh_HK", "tw"}, {"zh_Hant", "tw"},
        {"zh-Hant-CN", "tw"}, {"ZH_tw", "tw"},  {"fr_FR", "fr"}, {"fr_CA", "fr"}, {"de", "de"},
        {"ja_JP", "ja"},      {"ko_KR", "kor"}, {"ru", "ru"},    {"es_MX", "es"}, {"th", "th"},
        {"tr_TR", "tr"},      {"vi_VN", "vie"}, {"en_GB", "en"}, {"pt_BR", "en"}, {"C", "en"},
        {"", "en"},           {"zhx", "en"},
    };
    for (const Case& c : cases) {
        use(Platform::Android, c.system);
        EXPECT_EQ(AppConst::GetDeviceDefaultLanguage(), c.code) << c.system;
    }
}

// Order of choice for an edition offering several languages: a stored preference if it is offered,
// then the device language if no preference is stored and it is offered, then the edition's
// default. A preference that is not offered goes straight to the default: with edition 0,
// preference fr and an English device the result is cn, although en is offered.
TEST_F(AppConstTest, LanguagePreferenceAndDeviceFallback) {
    struct Case {
        int value;
        const char* preference;  // nullptr: not set
        const char* device;
        const char* expected;
    } cases[] = {
        {9, "tw", "en", "tw"},  // offered: taken
        {3, "tw", "en", "cn"},  // single language: the default whatever the preference
        {0, "fr", "en", "cn"},  // not offered
        {0, "kor", "en", "kor"},       {0, "TW", "en", "cn"},  // exact, case-sensitive
        {0, nullptr, "th_TH", "th"},                           // no preference: the device language
        {0, nullptr, "zh_TW", "tw"},   {0, nullptr, "ko", "kor"},
        {0, nullptr, "fr", "cn"},  // device language not offered
        {5, nullptr, "zh_Hant", "tw"}, {5, nullptr, "zh_CN", "cn"},
        {17, nullptr, "en", "tw"},     {29, "en", "en", "ru"},
    };
    // use() has to come first, because it creates the Application whose preferences are written
    // next. Rows without a preference also count on the value from the row before not carrying
    // over.
    for (const Case& c : cases) {
        use(Platform::Android, c.device);
        if (c.preference)
            m_app->preferences().setString("lan", c.preference);
        edition(c.value);
        EXPECT_EQ(AppConst::GetDefaultLanguage(), c.expected)
            << c.value << " " << (c.preference ? c.preference : "-") << " " << c.device;
    }
    use(Platform::Android, "zh_TW");
    // The key holds an integer where a string is expected. The Taiwanese device makes the result
    // telling: edition 0 would fall back to cn, so tw shows that the lookup went on to the device
    // language as if nothing were stored.
    m_app->preferences().setInt("lan", 3);
    edition(0);
    EXPECT_EQ(AppConst::GetDefaultLanguage(), "tw") << "a wrong-typed preference reads as absent";
}

// The flags are raised as a side effect of GetDefaultLanguage(), which is why its result is
// ignored here. They depend on what the edition offers, not on the language it returns.
TEST_F(AppConstTest, TextLayoutFlagsFollowTheOfferedLanguages) {
    using pc::app::TextLayoutSettings;
    // Visits every edition except 29 and 30, the two that offer ru, to show that none of the
    // others raises the Russian flag.
    for (int v = 0; v <= 34; ++v) {
        if (v == 29 || v == 30)
            continue;
        edition(v);
        AppConst::GetDefaultLanguage();
    }
    EXPECT_FALSE(TextLayoutSettings::canRussian());
    EXPECT_FALSE(TextLayoutSettings::canTurkis()) << "no edition offers Turkish";
    edition(29);
    AppConst::GetDefaultLanguage();
    EXPECT_TRUE(TextLayoutSettings::canRussian());
    // Edition 0 does not offer Russian, yet the flag raised by edition 29 must survive the switch.
    edition(0);
    AppConst::GetDefaultLanguage();
    EXPECT_TRUE(TextLayoutSettings::canRussian()) << "never reset";
}

// Pins literal values that other code may build paths from, including details such as the closing
// slash that ResourcesRoot() has and FrameworkRoot() lacks.
TEST_F(AppConstTest, ConstantsAndApplicationValues) {
    EXPECT_EQ(AppConst::WebUrl(), "http://dev.test:6688/");
    EXPECT_EQ(AppConst::FrameworkRoot(), "/pkg/LuaFramework");
    EXPECT_EQ(AppConst::ResourcesRoot(), "/pkg/Resources/");
    EXPECT_EQ(AppConst::getDeviceUUID(), "0b5c7c2e-0f3a-4e55-9d1e-6f3c8a2b1d00");
    EXPECT_EQ(AppConst::getdeviceName(), "box");
    EXPECT_EQ(AppConst::AppPrefix, "LuaFramework_");
    EXPECT_EQ(AppConst::ExtName, "");
    EXPECT_EQ(AppConst::AssetDir, "StreamingAssets");
    EXPECT_EQ(AppConst::GameFrameRate, -1);
    EXPECT_EQ(AppConst::AppVersion, 4250);

    // Clears only the global pointer; m_app itself still exists. The device language shows the
    // difference: the fixture's fr_FR would give fr, while without a current application the
    // answer is en.
    Application::setCurrent(nullptr);
    EXPECT_EQ(AppConst::WebUrl(), "http://127.0.0.1:6688/")
        << "without an application: built-in settings";
    EXPECT_EQ(AppConst::GetDeviceDefaultLanguage(), "en");
    EXPECT_EQ(AppConst::PaymentAddr(), "");
}
