/*
 * Exercises object pools through two routes: ObjectPoolManager directly, and the static GamePools
 * front that finds the manager through the facade. The fixture builds a new scene and manager per
 * test, and cases create pools from a small coin template, take copies out, return them and
 * compare idle counts, parents and log lines. Asynchronous creation goes through a fake asset
 * manager that holds the request until the test answers it. Scene destruction takes effect at
 * processDestroyed, so tests call it right after destroy before looking at the result.
 */
#include "framework/object_pool_manager.hpp"

#include <gtest/gtest.h>

#include "framework/facade.hpp"
#include "framework/game_pools.hpp"
#include "framework/manager_name.hpp"
#include "framework/template_source.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/scene/scene.hpp"

using namespace pc::framework;
using pc::app::LogCapture;
using pc::app::LogLevel;
using pc::content::Template;
using pc::scene::Scene;
using pc::scene::SceneObject;

namespace {

// Stands in for the asset service: keeps the requests until the test answers them.
class FakeAssets : public Manager, public ITemplateSource {
  public:
    PC_OBJECT_TYPE(FakeAssets, Manager)
    bool loadObjectTemplate(std::string_view resPath,
                            std::function<void(Template*)> done) override {
        // Refusing here means done is dropped without being called, so the caller has to report
        // the failure itself. "Coin" takes this path, while "coins@Coin" is queued.
        if (resPath.find('@') == std::string_view::npos)
            return false;
        requests.emplace_back(std::string(resPath), std::move(done));
        return true;
    }
    // Answers the oldest request first; a null template plays the part of an asset that was not
    // found. The queue must not be empty, because front() is read unchecked.
    void answer(Template* t) {
        // The request is moved out and erased before done runs, so a callback that asks for
        // another template can append to the queue without upsetting this one.
        auto [path, done] = std::move(requests.front());
        requests.erase(requests.begin());
        done(t);
    }
    std::vector<std::pair<std::string, std::function<void(Template*)>>> requests;
};

class PoolTest : public ::testing::Test {
  protected:
    // Order matters: old managers and the cached pool manager pointer go first, then the scene is
    // replaced, and the GameManager object exists before AddManager runs. The creation test
    // expects the pool root to hang under that object.
    void SetUp() override {
        Facade::resetManagersForTests();
        GamePools::setObjectPoolManager(nullptr);
        m_scene = &Scene::resetCurrent();
        m_gameManager = &m_scene->createObject("GameManager");
        m_pools = AppFacade::Instance().AddManager<ObjectPoolManager>(ManagerName::ObjectPool);
    }
    void TearDown() override {
        // GamePools keeps a static pointer to the manager, which would dangle into the next test
        // once the managers and the scene are reset.
        GamePools::setObjectPoolManager(nullptr);
        Facade::resetManagersForTests();
        Scene::resetCurrent();
    }
    // Counts live, inactive direct children of the pool root. It looks at the scene and not at a
    // pool's own list, so copies left over from a replaced pool are counted too.
    size_t idleUnderRoot() const {
        size_t n = 0;
        auto& root = *m_pools->PoolRootObject();
        for (size_t i = 0; i < root.childCount(); ++i) {
            SceneObject& child = root.child(i)->sceneObject();
            if (child.alive() && !child.activeSelf())
                ++n;
        }
        return n;
    }

    // The nested Shine child lets the creation test see that copies carry the template's children
    // and not just its top object.
    Template m_coin{"Coin", {{"name", "Coin"}, {"children", {{{"name", "Shine"}}}}}};
    Scene* m_scene = nullptr;
    SceneObject* m_gameManager = nullptr;
    ObjectPoolManager* m_pools = nullptr;
};

}  // namespace

TEST_F(PoolTest, CreationMakesInactiveCopiesUnderTheRoot) {
    // Starts with 3 copies under a limit of 5. Just the 3 may exist at this point, since growth
    // happens on taking.
    TemplatePool* pool = m_pools->CreatePool("p", 3, 5, m_coin);
    pc::scene::Transform* root = m_pools->PoolRootObject();
    EXPECT_EQ(root->sceneObject().name(), "ObjectPool");
    EXPECT_EQ(root->parent(), &m_gameManager->transform());
    EXPECT_EQ(root->childCount(), 3u);
    EXPECT_EQ(idleUnderRoot(), 3u);
    EXPECT_EQ(pool->poolSize(), 3);
    EXPECT_EQ(root->child(0)->sceneObject().name(), "Coin");
    EXPECT_NE(root->child(0)->find("Shine"), nullptr);
    EXPECT_EQ(m_pools->GetPool("p"), pool);
    EXPECT_EQ(m_pools->GetPool("q"), nullptr);
}

// Contrasts the two ways of taking. GamePools may grow a pool up to its maximum, while the
// manager's Get hands out what is idle and otherwise returns null with a warning. With 3 copies
// and a limit of 5, six script takes give 3 from stock, 2 grown and one null; four manager takes
// give 3 and one null.
TEST_F(PoolTest, TakingTable) {
    enum class Via { Script, Manager };
    struct Case {
        const char* name;
        int init;
        int max;
        Via via;
        int takes;
        int handed;
        int poolSizeAfter;
        // Expected count for both warning texts checked below, as an exhausted manager take logs
        // the two together. Script takes that hit the limit stay silent, hence 0 in those rows.
        size_t exhaustedWarnings;
    };
    const Case cases[] = {
        {"script path grows up to the limit", 3, 5, Via::Script, 6, 5, 5, 0},
        {"manager path never grows", 3, 5, Via::Manager, 4, 3, 3, 1},
        {"empty start grows on the first take", 0, 2, Via::Script, 1, 1, 1, 0},
        {"limit zero gives nothing", 0, 0, Via::Script, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        TemplatePool* pool = m_pools->CreatePool(c.name, c.init, c.max, m_coin);
        std::vector<SceneObject*> got;
        for (int i = 0; i < c.takes; ++i) {
            SceneObject* o =
                c.via == Via::Script ? GamePools::GetPoolObject(c.name) : m_pools->Get(c.name);
            if (o) {
                EXPECT_TRUE(o->activeSelf());
                // Nothing is returned during the loop, so a pointer already in got would mean two
                // holders of the same copy.
                EXPECT_EQ(std::count(got.begin(), got.end(), o), 0) << "handed out twice";
                got.push_back(o);
            }
        }
        EXPECT_EQ(static_cast<int>(got.size()), c.handed);
        EXPECT_EQ(pool->poolSize(), c.poolSizeAfter);
        EXPECT_EQ(
            capture.sink().count(LogLevel::Warning, "No object available & cannot grow pool: "),
            c.exhaustedWarnings);
        EXPECT_EQ(capture.sink().count(
                      LogLevel::Warning,
                      "No object available in pool. Consider setting fixedSize to false.: "),
                  c.exhaustedWarnings);
    }
}

// Runs the ways a copy can come back, or fail to, against a pool of two whose copies are both out.
// A refused copy stays active and keeps its parent, while an accepted one is deactivated and moved
// under the root.
TEST_F(PoolTest, ReturningTable) {
    enum class Ret { Same, OtherName, Twice, UnknownPool, DestroyedWhileOut };
    struct Case {
        const char* name;
        Ret how;
        bool takenBack;
        const char* logText;
        LogLevel level;
    };
    const Case cases[] = {
        {"own name", Ret::Same, true, nullptr, LogLevel::Error},
        {"another pool's name", Ret::OtherName, false, "Trying to add object to incorrect pool p ",
         LogLevel::Error},
        {"returned twice", Ret::Twice, true, "is already idle in a pool; ignored",
         LogLevel::Warning},
        {"no such pool", Ret::UnknownPool, false, "No pool available with name: zz",
         LogLevel::Warning},
        {"destroyed while out", Ret::DestroyedWhileOut, false, nullptr, LogLevel::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        // Creating p again replaces the pool of the previous case, so idle counts start afresh.
        // Taking both copies brings the count to 0, and first stays out so that it cannot be
        // mistaken for the returned one.
        TemplatePool* pool = m_pools->CreatePool("p", 2, 2, m_coin);
        m_pools->CreatePool("q", 0, 1, m_coin);
        SceneObject* first = m_pools->Get("p");
        SceneObject* obj = m_pools->Get("p");
        ASSERT_NE(obj, nullptr);
        // Detached on purpose: if the copy stayed under the root, the later parent check could not
        // tell whether returning it had moved it there.
        obj->transform().setParent(nullptr);
        obj->transform().setLocalPosition({3, 4, 5});
        switch (c.how) {
            case Ret::Same:
                m_pools->Release("p", obj);
                break;
            case Ret::OtherName:
                // Calls the pool itself with a foreign name, since Release on the manager would
                // look up q and hand the copy to that pool instead.
                pool->ReturnObjectToPool("q", obj);
                break;
            case Ret::Twice:
                GamePools::ReturnObjectToPool("p", obj);
                GamePools::ReturnObjectToPool("p", obj);
                break;
            case Ret::UnknownPool:
                m_pools->Release("zz", obj);
                break;
            case Ret::DestroyedWhileOut:
                m_scene->destroy(*obj);
                m_scene->processDestroyed();
                // The holder's pointer is gone after processDestroyed, so Release gets null and
                // must cope quietly. Assigning inside the call also clears obj, which makes the
                // checks and cleanup below skip it.
                m_pools->Release("p", obj = nullptr);
                break;
        }
        if (c.logText) {
            EXPECT_EQ(capture.sink().count(c.level, c.logText), 1u);
        } else {
            EXPECT_EQ(capture.sink().count(LogLevel::Warning, ""), 0u);
        }
        EXPECT_EQ(pool->idleCount(), c.takenBack ? 1u : 0u);
        if (obj) {
            EXPECT_EQ(obj->activeSelf(), !c.takenBack);
            EXPECT_EQ(obj->transform().localPosition().x, 3) << "the local pose stays";
            EXPECT_EQ(obj->transform().parent() == m_pools->PoolRootObject(), c.takenBack);
        }
        // Whatever was taken back comes out once, then the pool is empty.
        SceneObject* again = m_pools->Get("p");
        EXPECT_EQ(again, c.takenBack ? obj : nullptr);
        // For the double return this second take is the real check: had the copy been stacked
        // twice, it would come out again here.
        EXPECT_EQ(m_pools->Get("p"), nullptr);
        // When the copy was taken back, again and obj are the same object, so just one of them is
        // destroyed. In the destroyed case both are null and only first is left to remove.
        m_scene->destroy(*first);
        if (again)
            m_scene->destroy(*again);
        else if (obj)
            m_scene->destroy(*obj);
        m_scene->processDestroyed();
    }
}

// Idle copies form a stack: a goes back, then b, so b comes out first. With a destroyed while
// idle, the next take must pass over it and give the third copy, and the one after that finds
// nothing.
TEST_F(PoolTest, TheLastReturnedComesOutFirstAndDestroyedIdleCopiesAreSkipped) {
    m_pools->CreatePool("p", 3, 3, m_coin);
    SceneObject* a = m_pools->Get("p");
    SceneObject* b = m_pools->Get("p");
    m_pools->Release("p", a);
    m_pools->Release("p", b);
    EXPECT_EQ(m_pools->Get("p"), b);
    m_scene->destroy(*a);  // idle on the stack, destroyed behind the pool's back
    m_scene->processDestroyed();
    SceneObject* c = m_pools->Get("p");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, b);
    EXPECT_TRUE(c->alive());
    EXPECT_EQ(m_pools->Get("p"), nullptr);
}

TEST_F(PoolTest, ReplacingAPoolLeavesTheOldCopiesUnderTheRoot) {
    TemplatePool* first = m_pools->CreatePool("p", 2, 2, m_coin);
    TemplatePool* second = m_pools->CreatePool("p", 1, 1, m_coin);
    EXPECT_NE(first, second);
    EXPECT_EQ(m_pools->GetPool("p"), second);
    // Two copies of the old pool plus one of the new give 3, because replacing a pool does not
    // destroy what it had made.
    EXPECT_EQ(idleUnderRoot(), 3u);
    EXPECT_EQ(first->idleCount(), 2u) << "a held pool still works";
    // The single copy of the new pool satisfies this take and the next gets null, so the old
    // pool's two idle copies are not served under the shared name.
    EXPECT_NE(m_pools->Get("p"), nullptr);
    EXPECT_EQ(m_pools->Get("p"), nullptr);
}

TEST_F(PoolTest, UnknownNames) {
    LogCapture capture;
    EXPECT_EQ(m_pools->Get("zz"), nullptr);
    // Counted before the GamePools call below, so the one error belongs to the manager's own Get.
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "Invalid pool name specified: zz"), 1u);
    EXPECT_EQ(GamePools::GetPoolObject("zz"), nullptr);
    EXPECT_FALSE(GamePools::HasPool("zz"));
}

// Pool creation from an asset path ends with both callbacks, func before active, whether or not a
// pool was made. Callers therefore have to ask HasPool for the outcome and cannot take the
// callback as success.
TEST_F(PoolTest, CreateObjPoolThroughTheAssetService) {
    auto* assets = AppFacade::Instance().AddManager<FakeAssets>(ManagerName::Resource);
    struct Case {
        const char* name;
        std::string resPath;
        bool answerWithTemplate;
        bool queued;
        bool poolMade;
        const char* warning;
    };
    const Case cases[] = {
        {"found", "coins@Coin", true, true, true, nullptr},
        {"not found", "coins@Gone", false, true, false, "coins@Gone is not found."},
        {"address without a bundle", "Coin", false, false, false, "Coin is not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        std::vector<std::string> calls;
        const std::string poolName = std::string("pool ") + c.name;
        GamePools::CreateObjPool(
            poolName, c.resPath, 2, 4, [&](const std::string& n) { calls.push_back("func " + n); },
            [&](const std::string& n) { calls.push_back("active " + n); });
        // A refused address leaves the queue empty, and its callbacks have already run inside
        // CreateObjPool. A queued one waits for answer, which also empties the queue for the next
        // case.
        ASSERT_EQ(assets->requests.size(), c.queued ? 1u : 0u);
        if (c.queued) {
            EXPECT_TRUE(calls.empty()) << "the call returns before the load ends";
            EXPECT_EQ(assets->requests.front().first, c.resPath);
            assets->answer(c.answerWithTemplate ? &m_coin : nullptr);
        }
        EXPECT_EQ(calls, (std::vector<std::string>{"func " + poolName, "active " + poolName}));
        EXPECT_EQ(GamePools::HasPool(poolName), c.poolMade);
        if (c.warning) {
            EXPECT_EQ(capture.sink().count(LogLevel::Warning, c.warning), 1u);
        }
        if (c.poolMade) {
            EXPECT_EQ(m_pools->GetPool(poolName)->idleCount(), 2u);
        }
    }
}

// Destroys the manager after GamePools has already used it, so a pointer kept from that first
// lookup must not be used again. m_pools itself is invalid from then on and is not touched.
TEST_F(PoolTest, FrontWithoutAPoolManagerActsAsForAMissingPool) {
    AppFacade::Instance().AddManager<FakeAssets>(ManagerName::Resource);
    m_pools->CreatePool("p", 1, 1, m_coin);
    ASSERT_TRUE(GamePools::HasPool("p")) << "found through the facade while nothing is cached";
    m_scene->destroy(*m_pools);
    m_scene->processDestroyed();

    LogCapture capture;
    EXPECT_EQ(GamePools::objectPoolManager(), nullptr);
    EXPECT_FALSE(GamePools::HasPool("p"));
    EXPECT_EQ(GamePools::GetPoolObject("p"), nullptr);
    SceneObject& loose = m_scene->createObject("loose");
    GamePools::ReturnObjectToPool("p", &loose);
    // Still active means the return was ignored and the object left with its holder.
    EXPECT_TRUE(loose.activeSelf());

    int calls = 0;
    auto* assets = AppFacade::Instance().GetManager<FakeAssets>(ManagerName::Resource);
    GamePools::CreateObjPool("p", "coins@Coin", 1, 1, [&](const std::string&) { ++calls; });
    assets->answer(&m_coin);
    // The load succeeds but there is no manager to hold the pool, and the callback must still
    // arrive once so that a waiting script can go on. The single error also shows that the lookups
    // above did not log it.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "no ObjectPoolManager"), 1u);
}

TEST_F(PoolTest, CreateObjPoolWithoutAnAssetServiceStillCallsBack) {
    LogCapture capture;
    std::vector<std::string> calls;
    // The first callback is an empty function, which must be skipped and not invoked, as calling
    // an empty std::function throws. With no asset manager registered, the second one still gets
    // the pool name.
    GamePools::CreateObjPool("p", "coins@Coin", 1, 1, {},
                             [&](const std::string& n) { calls.push_back(n); });
    EXPECT_EQ(calls, std::vector<std::string>{"p"});
    EXPECT_FALSE(GamePools::HasPool("p"));
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "no asset service"), 1u);
}
