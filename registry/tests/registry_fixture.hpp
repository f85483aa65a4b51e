#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "registry/lua_binder.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::registry::test {

struct EvalCase {
    const char* code;
    const char* expected;  // exact result, or "error: " + a part of the message
};

/// The component that owns the registration routine.
class Owner : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Owner, scene::Behaviour)
};

/// A fresh scene, a frame loop over a clock that moves 0.25 s per frame and a
/// Lua state with the standard libraries; the stack is checked balanced.
class RegistryTest : public ::testing::Test {
  protected:
    RegistryTest()
        : scene(scene::Scene::resetCurrent()),
          loop(scene, clock),
          state(std::make_unique<bind::LuaState>()) {
        clock.setAdvancePerFrame(0.25);
        state->openStandardLibraries();
        owner = scene.createObject("registry").addComponent<Owner>();
        baseTop = lua_gettop(state->get());
    }
    ~RegistryTest() override {
        if (state) {
            EXPECT_EQ(lua_gettop(state->get()), baseTop) << "Lua stack not balanced";
        }
    }

    /// Whether the dotted path names a value, walked without metamethods.
    bool present(std::string_view path) {
        const std::string code =
            "local v = _G for p in string.gmatch('" + std::string(path) +
            "', '[^.]+') do if type(v) ~= 'table' then return false end v = rawget(v, p) end "
            "return v ~= nil";
        auto r = state->runString(code, "=present");
        return r && (*r)[0].asBool();
    }

    /// First result through tostring(), or "error: <message>".
    std::string eval(std::string_view code) {
        try {
            auto r = state->runString(
                "return tostring((function() " + std::string(code) + " end)())", "=test");
            return r ? std::string((*r)[0].asString()) : "nothing";
        } catch (const bind::LuaError& e) {
            return "error: " + e.message();
        }
    }

    /// Runs each case through eval(). A statement alone answers "nil": it is
    /// given a "return nil", as tostring() of no value at all is an error
    /// itself and would pass for any expected error.
    void check(std::initializer_list<EvalCase> cases) {
        for (const EvalCase& c : cases) {
            std::string code = c.code;
            if (code.find("return ") == std::string::npos)
                code += " return nil";
            const std::string got = eval(code);
            const std::string_view expected = c.expected;
            if (expected.starts_with("error: ")) {
                EXPECT_TRUE(got.starts_with("error: ")) << c.code << " -> " << got;
                EXPECT_NE(got.find(expected.substr(7)), std::string::npos)
                    << c.code << " -> " << got;
            } else {
                EXPECT_EQ(got, expected) << c.code;
            }
        }
    }

    void registerAll() {
        LuaBinder binder(*state);
        while (binder.step()) {
        }
    }

    void setGlobal(const char* name, scene::Object* o) {
        state->context().pushObject(state->get(), o);
        lua_setglobal(state->get(), name);
    }

    app::LogCapture capture;
    loop::ManualClock clock;
    scene::Scene& scene;
    loop::FrameLoop loop;
    std::unique_ptr<bind::LuaState> state;
    Owner* owner = nullptr;
    int baseTop = 0;
};

}  // namespace pc::registry::test
