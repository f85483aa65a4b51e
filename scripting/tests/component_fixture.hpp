#pragma once

#include <nlohmann/json.hpp>

#include "framework/facade.hpp"
#include "host_fixture.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/scene/button.hpp"
#include "scripting/lua_behaviour.hpp"
#include "scripting/my_lua_behaviour.hpp"

namespace pc::scripting::test {

/// A running host registered as "LuaManager", the scene classes scripts see
/// objects as, and helpers to run Lua and read globals.
class ComponentFixture : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        runUpdatePhase();
        framework::AppFacade::Instance().AddManager("LuaManager", *m_host);
        registerScriptingComponents();
        scene::registerSceneComponents();
        bind::ModuleBuilder g = lua().globalModule();
        g.beginClass<scene::Object>("Object").readOnly(
            "name", [](const scene::Object& o) { return o.name(); });
        g.beginClass<scene::Component, scene::Object>("Component");
        g.beginClass<scene::Behaviour, scene::Component>("Behaviour");
        g.beginClass<scene::SceneObject, scene::Object>("SceneObject");
        g.beginClass<scene::Transform, scene::Component>("Transform");
        run("calls = {}; function note(s) calls[#calls + 1] = s end");
    }

    bind::LuaState& lua() { return *m_host->lua(); }
    void run(const char* code) { m_host->DoString(code); }
    std::string global(const char* expr) {
        std::optional<bind::ValueList> r = m_host->DoString(std::string("return ") + expr);
        if (!r || r->empty())
            return "<nothing>";
        const bind::Value& v = r->front();
        if (v.kind() == bind::ValueKind::Boolean)
            return v.asBool() ? "true" : "false";
        return std::string(v.asString());
    }
    /// The script function `code` evaluates to.
    bind::LuaFunction fn(const char* code) {
        std::optional<bind::ValueList> r = m_host->DoString(std::string("return ") + code);
        return r->front().asFunction()->clone();
    }
    /// The hook names recorded by note(), joined with ",".
    std::string calls() { return global("table.concat(calls, ',')"); }
    int stackTop() { return lua_gettop(lua().get()); }

    /// An object made from a template node with one MyLuaBehaviour of `script`.
    scene::SceneObject* spawn(const std::string& name, const std::string& script) {
        nlohmann::json node = {
            {"name", name},
            {"components", {{{"type", "MyLuaBehaviour"}, {"fields", {{"ScriptName", script}}}}}}};
        scene::LoadResult made = scene::Scene::current().instantiate(node, nullptr, "test");
        EXPECT_TRUE(made.ok) << made.error;
        return made.ok ? made.roots.front() : nullptr;
    }
};

}  // namespace pc::scripting::test
