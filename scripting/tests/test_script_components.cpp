/*
 * Exercises the two kinds of script component against a running Lua state: MyLuaBehaviour, which
 * binds an instance made by a module's New, and LuaBehaviour, which calls functions of a global
 * module named after its object. Scripts report through note(), and the tests compare the joined
 * record from calls(), so both the set of hooks and their order are checked. The record keeps
 * growing until a test runs "calls = {}", which is why it is emptied between phases. Several tests
 * also compare the Lua stack top before and after, since a value left behind by a binding or a
 * call would shift later ones.
 */
#include <gtest/gtest.h>

#include "component_fixture.hpp"

namespace pc::scripting::test {
namespace {

using app::LogLevel;

// A module whose instances inherit every hook through their metatable, so
// the lookup must honour metatables; each hook notes its name.
constexpr const char* kProbeModule = R"(
package.preload.Probe = function()
    local Probe = {}
    Probe.__index = Probe
    function Probe.New(module)
        assert(module == Probe)
        return setmetatable({}, Probe)
    end
    function Probe:Awake()
        note('Awake:' .. self.sceneObject.name .. ':' .. tostring(self.transform ~= nil)
             .. ':' .. tostring(self.behaviour ~= nil))
    end
    function Probe:Start() note('Start') end
    function Probe:OnEnable() note('OnEnable') end
    function Probe:OnDisable() note('OnDisable') end
    function Probe:OnCollisionEnter(c)
        note('Enter:' .. c.other.name .. ':' .. c.pointCount .. ':' .. c.point.x)
    end
    function Probe:OnCollisionStay(c) note('Stay:' .. c.other.name) end
    function Probe:OnDestroy() note('OnDestroy:' .. tostring(self.behaviour ~= nil)) end
    function Probe:Sum(...)
        local n, total = select('#', ...), 0
        for i = 1, n do total = total + select(i, ...) end
        return n, total
    end
    Probe.notAFunction = 5
    function Probe:Fail() error('method broke') end
    return Probe
end)";

// The base SetUp has to come first because run() needs the state it prepares. The Probe loader
// must then be in package.preload before a test spawns an object that names it.
class ScriptComponents : public ComponentFixture {
  protected:
    void SetUp() override {
        ComponentFixture::SetUp();
        run(kProbeModule);
    }
};

// Takes one component through its whole life: creation, first frame, disabling and enabling,
// contacts, an inactive object and destruction. The record is emptied before each later phase, so
// every expectation shows that phase alone.
TEST_F(ScriptComponents, EveryHookReachesTheScriptTable) {
    scene::SceneObject* hero = spawn("Hero", "Probe");
    ASSERT_NE(hero, nullptr);
    auto* behaviour = hero->getComponent<MyLuaBehaviour>();
    ASSERT_FALSE(behaviour->script().empty());
    // Awake and OnEnable have already run when spawn returns, while Start waits for the first
    // frame. The two "true" parts show that transform and behaviour are set on the instance before
    // Awake is called.
    EXPECT_EQ(calls(), "Awake:Hero:true:true,OnEnable");
    frames(1);
    EXPECT_EQ(calls(), "Awake:Hero:true:true,OnEnable,Start");

    run("calls = {}");
    behaviour->setEnabled(false);
    behaviour->setEnabled(true);
    scene::SceneObject& rock = scene::Scene::current().createObject("Rock");
    scene::Contact contact;
    contact.other = &rock;
    contact.point = {1.5f, 2};
    contact.pointCount = 2;
    // Contacts go through the loop's queue and reach the script during the following frames. With
    // pointCount 2 and point.x 1.5, the Enter hook writes "Enter:Rock:2:1.5"; Stay writes the name
    // alone.
    m_loop->queueContact(*hero, scene::ContactKind::ContactEnter, contact);
    m_loop->queueContact(*hero, scene::ContactKind::ContactStay, contact);
    frames(2);
    EXPECT_EQ(calls(), "OnDisable,OnEnable,Enter:Rock:2:1.5,Stay:Rock");

    // The object's own flag decides: a contact record reported while it is
    // off reaches no script.
    run("calls = {}");
    hero->setActive(false);
    // Calling the component directly bypasses the loop's queue, so it is the component itself that
    // must drop the contact. The script sees no more than the OnDisable and OnEnable caused by the
    // two setActive calls.
    behaviour->onContactEnter(contact);
    behaviour->onContactStay(contact);
    hero->setActive(true);
    EXPECT_EQ(calls(), "OnDisable,OnEnable");

    run("calls = {}");
    const int top = stackTop();
    scene::Scene::current().destroy(*hero);
    frames(1);
    // "OnDestroy:true" means the behaviour field can still be read inside OnDestroy, so a script
    // may use its component for clean-up there.
    EXPECT_EQ(calls(), "OnDisable,OnDestroy:true");
    EXPECT_EQ(stackTop(), top);
}

// Checks the order of release: the hook runs first, then the component lets go of its instance
// table. A reference kept past that point would hold the script object alive for as long as the
// state lives.
TEST_F(ScriptComponents, DestroyReleasesTheTableAfterOnDestroy) {
    scene::SceneObject* hero = spawn("Hero", "Probe");
    auto* behaviour = hero->getComponent<MyLuaBehaviour>();
    // Mode 'v' makes the values weak: the entry does not keep the instance alive, and it
    // disappears once a collection finds no other reference.
    run("weak = setmetatable({}, {__mode = 'v'})");
    lua().globals().get("weak").asTable()->set("instance",
                                               bind::Value(behaviour->script().clone()));
    // Called by hand while the scene object still exists, so the released state can be inspected
    // before the scene destroys the object too.
    behaviour->onDestroy();
    EXPECT_TRUE(behaviour->script().empty());
    // An unbound component answers with an empty result instead of throwing, unlike a bound one
    // whose method raises.
    EXPECT_FALSE(behaviour->CallLuaMethod("Start"));
    // A weak entry stays readable until a collection runs, so the check below needs this explicit
    // one.
    m_host->LuaGC();
    EXPECT_EQ(global("tostring(weak.instance)"), "nil") << "the component held the last reference";
    // The scene's own destruction of the now unbound component calls nothing.
    run("calls = {}");
    scene::Scene::current().destroy(*hero);
    frames(1);
    EXPECT_EQ(calls(), "");
}

TEST_F(ScriptComponents, CallLuaMethodPassesEveryArgumentAndReportsFaults) {
    auto* behaviour = spawn("Hero", "Probe")->getComponent<MyLuaBehaviour>();
    const int top = stackTop();
    std::vector<bind::Value> args;
    // Seven arguments, 1 to 7, make Sum return the count 7 and the total 28. A dropped argument
    // would change both numbers, and a count of 7 also shows that self is not among the varargs.
    for (int i = 1; i <= 7; ++i)
        args.emplace_back(i);
    std::optional<bind::ValueList> r = behaviour->CallLuaMethod("Sum", args);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].asNumber(), 7.0) << "no five-argument limit on this path";
    EXPECT_EQ((*r)[1].asNumber(), 28.0);
    // A method that exists but returns no values gives the same empty result as a missing one, so
    // callers cannot tell the two apart from the return value.
    EXPECT_FALSE(behaviour->CallLuaMethod("OnEnable")) << "no results: nothing";
    EXPECT_FALSE(behaviour->CallLuaMethod("Missing"));
    // A field that is present but not callable is an error, not a missing method, and throws.
    EXPECT_THROW(behaviour->CallLuaMethod("notAFunction"), bind::LuaError);
    try {
        behaviour->CallLuaMethod("Fail");
        ADD_FAILURE() << "the method's error must reach the caller";
    } catch (const bind::LuaError& e) {
        // Searched for, not compared whole, because Lua's error() puts the source position in
        // front of a string message.
        EXPECT_NE(e.message().find("method broke"), std::string::npos);
    }
    EXPECT_FALSE(behaviour->script().empty()) << "stays bound after a raising method";
    // Covers all the calls above, including the two that throw: the error paths must restore the
    // stack as well.
    EXPECT_EQ(stackTop(), top);
}

// Each module breaks the binding at a different step: the module result, the lookup of New, the
// result of New, or the loading itself. In all cases the component must survive without an
// instance, run no hook and leave the stack level unchanged.
TEST_F(ScriptComponents, BindingFailuresLeaveTheComponentUnbound) {
    // NewGivesNothing also defines an Awake that writes a note, so an empty record proves that a
    // failed New stops the hooks, even though the module table itself is usable.
    run(R"(
        package.preload.Nothing = function() end
        package.preload.NoNew = function() return {} end
        package.preload.NumberNew = function() return {New = 3} end
        package.preload.NewGivesNothing = function()
            return {New = function() end, Awake = function() note('Awake') end}
        end
        package.preload.Raising = function() error('module broke') end
    )");
    // The level is used together with a message; an entry with a null message is checked for
    // having no error logged at all.
    struct Case {
        const char* script;
        LogLevel level;
        const char* message;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {"Nothing", LogLevel::Error,
         "Invalid script file 'Nothing', metatable needed as a result."},
        {"NoNew", LogLevel::Error, "Invalid metatable of script 'NoNew', function 'New' needed."},
        {"NumberNew", LogLevel::Error,
         "Invalid metatable of script 'NumberNew', function 'New' needed."},
        {"NewGivesNothing", LogLevel::Error,
         "Invalid 'New' method of script 'NewGivesNothing', a return value needed."},
        {"Raising", LogLevel::Error, "module broke"},
        {"", LogLevel::Error, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        run("calls = {}");
        // Created before spawn so that it covers the whole binding, and anew for each case, so a
        // count of 1 cannot include lines from the case before.
        app::LogCapture capture;
        const int top = stackTop();
        scene::SceneObject* go = spawn("Go", c.script);
        auto* behaviour = go->getComponent<MyLuaBehaviour>();
        // Lets a frame pass before the checks, so that a wrongly scheduled Start would show up in
        // the record.
        frames(1);
        EXPECT_TRUE(behaviour->script().empty());
        EXPECT_EQ(calls(), "");
        if (c.message) {
            EXPECT_EQ(capture.sink().count(c.level, c.message), 1u);
        } else {
            EXPECT_EQ(capture.sink().count(LogLevel::Error, ""), 0u);
        }
        EXPECT_EQ(stackTop(), top);
        // Removes the object within the same round, so each case starts without the component of
        // the one before.
        scene::Scene::current().destroy(*go);
        frames(1);
    }
}

// With the host closed first, the component finds no state to bind to. Creation, a frame, a method
// call and destruction must all pass quietly, although the Probe module was registered in SetUp.
TEST_F(ScriptComponents, ComponentMadeBeforeTheStateStaysUnbound) {
    m_host->Close();
    scene::SceneObject* go = spawn("Early", "Probe");
    auto* behaviour = go->getComponent<MyLuaBehaviour>();
    frames(1);
    EXPECT_TRUE(behaviour->script().empty());
    EXPECT_FALSE(behaviour->CallLuaMethod("Start"));
    scene::Scene::current().destroy(*go);
    frames(1);
}

// --- panels ---------------------------------------------------------------------

class Panels : public ComponentFixture {
  protected:
    // The name is given before the component is added because LuaBehaviour calls the module's
    // Awake during addComponent and finds the module by that name.
    scene::SceneObject& panel(const char* name) {
        scene::SceneObject& go = scene::Scene::current().createObject(name);
        go.addComponent<LuaBehaviour>();
        return go;
    }
    // Without the Button component the object serves as the target that AddClick has to refuse.
    scene::SceneObject& button(const char* name, bool withButton = true) {
        scene::SceneObject& go = scene::Scene::current().createObject(name);
        if (withButton)
            go.addComponent<scene::Button>();
        return go;
    }
};

// Module functions are called without a self argument: Awake receives the object, and Start
// receives nothing, hence "Start:0". OnClick() passes no object and gives "none", while
// OnClickEvent hands on the one it was given.
TEST_F(Panels, CallTheModuleNamedAfterTheObject) {
    run(R"(
        LoginPanel = {}
        function LoginPanel.Awake(go) note('Awake:' .. go.name) end
        function LoginPanel.Start(...) note('Start:' .. select('#', ...)) end
        function LoginPanel.OnClick(go) note('OnClick:' .. (go and go.name or 'none')) end
    )");
    scene::SceneObject& go = panel("LoginPanel");
    auto* behaviour = go.getComponent<LuaBehaviour>();
    EXPECT_EQ(calls(), "Awake:LoginPanel");
    frames(1);
    behaviour->OnClick();
    scene::SceneObject& ok = button("Ok");
    behaviour->OnClickEvent(&ok);
    EXPECT_EQ(calls(), "Awake:LoginPanel,Start:0,OnClick:none,OnClick:Ok");

    // A module without the function: one information line, no error.
    app::LogCapture capture;
    panel("EmptyPanel");
    EXPECT_EQ(capture.sink().count(LogLevel::Info, "EmptyPanel.Awake"), 1u);
    EXPECT_EQ(capture.sink().count(LogLevel::Error, ""), 0u);
}

TEST_F(Panels, DestructionReleasesClicksCollectsAndLogs) {
    // The garbage table has no strong reference from the start, but its entry goes away just when
    // a collection runs. Finding nil later therefore proves that destroying the panel triggered
    // one.
    run("weak = setmetatable({}, {__mode = 'v'}); weak.garbage = {}");
    scene::SceneObject& go = panel("ShopPanel");
    auto* behaviour = go.getComponent<LuaBehaviour>();
    scene::SceneObject& buy = button("Buy");
    ASSERT_TRUE(behaviour->AddClick(&buy, fn("function(g) note('buy:' .. g.name) end")));
    app::LogCapture capture;
    scene::Scene::current().destroy(go);
    frames(1);
    EXPECT_EQ(capture.sink().count(LogLevel::Info, "~ShopPanel was destroy!"), 1u);
    EXPECT_EQ(global("tostring(weak.garbage)"), "nil") << "the script state was collected";
    // The button outlives the panel, so its click would still run the function if the panel had
    // left it attached.
    buy.getComponent<scene::Button>()->click();
    EXPECT_EQ(calls(), "") << "no released function is called";
}

// The name is lowered and "panel" is removed wherever it stands, regardless of case:
// "MainPanelView" becomes "mainview", and "PANELS" leaves "s".
TEST_F(Panels, BundleNamedAfterThePanel) {
    const std::pair<const char*, const char*> cases[] = {
        {"ShopPanel", "shop"}, {"MainPanelView", "mainview"}, {"LoginPanel", "login"},
        {"PanelPanel", ""},    {"Inventory", "inventory"},    {"PANELS", "s"},
    };
    for (const auto& [name, bundle] : cases)
        EXPECT_EQ(LuaBehaviour::panelBundleName(name), bundle) << name;
}

// The steps build on each other: the count and the held names carry over from one to the next, so
// moving a step changes what later ones expect.
TEST_F(Panels, ClickHandlersAreKeptAndReleased) {
    scene::SceneObject& go = panel("BagPanel");
    auto* behaviour = go.getComponent<LuaBehaviour>();
    scene::SceneObject& ok = button("Ok");
    scene::SceneObject& plain = button("Label", false);
    auto* okButton = ok.getComponent<scene::Button>();

    ASSERT_TRUE(behaviour->AddClick(&ok, fn("function(g) note('first:' .. g.name) end")));
    okButton->click();
    okButton->click();
    EXPECT_EQ(calls(), "first:Ok,first:Ok");

    {
        SCOPED_TRACE("a second function for the same name");
        app::LogCapture capture;
        // Functions are held by object name. The second one is refused and the first stays
        // attached, so a caller must remove the old function before adding a new one.
        EXPECT_FALSE(behaviour->AddClick(&ok, fn("function() note('second') end")));
        EXPECT_EQ(capture.sink().count(LogLevel::Error, "already held for 'Ok'"), 1u);
        run("calls = {}");
        okButton->click();
        EXPECT_EQ(calls(), "first:Ok");
    }
    {
        SCOPED_TRACE("an object without a button");
        app::LogCapture capture;
        EXPECT_FALSE(behaviour->AddClick(&plain, fn("function() note('label') end")));
        EXPECT_EQ(capture.sink().count(LogLevel::Error, "'Label' has no Button"), 1u);
        // The two are Ok and Label. A false result from AddClick does not mean that nothing was
        // kept: here the function stays held until it is removed or cleared.
        EXPECT_EQ(behaviour->clickCount(), 2u) << "the function is still held";
    }
    EXPECT_FALSE(behaviour->AddClick(nullptr, fn("function() end")));
    EXPECT_FALSE(behaviour->AddClick(&ok, bind::LuaFunction()));

    scene::SceneObject& never = button("Never");
    // Removing a name that was never added, or null, changes nothing. The count of 2 also shows
    // that the null object and the empty function above were not held.
    behaviour->RemoveClick(&never);
    behaviour->RemoveClick(nullptr);
    EXPECT_EQ(behaviour->clickCount(), 2u);

    // Removal detaches the function from the button and frees the name, which is why the next
    // AddClick for Ok succeeds.
    behaviour->RemoveClick(&ok);
    run("calls = {}");
    okButton->click();
    EXPECT_EQ(calls(), "");
    ASSERT_TRUE(behaviour->AddClick(&ok, fn("function() note('again') end")));
    okButton->click();
    EXPECT_EQ(calls(), "again") << "only the new function runs";

    behaviour->ClearClick();
    EXPECT_EQ(behaviour->clickCount(), 0u);
    okButton->click();
    // The record still holds the "again" from the earlier click; a surviving handler would have
    // made it "again,again".
    EXPECT_EQ(calls(), "again");

    // A raising click function is logged by the button; the next click works.
    ASSERT_TRUE(behaviour->AddClick(&ok, fn("function() error('click broke') end")));
    app::LogCapture capture;
    // The click counts as handled even though its function raised: the error ends at the button
    // and does not reach the caller.
    EXPECT_TRUE(okButton->click());
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "click broke"), 1u);
}

TEST_F(Panels, UtilCallMethodNeedsARegisteredHost) {
    run("Mod = {}; function Mod.Echo(a, b) return a, b end");
    const bind::Value args[] = {bind::Value(1), bind::Value("x")};
    // Echo hands back both arguments, so index 1 of the result is the second one, "x", and
    // argument order is checked too.
    std::optional<bind::ValueList> r = resources::Util::CallMethod("Mod", "Echo", args);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(std::string((*r)[1].asString()), "x");

    // Drops the registered managers, after which the same call returns an empty result instead of
    // failing.
    framework::Facade::resetManagersForTests();
    app::LogCapture capture;
    EXPECT_FALSE(resources::Util::CallMethod("Mod", "Echo", args));
    EXPECT_EQ(capture.sink().count(LogLevel::Info, ""), 0u);
    resources::Util::ClearMemory();  // no host: the assets only
}

}  // namespace
}  // namespace pc::scripting::test
