/*
 * Checks which handlers a message reaches: the command registered under its name, or else the
 * views that listen to it. The handlers write a line to the journal of the sending thread, and
 * send() returns those lines for comparison. The first tests build a Controller of their own. The
 * later ones work on the shared Controller::Instance(), so those that send use message names of
 * their own to stay clear of each other.
 */
#include "framework/controller.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "framework/base.hpp"
#include "framework/controller_command.hpp"
#include "runtime/scene/scene.hpp"

using namespace pc::framework;

namespace {

// Records what reached it, in order.
struct Journal {
    std::vector<std::string> lines;
};
// One pointer per thread, so a handler writes to the journal of the thread it runs on. It is null
// outside a JournalScope, which is why handlers test it first.
thread_local Journal* t_journal = nullptr;

class RecordingView : public IView {
  public:
    explicit RecordingView(std::string name, bool throws = false)
        : m_name(std::move(name)), m_throws(throws) {}
    void OnMessage(IMessage& message) override {
        if (t_journal)
            t_journal->lines.push_back(m_name + ":" + message.Name());
        // Thrown only after the line is written, so the journal shows that this view was reached.
        if (m_throws)
            throw std::runtime_error("view " + m_name + " failed");
    }

  private:
    std::string m_name;
    bool m_throws;
};

std::atomic<int> g_commandObjects{0};

class CountingCommand : public ControllerCommand {
  public:
    // The serial is the object's place in the order of creation, which lets a test tell a fresh
    // command from a reused one.
    CountingCommand() { m_serial = ++g_commandObjects; }
    void Execute(IMessage& message) override {
        if (t_journal)
            t_journal->lines.push_back(fmt::format("command#{}:{}", m_serial, message.Name()));
    }

  private:
    int m_serial;
};

class OtherCommand : public ControllerCommand {
  public:
    void Execute(IMessage& message) override {
        if (t_journal)
            t_journal->lines.push_back("other:" + message.Name());
    }
};

class ThrowingCommand : public ControllerCommand {
  public:
    void Execute(IMessage&) override { throw std::runtime_error("command failed"); }
};

class JournalScope {
  public:
    JournalScope() { t_journal = &m_journal; }
    // Sets null rather than the pointer that was there before, so scopes on one thread must not be
    // nested.
    ~JournalScope() { t_journal = nullptr; }
    std::vector<std::string>& lines() { return m_journal.lines; }

  private:
    Journal m_journal;
};

std::vector<std::string> send(Controller& c, const std::string& name) {
    JournalScope journal;
    Message m(name);
    c.ExecuteCommand(m);
    return journal.lines();
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(Controller, CommandsAndViewsPerMessage) {
    Controller c;
    RecordingView v1("v1"), v2("v2");
    c.RegisterViewCommand(v1, {"x", "y"});
    c.RegisterViewCommand(v2, {"x"});
    EXPECT_EQ(send(c, "x"), (Lines{"v1:x", "v2:x"})) << "views in first-registration order";
    EXPECT_EQ(send(c, "y"), (Lines{"v1:y"}));
    EXPECT_EQ(send(c, "none"), Lines{}) << "nothing handles it: nothing happens";

    c.RegisterCommand("x", CommandType::of<CountingCommand>());
    EXPECT_TRUE(c.HasCommand("x"));
    // The counter is never set back, so the expected serials are relative: with 5 objects made so
    // far, the two sends write command#6 and command#7.
    int before = g_commandObjects;
    EXPECT_EQ(send(c, "x"), (Lines{fmt::format("command#{}:x", before + 1)}))
        << "a command shadows the views of its name";
    EXPECT_EQ(send(c, "x"), (Lines{fmt::format("command#{}:x", before + 2)}))
        << "each execution makes a fresh command";

    c.RegisterCommand("x", CommandType::of<OtherCommand>());
    EXPECT_EQ(send(c, "x"), (Lines{"other:x"})) << "a second class replaces the first";

    c.RemoveCommand("x");
    c.RemoveCommand("x");
    EXPECT_FALSE(c.HasCommand("x"));
    EXPECT_EQ(send(c, "x"), (Lines{"v1:x", "v2:x"})) << "the views hear it again";
}

TEST(Controller, ViewNameLists) {
    struct Step {
        bool add;
        std::vector<std::string> names;
        Lines after;
    };
    // In the second case the view starts with a, a. Adding a, b appends only b, which gives a, a,
    // b; removing a then drops the first a and leaves a, b.
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"a new view keeps duplicates; a known view appends only new names",
         {{true, {"a", "a"}, {"a", "a"}}, {true, {"a", "b"}, {"a", "a", "b"}}}},
        {"removal takes the first occurrence of each name",
         {{true, {"a", "a"}, {"a", "a"}},
          {true, {"a", "b"}, {"a", "a", "b"}},
          {false, {"a"}, {"a", "b"}}}},
        {"a known view takes a repeated new name once",
         {{true, {"a"}, {"a"}}, {true, {"c", "c"}, {"a", "c"}}}},
        {"removing unknown names changes nothing", {{true, {"a"}, {"a"}}, {false, {"zz"}, {"a"}}}},
        {"the entry stays when its list empties, and takes new names",
         {{true, {"a"}, {"a"}}, {false, {"a"}, {}}, {true, {"b"}, {"b"}}}},
    };
    for (const Case& c : cases) {
        // New for each case, because the steps of a case build on one another but the cases must
        // not.
        Controller controller;
        RecordingView v("v");
        for (const Step& s : c.steps) {
            if (s.add) {
                controller.RegisterViewCommand(v, s.names);
            } else {
                controller.RemoveViewCommand(v, s.names);
            }
            EXPECT_EQ(controller.viewCommands(v), s.after) << c.what;
        }
    }
    // Here the view has no entry at all, unlike the case above that removes an unknown name from a
    // known view.
    Controller controller;
    RecordingView never("never");
    controller.RemoveViewCommand(never, {"a"});
    EXPECT_EQ(send(controller, "a"), Lines{})
        << "removing a view that was never registered does nothing";
}

TEST(Controller, ExceptionsReachTheSender) {
    Controller c;
    RecordingView first("first"), failing("failing", true), after("after");
    c.RegisterViewCommand(first, {"v"});
    c.RegisterViewCommand(failing, {"v"});
    c.RegisterViewCommand(after, {"v"});
    {
        JournalScope journal;
        Message m("v");
        EXPECT_THROW(c.ExecuteCommand(m), std::runtime_error);
        EXPECT_EQ(journal.lines(), (Lines{"first:v", "failing:v"}))
            << "views after the failing one are skipped";
    }
    c.RegisterCommand("c", CommandType::of<ThrowingCommand>());
    Message m("c");
    EXPECT_THROW(c.ExecuteCommand(m), std::runtime_error);
    EXPECT_TRUE(c.HasCommand("c")) << "the controller stays usable";
    c.RemoveViewCommand(failing, {"v"});
    EXPECT_EQ(send(c, "v"), (Lines{"first:v", "after:v"})) << "and its lock is free again";
}

namespace {

class ComponentView : public View {
  public:
    PC_OBJECT_TYPE(ComponentView, View)
    void OnMessage(IMessage& message) override {
        if (t_journal)
            t_journal->lines.push_back(objectName() + ":" + message.Name());
    }
};

}  // namespace

TEST(Controller, DestroyedComponentViewsAreSkipped) {
    pc::scene::Scene& scene = pc::scene::Scene::resetCurrent();
    auto* keep = scene.createObject("keep").addComponent<ComponentView>();
    auto* gone = scene.createObject("gone").addComponent<ComponentView>();
    // The component views register through the shared controller, so a local one would not see
    // them.
    IController& c = Controller::Instance();
    keep->RegisterMessage(*keep, {"ping-destroyed"});
    gone->RegisterMessage(*gone, {"ping-destroyed"});
    auto sendPing = [&] {
        JournalScope journal;
        Message m("ping-destroyed");
        c.ExecuteCommand(m);
        return journal.lines();
    };
    EXPECT_EQ(sendPing(), (Lines{"keep:ping-destroyed", "gone:ping-destroyed"}));
    // destroy() only marks the object here; it is freed in processDestroyed(). A message is sent
    // at both stages, since the view must be skipped in each.
    scene.destroy(gone->sceneObject());
    EXPECT_EQ(sendPing(), (Lines{"keep:ping-destroyed"})) << "pending destruction already counts";
    scene.processDestroyed();
    EXPECT_EQ(sendPing(), (Lines{"keep:ping-destroyed"})) << "and so does the freed view";
    keep->RemoveMessage(*keep, {});
    EXPECT_EQ(sendPing().size(), 1u) << "an empty list changes nothing";
    keep->RemoveMessage(*keep, {"ping-destroyed"});
    EXPECT_EQ(sendPing(), Lines{});
    pc::scene::Scene::resetCurrent();
}

namespace {

std::atomic<int> g_concurrentRuns{0};

class ConcurrentCommand : public ControllerCommand {
  public:
    void Execute(IMessage& message) override {
        // Only the steady messages carry an int. The flicker commands use the same class with an
        // empty body, so they don't disturb the exact total.
        if (message.Body().get<int>())
            g_concurrentRuns.fetch_add(1);
    }
};

class CountingView : public IView {
  public:
    void OnMessage(IMessage&) override { m_count.fetch_add(1); }
    std::atomic<int> m_count{0};
};

}  // namespace

TEST(Controller, ConcurrentSendsAndRegistrations) {
    // Worker threads send while others register and remove commands and
    // views: every send must see a whole registry, never a torn one.
    IController& c = Controller::Instance();
    constexpr int kRounds = 400;
    g_concurrentRuns = 0;  // the count of this run only, also when repeated
    CountingView views[4];
    c.RegisterCommand("conc-steady", CommandType::of<ConcurrentCommand>());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Every thread waits for go, so that sends and registrations overlap instead of
            // running one after the other.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                Message steady("conc-steady", 1);
                c.ExecuteCommand(steady);
                Message flicker(fmt::format("conc-flicker-{}", i % 3));
                c.ExecuteCommand(flicker);
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                std::string name = fmt::format("conc-flicker-{}", i % 3);
                c.RegisterCommand(name, CommandType::of<ConcurrentCommand>());
                // Thread 0 uses views 0 and 1, thread 1 views 2 and 3, but both use the same three
                // names. One may remove a command the other has just registered, so the result of
                // HasCommand is not checked.
                c.RegisterViewCommand(views[t * 2 + (i % 2)], {name});
                (void)c.HasCommand(name);
                c.RemoveCommand(name);
                c.RemoveViewCommand(views[t * 2 + (i % 2)], {name});
            }
        });
    }
    go = true;
    for (auto& th : threads)
        th.join();
    // The steady command is registered before the threads start and removed after they end, so 4
    // threads times 400 rounds must give exactly 1600 runs.
    EXPECT_EQ(g_concurrentRuns.load(), 4 * kRounds) << "every steady send ran its command once";
    // The views are locals and the shared controller outlives them, so it must drop its references
    // before they go.
    for (auto& v : views)
        Controller::forgetView(v);
    c.RemoveCommand("conc-steady");
}

TEST(Controller, InstanceIsOneObjectForEveryThread) {
    // Sized in advance, so each thread writes a slot of its own and nothing is moved; the slots
    // are read only after the joins.
    std::vector<IController*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &Controller::Instance(); });
    }
    for (auto& t : threads)
        t.join();
    for (IController* p : seen)
        EXPECT_EQ(p, &Controller::Instance());
}
