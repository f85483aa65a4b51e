/*
 * Exercises the static functions of LuaHelper in two groups. The text and byte functions run as
 * plain tests without a Lua state, while callbacks, component lookup, sprite model failures and
 * manager accessors run on a fixture with a live host. There, fn turns Lua source into a function
 * value, the Lua side records what it received with note, and calls() returns those notes joined
 * by commas.
 */
#include <gtest/gtest.h>

#include "component_fixture.hpp"
#include "scripting/lua_helper.hpp"

namespace pc::scripting::test {
namespace {

using app::LogLevel;

TEST(LuaHelperText, ByteToUtf8ReplacesEachBrokenSequence) {
    // EF BF BD is the UTF-8 form of the replacement character U+FFFD. Some literals are split
    // before "a" because a hex escape takes every hex digit that follows, so "\xFFa" would be read
    // as one oversized escape.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xFF"
         "a",
         "\xEF\xBF\xBD"
         "a"},                         // not a lead byte
        {"\xE2\x82", "\xEF\xBF\xBD"},  // cut short at the end
        {"\xE2\x82"
         "a",
         "\xEF\xBF\xBD"
         "a"},                                     // cut short mid-text
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead is never valid
        {"\xE0\x80\xAF", "\xEF\xBF\xBD"},          // overlong three-byte form
        {"\xED\xA0\x80", "\xEF\xBF\xBD"},          // a surrogate
    };
    // The number of replacements matters as well as their presence: C0 AF gives two, one for each
    // byte that cannot start a sequence, while E0 80 AF and ED A0 80 each give one for three
    // bytes.
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(LuaHelper::ByteToUtf8(bind::BytesView(in.data(), in.size())), out) << in;
    }
}

TEST(LuaHelperText, Utf8ToByteTakesOnlyText) {
    resources::Result<bind::Bytes> ok = LuaHelper::Utf8ToByte(bind::Value("h\xC3\xA9"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.value(), (bind::Bytes{'h', 0xC3, 0xA9}));
    // A number is refused here even though Lua itself would convert it to a string, and nil and
    // booleans are refused in the same way.
    const bind::Value bad[] = {bind::Value(3), bind::Value(), bind::Value(true)};
    for (const bind::Value& value : bad) {
        resources::Result<bind::Bytes> r = LuaHelper::Utf8ToByte(value);
        EXPECT_FALSE(r);
        EXPECT_NE(r.error().find("expected a text"), std::string::npos);
    }
}

TEST(LuaHelperText, ArrayCopyUsesStartIndicesAndChecksRanges) {
    struct Case {
        int64_t src, dst, len;
        bool ok;
        bind::Bytes after;
    };
    // Indices count from 0. The first case copies source elements 1 to 3, which are 2, 3 and 4, to
    // positions 2 to 4. Refused cases step just outside: 4 + 2 = 6 passes the source size 5, and 4
    // + 3 = 7 passes the destination size 6.
    const Case cases[] = {
        {1, 2, 3, true, {0, 0, 2, 3, 4, 0}},
        {0, 0, 0, true, {0, 0, 0, 0, 0, 0}},
        {4, 0, 1, true, {5, 0, 0, 0, 0, 0}},
        {4, 0, 2, false, {0, 0, 0, 0, 0, 0}},  // leaves the source
        {0, 4, 3, false, {0, 0, 0, 0, 0, 0}},  // leaves the destination
        {-1, 0, 1, false, {0, 0, 0, 0, 0, 0}},
        {0, 0, -1, false, {0, 0, 0, 0, 0, 0}},
    };
    const bind::Bytes src{1, 2, 3, 4, 5};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << "," << c.dst << "," << c.len);
        // Each case gets a fresh destination of six zeros, so a refused copy that had already
        // written some bytes would show up in the comparison.
        bind::Bytes dst(6, 0);
        EXPECT_EQ(LuaHelper::ArrayCopy(src, c.src, dst, c.dst, c.len).ok(), c.ok);
        EXPECT_EQ(dst, c.after);
    }
}

class LuaHelperHost : public ComponentFixture {};

TEST_F(LuaHelperHost, CallbackFormsWriteTheirLines) {
    app::LogCapture capture;
    // The zero byte in the middle proves that the length is carried along: text cut at the zero
    // would be logged and noted as 1 instead of 3.
    const std::string body("a\0b", 3);
    LuaHelper::OnCallLuaFunc(bind::BytesView(body.data(), body.size()),
                             fn("function(d) note('bytes:' .. #d) end"));
    LuaHelper::OnCallLuaFunc(bind::BytesView(body.data(), body.size()), bind::LuaFunction());
    // Both calls write the line, the second one with an empty function, which is accepted and
    // simply not called.
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "OnCallLuaFunc length:>>3"), 2u);

    // The line comes before the call: the function sees it written already.
    lua().globalModule().function("linesSoFar", [&capture] {
        return static_cast<double>(capture.sink().count(LogLevel::Warning, "OnJsonCallback"));
    });
    LuaHelper::OnJsonCallFunc("{\"k\":\"\xC3\xA9\"}",
                              fn("function(d) note('json:' .. linesSoFar()) end"));
    // The logged length is 9 although the text takes 10 bytes in UTF-8, because the two-byte é
    // counts as one character.
    EXPECT_EQ(capture.sink().count(LogLevel::Warning,
                                   "OnJsonCallback data:>>{\"k\":\"\xC3\xA9\"} lenght:>>9"),
              1u);
    LuaHelper::OnJsonCallFunc("x", bind::LuaFunction());
    // The note "json:1" shows that the function already found one line in the log. The empty
    // function in between added no note.
    EXPECT_EQ(calls(), "bytes:3,json:1");

    // A raising function reaches the caller; the byte line is still written.
    EXPECT_THROW(LuaHelper::OnCallLuaFunc(bind::BytesView(body.data(), 1),
                                          fn("function() error('cb broke') end")),
                 bind::LuaError);
    // A body of one byte gives this line its own length, so it cannot be confused with the two
    // lines of length 3 logged earlier.
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "OnCallLuaFunc length:>>1"), 1u);
}

TEST_F(LuaHelperHost, ComponentsByClassName) {
    scene::Scene& s = scene::Scene::current();
    scene::SceneObject& root = s.createObject("Root");
    scene::SceneObject& child = s.createObject("Child");
    child.transform().setParent(&root.transform(), false);
    child.addComponent<scene::Button>();

    EXPECT_EQ(LuaHelper::GetType("Button"), &scene::Button::staticType());
    EXPECT_EQ(LuaHelper::GetType("NoSuchType"), nullptr);
    EXPECT_EQ(LuaHelper::GetComponent(&child, "Button"), child.getComponent<scene::Button>());
    EXPECT_EQ(LuaHelper::GetComponent(&child, "Behaviour"), child.getComponent<scene::Button>())
        << "a base class name finds it too";
    // The root has no button of its own, and GetComponent does not go down to the child. The
    // search through children is what finds it further below.
    EXPECT_EQ(LuaHelper::GetComponent(&root, "Button"), nullptr);
    EXPECT_EQ(LuaHelper::GetComponent(nullptr, "Button"), nullptr);
    EXPECT_EQ(LuaHelper::GetComponentInChildren(&root, "Button"),
              child.getComponent<scene::Button>());
    child.setActive(false);
    EXPECT_EQ(LuaHelper::GetComponentInChildren(&root, "Button"), nullptr)
        << "inactive objects are not searched";

    scene::Component* added = LuaHelper::AddComponent(&root, "Button");
    // Root had no button until now, so the one found on it must be the component that AddComponent
    // returned.
    EXPECT_EQ(added, root.getComponent<scene::Button>());
    app::LogCapture capture;
    // An unknown class name returns null and logs an error that names the type, rather than
    // throwing.
    EXPECT_EQ(LuaHelper::AddComponent(&root, "NoSuchType"), nullptr);
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "no component type named 'NoSuchType'"), 1u);
    EXPECT_EQ(LuaHelper::AddComponent(nullptr, "Button"), nullptr);
}

TEST_F(LuaHelperHost, SpriteModelFailuresCallBackWithNothing) {
    // No asset service is registered, and a second address does not split.
    for (const char* uri : {"models/ship@Ship", "@"}) {
        SCOPED_TRACE(uri);
        app::LogCapture capture;
        // The notes are emptied on each pass, so calls() holds the callback of the current address
        // and nothing from the one before.
        run("calls = {}");
        LuaHelper::LoadSpriteModel(uri, {1, 2},
                                   fn("function(obj, u) note(tostring(obj) .. ':' .. u) end"));
        // The notes are read straight after the call without running a frame, so on failure the
        // callback has to run before LoadSpriteModel returns. It gets nil and the address exactly
        // as it was passed in.
        EXPECT_EQ(calls(), std::string("nil:") + uri);
        EXPECT_EQ(capture.sink().count(LogLevel::Error, "LoadSpriteModel"), 1u);
    }
}

TEST_F(LuaHelperHost, ManagerAccessorsUseTheirRegistryNames) {
    EXPECT_EQ(LuaHelper::GetLuaManager(), m_host);
    scene::SceneObject& other = scene::Scene::current().createObject("Managers");
    auto* timer = other.addComponent<framework::Manager>();
    framework::AppFacade::Instance().AddManager("TimerManager", *timer);
    EXPECT_EQ(LuaHelper::GetTimerManager(), nullptr) << "only \"TimeManager\" counts";
    // The same component is registered a second time under the other name, so the name alone
    // decides whether the accessor finds it.
    framework::AppFacade::Instance().AddManager("TimeManager", *timer);
    EXPECT_EQ(LuaHelper::GetTimerManager(), timer);
    // A manager that was never registered gives null.
    EXPECT_EQ(LuaHelper::GetGoogleTranslationManager(), nullptr);
}

}  // namespace
}  // namespace pc::scripting::test
