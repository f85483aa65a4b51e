/*
 * Checks the named manager registry and the start-up command through the one AppFacade of the
 * process. FacadeTest empties the registry and starts a new scene around each test, so its tests
 * don't depend on one another. The typed AddManager needs an active "GameManager" object, which
 * the tests create with gameManager(). The AppFacade tests share the facade and the controller,
 * and two of them use resetForTests to return to the state before start-up.
 */
#include "framework/facade.hpp"

#include <gtest/gtest.h>

#include "framework/base.hpp"
#include "framework/controller.hpp"
#include "framework/controller_command.hpp"
#include "framework/manager_name.hpp"
#include "framework/noti_const.hpp"
#include "runtime/app/log.hpp"
#include "runtime/scene/scene.hpp"

using namespace pc::framework;
using pc::scene::Scene;
using pc::scene::SceneObject;

namespace {

// Filled by onCreate, so a test can see that a component was created even if the add then failed.
std::vector<std::string> g_events;

class AlphaManager : public Manager {
  public:
    PC_OBJECT_TYPE(AlphaManager, Manager)
    void onCreate() override { g_events.push_back("alpha created"); }
};

class BetaManager : public Manager {
  public:
    PC_OBJECT_TYPE(BetaManager, Manager)
};

// No object of this type is made; it serves to ask for a type more derived than the one
// registered.
class DerivedAlpha : public AlphaManager {
  public:
    PC_OBJECT_TYPE(DerivedAlpha, AlphaManager)
};

// Reads its registry through Base's cache, as the typed accessors do.
class Reader : public Base {
  public:
    PC_OBJECT_TYPE(Reader, Base)
    AlphaManager* alpha() { return cachedManager<AlphaManager>(m_TimerMgr, "alpha"); }
    // Looks at the handle without fetching, so a test can tell a filled cache from a fresh lookup.
    // m_TimerMgr is only a slot for the "alpha" manager here.
    bool cacheHolds(const pc::scene::Object* o) const { return m_TimerMgr.get() == o; }
};

class FacadeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // HasManager would still report names registered by an earlier test, even after their
        // objects went with the old scene.
        Facade::resetManagersForTests();
        m_scene = &Scene::resetCurrent();
        g_events.clear();
    }
    void TearDown() override {
        Facade::resetManagersForTests();
        Scene::resetCurrent();
    }
    SceneObject& gameManager() { return m_scene->createObject("GameManager"); }
    Facade& facade() { return AppFacade::Instance(); }

    Scene* m_scene = nullptr;
};

}  // namespace

TEST_F(FacadeTest, AddManagerAddsOnceUnderItsName) {
    SceneObject& gm = gameManager();
    AlphaManager* first = facade().AddManager<AlphaManager>("alpha");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(g_events, std::vector<std::string>{"alpha created"})
        << "onCreate runs inside the add";
    EXPECT_EQ(facade().AddManager<AlphaManager>("alpha"), first);
    EXPECT_EQ(gm.getComponents<AlphaManager>().size(), 1u);
    EXPECT_EQ(&first->sceneObject(), &gm);
    EXPECT_EQ(facade().GetManager<AlphaManager>("alpha"), first);
    EXPECT_EQ(facade().GetManager<Manager>("alpha"), first) << "a base type is fine";
}

TEST_F(FacadeTest, GetManagerOfAFreeNameRegistersNothing) {
    gameManager();
    EXPECT_EQ(facade().GetManager<AlphaManager>("alpha"), nullptr);
    EXPECT_FALSE(facade().HasManager("alpha"));
    facade().AddManager<AlphaManager>(ManagerName::Timer);
    EXPECT_EQ(facade().GetManager<AlphaManager>("TimerManager"), nullptr)
        << "the timer manager is registered as TimeManager";
    EXPECT_NE(facade().GetManager<AlphaManager>("TimeManager"), nullptr);
}

TEST_F(FacadeTest, WrongTypeIsATypeError) {
    gameManager();
    facade().AddManager<AlphaManager>("alpha");
    // alpha is registered as AlphaManager. Asking for its base Manager is allowed, but BetaManager
    // is unrelated and DerivedAlpha promises more than the object is.
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"GetManager", [&] { facade().GetManager<BetaManager>("alpha"); }},
        {"AddManager", [&] { facade().AddManager<BetaManager>("alpha"); }},
        {"a derived type of the registered one",
         [&] { facade().GetManager<DerivedAlpha>("alpha"); }},
    };
    for (const Case& c : cases) {
        // Caught by hand because the text must also name the manager, which EXPECT_THROW can't
        // check.
        try {
            c.call();
            ADD_FAILURE() << c.what << " did not throw";
        } catch (const FrameworkTypeError& e) {
            EXPECT_NE(std::string(e.what()).find("\"alpha\""), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(m_scene->find("GameManager")->getComponents<pc::scene::Component>().size(), 2u)
        << "Transform and the one manager: a failed add adds nothing";
}

TEST_F(FacadeTest, WithoutAnActiveGameManagerNothingIsAdded) {
    struct Case {
        const char* what;
        std::function<void(Scene&)> setUp;
    } cases[] = {
        {"no object", [](Scene&) {}},
        {"inactive object", [](Scene& s) { s.createObject("GameManager").setActive(false); }},
        {"object pending destruction", [](Scene& s) { s.destroy(s.createObject("GameManager")); }},
        {"misnamed object", [](Scene& s) { s.createObject("gamemanager"); }},
    };
    for (const Case& c : cases) {
        // SetUp runs once per test, not per case, so the loop starts each case afresh itself.
        Facade::resetManagersForTests();
        Scene& scene = Scene::resetCurrent();
        c.setUp(scene);
        EXPECT_THROW(facade().AddManager<AlphaManager>("alpha"), FrameworkError) << c.what;
        EXPECT_FALSE(facade().HasManager("alpha")) << c.what;
        EXPECT_TRUE(g_events.empty()) << c.what;
        for (SceneObject* o : scene.objects()) {
            EXPECT_EQ(o->getComponent<AlphaManager>(), nullptr) << c.what;
        }
    }
}

TEST_F(FacadeTest, GameManagerIsCachedAndFoundAgainWhenDestroyed) {
    SceneObject& first = gameManager();
    EXPECT_EQ(Facade::AppGameManager(), &first);
    // A search by name would no longer find this object, so the same result proves that the cache
    // answered.
    first.setName("renamed");
    EXPECT_EQ(Facade::AppGameManager(), &first) << "the cache is kept while it lives";
    SceneObject& second = gameManager();
    // Only marked here, not yet freed: the cache must give up the object at this stage already.
    m_scene->destroy(first);
    EXPECT_EQ(Facade::AppGameManager(), &second) << "pending destruction: found again";
    m_scene->processDestroyed();
    EXPECT_EQ(Facade::AppGameManager(), &second);
}

TEST_F(FacadeTest, DestroyedManagerReadsAsMissingAndIsAddedAgain) {
    gameManager();
    AlphaManager* first = facade().AddManager<AlphaManager>("alpha");
    m_scene->destroy(*first);
    m_scene->processDestroyed();
    // The entry outlives its object: the name is still registered, but the lookup below gives
    // null.
    EXPECT_TRUE(facade().HasManager("alpha"));
    EXPECT_EQ(facade().GetManager<AlphaManager>("alpha"), nullptr);
    EXPECT_THROW(facade().GetManager<BetaManager>("alpha"), FrameworkTypeError)
        << "the type check still holds for a destroyed manager";
    // The typed add treats a destroyed manager as missing and replaces the entry, unlike the
    // two-argument one, which looks at the name alone.
    AlphaManager* second = facade().AddManager<AlphaManager>("alpha");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(facade().GetManager<AlphaManager>("alpha"), second);
}

TEST_F(FacadeTest, TwoArgumentAddAndRemove) {
    SceneObject& gm = gameManager();
    auto* beta = gm.addComponent<BetaManager>();
    auto* other = gm.addComponent<BetaManager>();
    facade().AddManager("beta", *beta);
    facade().AddManager("beta", *other);
    EXPECT_EQ(facade().GetManager<BetaManager>("beta"), beta) << "a taken name keeps its object";
    facade().RemoveManager("beta");
    EXPECT_FALSE(facade().HasManager("beta"));
    // The pointer is still good to read because processDestroyed() has not run.
    EXPECT_TRUE(beta->pendingDestroy()) << "a removed component is destroyed";
    facade().RemoveManager("beta");  // a free name: nothing happens
}

TEST_F(FacadeTest, BaseCachesAManagerOnceItExists) {
    SceneObject& gm = gameManager();
    auto* reader = gm.addComponent<Reader>();
    EXPECT_EQ(reader->alpha(), nullptr) << "before the manager is added";
    // A miss leaves the cache empty, so the next call asks the facade again and finds the manager
    // added meanwhile.
    EXPECT_TRUE(reader->cacheHolds(nullptr));
    AlphaManager* alpha = facade().AddManager<AlphaManager>("alpha");
    EXPECT_EQ(reader->alpha(), alpha);
    EXPECT_TRUE(reader->cacheHolds(alpha));
    EXPECT_EQ(&reader->facade(), &AppFacade::Instance());

    m_scene->destroy(*alpha);
    m_scene->processDestroyed();
    AlphaManager* again = facade().AddManager<AlphaManager>("alpha");
    EXPECT_EQ(reader->alpha(), again) << "a destroyed manager is fetched again";
}

namespace {

int g_startUps = 0;

class StartUpProbe : public ControllerCommand {
  public:
    void Execute(IMessage& message) override {
        ++g_startUps;
        // Checked inside the command, since the message exists only while it is being sent.
        EXPECT_EQ(message.Name(), "StartUp");
        EXPECT_TRUE(message.Body().empty());
    }
};

class FailingStartUp : public ControllerCommand {
  public:
    void Execute(IMessage&) override { throw std::runtime_error("start-up failed"); }
};

}  // namespace

TEST(AppFacade, StartUpCommandHandedInByTheWiring) {
    // As before any start-up in this process, whatever ran before.
    AppFacade::resetForTests();
    AppFacade& facade = AppFacade::Instance();
    ASSERT_FALSE(facade.started());
    EXPECT_FALSE(facade.HasCommand("StartUp")) << "nothing handed in yet";
    // The facade exists and has not started, so the class is registered at once and not only
    // stored.
    AppFacade::setStartUpCommand(CommandType::of<StartUpProbe>());
    EXPECT_TRUE(facade.HasCommand("StartUp"));
    g_startUps = 0;
    facade.StartUp();
    EXPECT_EQ(g_startUps, 1);
    EXPECT_FALSE(facade.HasCommand("StartUp"));
    // Stored, but m_started is set by now, so nothing is registered.
    AppFacade::setStartUpCommand(CommandType::of<StartUpProbe>());
    EXPECT_FALSE(facade.HasCommand("StartUp")) << "after start-up it is not taken again";
    AppFacade::resetForTests();
}

TEST(AppFacade, TheTestResetGivesTheStateOfANewProcess) {
    AppFacade& facade = AppFacade::Instance();
    AppFacade::setStartUpCommand(CommandType::of<StartUpProbe>());
    // Registered directly, to show that the reset clears other commands too and not just the
    // start-up name.
    facade.RegisterCommand("other", CommandType::of<StartUpProbe>());
    facade.StartUp();
    ASSERT_TRUE(facade.started());
    AppFacade::resetForTests();
    EXPECT_FALSE(facade.started());
    for (const char* name : {"StartUp", "other"})
        EXPECT_FALSE(facade.HasCommand(name)) << name;
    // The wiring hands its class in again, as at a new start.
    AppFacade::setStartUpCommand(CommandType::of<StartUpProbe>());
    EXPECT_TRUE(facade.HasCommand("StartUp"));
    AppFacade::resetForTests();
}

TEST(AppFacade, StartUpRunsItsCommandOnceAndRemovesIt) {
    struct Case {
        CommandType command;
        bool throws;
    } cases[] = {{CommandType::of<StartUpProbe>(), false},
                 {CommandType::of<FailingStartUp>(), true}};
    // The second case runs on a facade that has already started. RegisterCommand does not look at
    // m_started, so the class is taken all the same, whereas setStartUpCommand would only store
    // it.
    for (const Case& c : cases) {
        AppFacade& facade = AppFacade::Instance();
        // A fresh start for each case: the facade lives for the process.
        facade.RegisterCommand(NotiConst::START_UP, c.command);
        g_startUps = 0;
        if (c.throws) {
            EXPECT_THROW(facade.StartUp(), std::runtime_error);
        } else {
            facade.StartUp();
            EXPECT_EQ(g_startUps, 1);
        }
        EXPECT_FALSE(facade.HasCommand("StartUp"));
        // The name was removed even where the command threw, so this call reaches no handler and
        // must not throw. g_startUps stays at 1 for the probe and at 0 for FailingStartUp, which
        // doesn't count its runs.
        facade.StartUp();
        EXPECT_LE(g_startUps, 1) << "a second start-up sends a message nothing handles";
    }
}
