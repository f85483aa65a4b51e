/*
 * Checks when and in what order behaviour hooks run, from creation through frames, deactivation,
 * destruction and shutdown. Recorder components append a line per hook to the journal, and the
 * tests compare it with an expected sequence or look at handles from an action attached to a hook.
 * The journal is a static list that outlives any scene, so it has to be cleared before the part a
 * test measures. Destruction takes two steps: destroy marks, and processDestroyed, the last call
 * of the runFrame helper, runs the hooks and frees.
 */
#include <gtest/gtest.h>

#include "recorder.hpp"
#include "runtime/app/log.hpp"

using namespace pc::scene;
using namespace pc::scene::test;
using pc::app::LogCapture;
using pc::app::LogLevel;
using Lines = std::vector<std::string>;

namespace {

class Lifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        registerTestComponents();
        scene = &Scene::resetCurrent();
        // Cleared after the reset, so that any line written while the previous scene is replaced
        // can't leak into this test.
        journal().clear();
    }
    void TearDown() override { Scene::resetCurrent(); }
    Scene* scene = nullptr;
};

// One row of the HookOrder table. The expected lines are compared with the whole journal once run
// returns, so a run that clears the journal midway limits the comparison to what follows.
struct Case {
    const char* name;
    // Builds the situation; returns after any frames it needs. The journal is
    // cleared by the fixture before it runs.
    std::function<void(Scene&)> run;
    Lines expected;
};

TEST_F(Lifecycle, HookOrder) {
    const char* sceneText = R"({"objects": [
        {"name": "a", "components": [{"type": "Recorder"}],
         "children": [{"name": "b", "components": [{"type": "Recorder"}]}]}]})";
    Case cases[] = {
        {"from a scene file: created in file order, then first frame",
         [&](Scene& s) {
             ASSERT_TRUE(s.loadSceneText(sceneText, "t.json"));
             runFrame(s);
         },
         {"a.create", "a.enable", "b.create", "b.enable", "a.first", "b.first", "a.frame",
          "b.frame", "a.late", "b.late"}},
        {"added at run time: create and enable inside the add",
         [](Scene& s) {
             s.createObject("a").addComponent<Recorder>();
             journal().push_back("added");
             runFrame(s);
         },
         {"a.create", "a.enable", "added", "a.first", "a.frame", "a.late"}},
        {"added mid-frame: first frame only at the next frame",
         [](Scene& s) {
             auto* host = s.createObject("host").addComponent<Recorder>();
             runFrame(s);
             journal().clear();
             // The action is called for each hook of host, right after its journal line is
             // written. The find guard makes it create "late" once, in the first of the two frames
             // below. There late.create and late.enable land between host.frame and host.late,
             // because the add runs them at once, but late.late is absent until the second frame,
             // after late.first.
             host->action = [&s](Recorder&, const std::string& hook) {
                 if (hook == "frame" && !s.find("late"))
                     s.createObject("late").addComponent<Recorder>();
             };
             runFrame(s);
             runFrame(s);
         },
         {"host.frame", "late.create", "late.enable", "host.late", "late.first", "host.frame",
          "late.frame", "host.late", "late.late"}},
        {"added to an inactive object: nothing until activated",
         [](Scene& s) {
             SceneObject& o = s.createObject("a");
             // Has to come before the add: on an active object, create and enable would run inside
             // addComponent, ahead of the "activate" marker.
             o.setActive(false);
             o.addComponent<Recorder>();
             runFrame(s);
             journal().push_back("activate");
             o.setActive(true);
             runFrame(s);
         },
         {"activate", "a.create", "a.enable", "a.first", "a.frame", "a.late"}},
        {"deactivated and reactivated: no second create or first frame",
         [](Scene& s) {
             SceneObject& o = s.createObject("a");
             o.addComponent<Recorder>();
             runFrame(s);
             journal().clear();
             // Gives a.disable at once, and the frame that follows adds no line. Reactivation then
             // gives a.enable with neither a.create nor a.first, since both have already run.
             o.setActive(false);
             runFrame(s);
             o.setActive(true);
             runFrame(s);
         },
         {"a.disable", "a.enable", "a.frame", "a.late"}},
        {"parent deactivated: the child's components stop too",
         [](Scene& s) {
             SceneObject& p = s.createObject("p");
             s.createObject("c", &p.transform()).addComponent<Recorder>();
             runFrame(s);
             journal().clear();
             p.setActive(false);
             runFrame(s);
         },
         {"c.disable"}},
        {"disabled behaviour: no frame hooks, no first frame until enabled",
         [](Scene& s) {
             auto* r = s.createObject("a").addComponent<Recorder>();
             // The add has already run create and enable, so this only appends a.disable. The
             // first frame hook is still owed and runs in the frame after the behaviour is enabled
             // again.
             r->setEnabled(false);
             runFrame(s);
             r->setEnabled(true);
             runFrame(s);
         },
         {"a.create", "a.enable", "a.disable", "a.enable", "a.first", "a.frame", "a.late"}},
        {"destroyed: hooks wait for the deferred point",
         [](Scene& s) {
             SceneObject& o = s.createObject("a");
             o.addComponent<Recorder>();
             runFrame(s);
             journal().clear();
             s.destroy(o);
             journal().push_back("marked");
             // This is the scene's own runFrame, not the helper of that name, which would also
             // process the destruction and hide whether a frame hook ran in between.
             s.runFrame();  // a dying object gets no more frame hooks
             s.processDestroyed();
         },
         {"marked", "a.disable", "a.destroy"}},
        {"never created (inactive): destroyed without hooks",
         [](Scene& s) {
             SceneObject& o = s.createObject("a");
             o.setActive(false);
             o.addComponent<Recorder>();
             // Create never ran for this component, so there is no disable or destroy to pair with
             // it, and the journal stays empty.
             s.destroy(o);
             s.processDestroyed();
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows reuse names such as "a", so each one gets its own scene; objects left by one row
        // can't add lines to the next.
        Scene& s = Scene::resetCurrent();
        journal().clear();
        c.run(s);
        EXPECT_EQ(journal(), c.expected);
    }
}

TEST_F(Lifecycle, DestroyHooksOfASubtreeRunBeforeAnythingInItDies) {
    SceneObject& root = scene->createObject("root");
    SceneObject& child = scene->createObject("child", &root.transform());
    auto* first = root.addComponent<Recorder>();
    auto* second = root.addComponent<Recorder>();
    second->label = "root2";
    auto* inChild = child.addComponent<Recorder>();
    // A handle still tests true while its target is only marked, and reports missing() once the
    // pass has freed it. The checks inside and after the hooks rely on that difference.
    Handle<Recorder> h1(first), h2(second), h3(inChild);
    Handle<SceneObject> hChild(&child);
    int seen = 0;
    auto check = [&](Recorder&, const std::string& hook) {
        if (hook != "destroy")
            return;
        ++seen;
        EXPECT_TRUE(h1 && h2 && h3 && hChild) << "a component died before every destroy hook ran";
    };
    // Each recorder holds its own copy of check, but the copies share seen by reference, so three
    // destroy hooks bring it to 3.
    first->action = second->action = inChild->action = check;

    scene->destroy(root);
    EXPECT_TRUE(root.pendingDestroy());
    EXPECT_TRUE(child.pendingDestroy()) << "children are marked with their parent";
    EXPECT_TRUE(h1) << "destruction is deferred";
    EXPECT_EQ(root.getComponent<Recorder>(), nullptr) << "lookups skip dying components";
    scene->processDestroyed();
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(h1.missing() && h2.missing() && h3.missing() && hChild.missing());
    EXPECT_TRUE(scene->objects().empty());
}

TEST_F(Lifecycle, DestroyingOneComponentLeavesTheObject) {
    SceneObject& o = scene->createObject("a");
    auto* r = o.addComponent<Recorder>();
    Handle<Recorder> h(r);
    // Given a component, destroy marks that one alone; its object stays alive and keeps its other
    // components.
    scene->destroy(*r);
    EXPECT_EQ(o.getComponent<Recorder>(), nullptr);
    scene->processDestroyed();
    EXPECT_TRUE(h.missing());
    EXPECT_EQ(o.components().size(), 1u);  // the transform
    EXPECT_TRUE(o.alive());
}

TEST_F(Lifecycle, ObjectsDestroyedByDestroyHooksGoInTheSamePass) {
    SceneObject& a = scene->createObject("a");
    SceneObject& b = scene->createObject("b");
    b.addComponent<Recorder>();
    // Marks b while the pass that destroys a is already running. The single processDestroyed call
    // below has to pick up that new mark, or b would still be listed in the scene afterwards.
    a.addComponent<Recorder>()->action = [&](Recorder& r, const std::string& hook) {
        if (hook == "destroy")
            r.scene().destroy(b);
    };
    scene->destroy(a);
    scene->processDestroyed();
    EXPECT_TRUE(scene->objects().empty());
    // Shows that b went through its own destroy hook, and after the one on a that marked it.
    EXPECT_EQ(journal().back(), "b.destroy");
}

TEST_F(Lifecycle, AThrowingHookIsLoggedAndTheOthersStillRun) {
    LogCapture capture;
    SceneObject& bad = scene->createObject("bad");
    // Inactive before the add, so that create waits until the throwing action is attached; on an
    // active object create would run inside addComponent, before there was an action to throw.
    bad.setActive(false);
    auto* thrower = bad.addComponent<Recorder>();
    thrower->action = [](Recorder&, const std::string& hook) {
        if (hook == "frame" || hook == "create")
            throw std::runtime_error("boom " + hook);
    };
    bad.setActive(true);
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "boom create"), 1u);
    EXPECT_EQ(journal(), (Lines{"bad.create", "bad.enable"})) << "a throwing create still enables";
    scene->createObject("good").addComponent<Recorder>();
    journal().clear();
    runFrame(*scene);
    // note writes its line before calling the action, so bad.frame is listed although that hook
    // threw. The failure also stops neither good.frame nor bad's own late hook.
    EXPECT_EQ(journal(), (Lines{"bad.first", "good.first", "bad.frame", "good.frame", "bad.late",
                                "good.late"}));
    EXPECT_EQ(
        capture.sink().count(LogLevel::Error, "onFrame of Recorder on \"bad\" failed: boom frame"),
        1u);
}

TEST_F(Lifecycle, AThrowingCreateInsideAnAddStillReturnsTheComponent) {
    LogCapture capture;
    // Not entered in the registry: adding by type needs no registration, whereas adding by name
    // does.
    struct Fails : Behaviour {
        void onCreate() override { throw std::logic_error("no"); }
    };
    SceneObject& o = scene->createObject("o");
    Fails* f = o.addComponent<Fails>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(o.getComponent<Fails>(), f);
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "onCreate"), 1u);
}

TEST_F(Lifecycle, ShutdownRunsQuitThenDestroysInReverseCreationOrder) {
    SceneObject& first = scene->createObject("first");
    first.addComponent<Recorder>();
    // Being persistent doesn't exempt an object from destroyAll; first goes last only because it
    // was created first.
    scene->markPersistent(first);
    SceneObject& second = scene->createObject("second");
    second.addComponent<Recorder>();
    // A child of the first object but the last one created, which tells creation order from
    // hierarchy order. Quit runs first, second, third, where a walk down the tree would give
    // first, third, second; destruction then runs third, second, first.
    scene->createObject("third", &first.transform()).addComponent<Recorder>();
    journal().clear();
    scene->broadcastQuit();
    scene->destroyAll();
    EXPECT_EQ(journal(),
              (Lines{"first.quit", "second.quit", "third.quit", "third.disable", "third.destroy",
                     "second.disable", "second.destroy", "first.disable", "first.destroy"}));
    EXPECT_TRUE(scene->objects().empty());
}

TEST_F(Lifecycle, AddByRegisteredName) {
    LogCapture capture;
    SceneObject& o = scene->createObject("o");
    EXPECT_NE(dynamic_cast<Recorder*>(o.addComponent("Recorder")), nullptr);
    // An unregistered name gives null and one logged error carrying the object's path, not an
    // exception.
    EXPECT_EQ(o.addComponent("Nope"), nullptr);
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "/o: unknown component type \"Nope\""), 1u);
}

TEST_F(Lifecycle, FocusAndPauseReachActiveCreatedComponentsOnly) {
    scene->createObject("on").addComponent<Recorder>();
    SceneObject& off = scene->createObject("off");
    off.addComponent<Recorder>();
    // Deactivated after the add, so this component has had its create; it stays silent because it
    // is inactive. The clear below drops the lines written so far.
    off.setActive(false);
    journal().clear();
    scene->broadcastFocus(false);
    scene->broadcastPause(true);
    EXPECT_EQ(journal(), (Lines{"on.unfocus", "on.pause"}));
}

}  // namespace
