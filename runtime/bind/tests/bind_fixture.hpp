/*
 * Supplies the binder tests with host types, a sample module bound to them, and a fixture that
 * runs Lua snippets. SetUp() creates a state, registers the module and records the stack height;
 * eval() turns a snippet's first result or its error into text, and check() compares that text
 * with expectations. The bound closures refer to the fixture's host object, so tests can set or
 * inspect from C++ what scripts read and write.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"

namespace pc::bind::test {

/// A scene object class with a bit of everything.
class Thing : public scene::Object {
  public:
    PC_OBJECT_TYPE(Thing, scene::Object)
    using Object::Object;

    int add(int a, int b) { return a + b; }
    // Throws an ordinary C++ exception, so tests can see it arrive in Lua as an error with this
    // text.
    void fail() { throw std::runtime_error("host failure here"); }
    // Returns its argument unchanged, which lets a script compare the result with the object it
    // passed.
    Thing* attach(Thing* other) { return other; }
    /// Stands in for the scene's deferred destruction.
    void destroyNow() { markDestroyed(); }

    float speed = 1.5f;
    std::string label = "plain";
    int secret = 0;
    scene::Vector3 pos;
};

// Inherits everything from Thing, so lookups through a derived class can be tested; it is bound
// with Thing as its base.
class Crate : public Thing {
  public:
    PC_OBJECT_TYPE(Crate, Thing)
    using Thing::Thing;
    int weight = 7;
};

/// A shared (non-scene) object.
struct Buffer {
    explicit Buffer(std::string d) : data(std::move(d)) {}
    Buffer() = default;
    std::string data;
    int size() const { return static_cast<int>(data.size()); }
};

struct Cursor {
    int at = 0;
};

/// Host side of the sample module: what scripts handed in.
struct SampleHost {
    // Holds the last callback given to Sample.Keep; a nil argument leaves it empty.
    Callback kept;
    int staticCounter = 0;
    Thing* current = nullptr;
};

// The lambdas capture host by reference, so host must outlive the state they are registered in.
inline void registerSample(LuaState& s, SampleHost& host) {
    ModuleBuilder sample = s.globalModule().module("Sample");
    sample.beginClass<Thing>("Thing")
        .method("Add", &Thing::add)
        .method("Fail", &Thing::fail)
        .method("Attach", &Thing::attach)
        .method("Name", [](Thing& t) { return t.name(); })
        .property("speed", &Thing::speed)
        .readOnly("label", [](const Thing& t) { return t.label; })
        .writeOnly("secret", [](Thing& t, int v) { t.secret = v; })
        .property("pos", &Thing::pos)
        .constant("Limit", 10)
        .staticFunction("Twice", [](int v) { return v * 2; })
        .staticProperty(
            "Counter", [&host]() { return host.staticCounter; },
            [&host](int v) { host.staticCounter = v; })
        .staticReadOnly("Version", []() { return 3; });
    sample.beginClass<Crate, Thing>("Crate").property("weight", &Crate::weight);
    auto buffer = sample.beginClass<Buffer>("Buffer");
    // Both constructors become forms of Buffer.New, chosen by argument count.
    buffer.constructor<>()
        .constructor<std::string>()
        .method("Size", &Buffer::size)
        .method("Data", [](const Buffer& b) { return BytesView(b.data.data(), b.data.size()); })
        .toString([](const Buffer& b) { return "Buffer(" + b.data + ")"; });
    // Reached from scripts as Sample.Buffer.Cursor, inside the outer class's table.
    buffer.nestedClass<Cursor>("Cursor").constructor<>().property("at", &Cursor::at);
    sample.enumeration("Mode", {{"Slow", 1}, {"Fast", 2}});
    sample.module("Inner").module("Deep").function("Answer", []() { return 42; });
    sample.function("Current", [&host]() { return host.current; });
    sample.function("Keep", [&host](Callback cb) { host.kept = std::move(cb); });
    // Overloads by kind and by count (a default argument is a count form).
    sample.function(
        "Make", [](std::string_view, int) { return std::string("number"); },
        [](std::string_view, LuaFunction) { return std::string("function"); });
    sample.function(
        "Panel", [](std::string_view) { return 1; }, [](std::string_view, Callback) { return 2; });
    // Each form returns its own parameter count, so the result shows which one was picked.
    sample.function(
        "Pool", [](int, int, int, int) { return 4; }, [](int, int, int, int, int) { return 5; },
        [](int, int, int, int, int, int) { return 6; });
    ModuleBuilder system = s.globalModule().module("System");
    system.delegateConstructor("Action");
    ModuleBuilder support = s.globalModule().module("bind");
    s.addSupportFunctions(support);
}

struct EvalCase {
    const char* code;
    const char* expected;  // exact result, or "error: " + a part of the message
};

/// A state with the standard libraries and the sample module; every test
/// ends with the stack as it began.
class BindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state = std::make_unique<LuaState>();
        state->openStandardLibraries();
        registerSample(*state, host);
        // Taken after registration, so later checks measure only what the test itself leaves
        // behind.
        baseTop = lua_gettop(L());
    }
    void TearDown() override {
        // L() dereferences the state, so the check is skipped when there is none.
        if (state) {
            EXPECT_EQ(lua_gettop(L()), baseTop) << "Lua stack not balanced";
        }
    }

    lua_State* L() const { return state->get(); }

    // The leading '=' makes Lua use the rest of the chunk name as it stands, so messages begin
    // with "test:1:".
    std::optional<ValueList> run(std::string_view code) { return state->runString(code, "=test"); }

    /// First result of `code` through tostring(), or "error: <message>".
    std::string eval(std::string_view code) {
        try {
            std::string wrapped = "return tostring((function() " + std::string(code) + " end)())";
            auto r = run(wrapped);
            EXPECT_EQ(lua_gettop(L()), baseTop) << code;
            return r ? std::string((*r)[0].asString()) : "nothing";
        } catch (const LuaError& e) {
            // The stack must also be balanced when the call throws.
            EXPECT_EQ(lua_gettop(L()), baseTop) << code;
            return "error: " + e.message();
        }
    }

    /// Runs each case: exact result, or for "error: ..." a message holding the
    /// rest and carrying the script position.
    void check(std::initializer_list<EvalCase> cases) {
        for (const EvalCase& c : cases) {
            const std::string got = eval(c.code);
            const std::string_view expected = c.expected;
            if (expected.starts_with("error: ")) {
                EXPECT_TRUE(got.starts_with("error: test:1: ")) << c.code << " -> " << got;
                // Drops the seven characters of "error: " and looks for the rest anywhere in the
                // message, so an expectation may give just its start.
                EXPECT_NE(got.find(expected.substr(7)), std::string::npos)
                    << c.code << " -> " << got;
            } else {
                EXPECT_EQ(got, expected) << c.code;
            }
        }
    }

    void setGlobal(const char* name, scene::Object* o) {
        state->context().pushObject(L(), o);
        // Pops the pushed wrapper, leaving the stack height unchanged.
        lua_setglobal(L(), name);
    }

    app::LogCapture capture;
    // Declared before the state, so it is destroyed after it and the closures' references stay
    // valid while Lua shuts down.
    SampleHost host;
    std::unique_ptr<LuaState> state;
    int baseTop = 0;
};

}  // namespace pc::bind::test
