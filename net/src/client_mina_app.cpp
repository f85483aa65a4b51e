#include "net/client_mina_app.hpp"

#include <array>

#include "net/event_queue.hpp"
#include "net/reply_cutter.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/scene/component_registry.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::net {

namespace {

constexpr std::string_view kResourceInitFinish = "onResourceInitFinish";

// A function-local static, built on first use, so it can be set from other static initialisation.
clientMinaApp::ScriptCall& scriptCallSlot() {
    static clientMinaApp::ScriptCall call;
    return call;
}

MinaClient::Options& optionsSlot() {
    static MinaClient::Options options;
    return options;
}

// The instance whose subscriptions are in place. A first scene loaded again
// brings a second component; it must not make every event arrive twice.
scene::Handle<clientMinaApp>& subscribedSlot() {
    static scene::Handle<clientMinaApp> handle;
    return handle;
}

// An installed script call replaces the default route entirely; the resources call runs only when
// none is set.
void callScript(std::string_view module, std::string_view func, std::span<const bind::Value> args) {
    if (const auto& call = scriptCallSlot()) {
        call(module, func, args);
        return;
    }
    resources::Util::CallMethod(module, func, args);
}

}  // namespace

void clientMinaApp::setScriptCall(ScriptCall call) {
    scriptCallSlot() = std::move(call);
}

// Set this before onCreate. queue() reads the slot each time, so changing the queue later would
// have onFixedStep deliver from a queue that holds no subscriptions of this component.
void clientMinaApp::setClientOptions(MinaClient::Options options) {
    optionsSlot() = options;
}

void clientMinaApp::registerComponent() {
    scene::ComponentRegistry::add<clientMinaApp>();
}

// Maps names to member functions, built once. The names must stay equal to the ones onCreate
// registers with, since the queue resolves handlers by text.
const EventMethods<clientMinaApp>& clientMinaApp::eventMethods() {
    static const EventMethods<clientMinaApp> methods = [] {
        EventMethods<clientMinaApp> m;
        m.add("onResourceInitFinish", &clientMinaApp::onResourceInitFinish)
            .add("onConnectStatus", &clientMinaApp::onConnectStatus)
            .add("onEventBackFromServer", &clientMinaApp::onEventBackFromServer);
        return m;
    }();
    return methods;
}

// Events go through the queue given in the options, or through the shared one if none is given.
EventQueue& clientMinaApp::queue() const {
    const MinaClient::Options& options = optionsSlot();
    return options.queue ? *options.queue : Event::queue();
}

// Only a root object is marked to persist; one with a parent gets a warning and carries on.
void clientMinaApp::onCreate() {
    if (!sceneObject().transform().parent())
        scene().markPersistent(sceneObject());
    else
        app::Log::warning("clientapp: {} is not a root object and will not survive scene loads",
                          objectName());
    app::Log::info("clientapp::start()");
    if (!subscribedSlot().missing()) {
        app::Log::warning(
            "clientapp: {} is a second connection component; events stay with the "
            "first",
            objectName());
        // Returning here leaves m_subscribed false, so this instance does not deliver events
        // either.
        return;
    }
    EventQueue& q = queue();
    // The only in-event of the three. onFixedStep delivers just the out direction, so this handler
    // waits for someone else to call processInEvents.
    q.registerIn(kResourceInitFinish, *this, "onResourceInitFinish");
    q.registerOut(kConnectStatusEvent, *this, "onConnectStatus");
    q.registerOut(kReplyEventName, *this, "onEventBackFromServer");
    subscribedSlot() = scene::Handle<clientMinaApp>(*this);
    m_subscribed = true;
}

// If creation fails, m_client stays empty, and onDestroy then leaves the current client alone.
void clientMinaApp::onFirstFrame() {
    app::Log::info("clientapp::start()");
    MinaClient::Created created = MinaClient::create(optionsSlot());
    if (!created) {
        app::Log::error("clientapp: {}: {}", objectName(), created.error);
        return;
    }
    m_client = std::move(created.client);
}

// Handlers run inside this call, on the thread that runs the fixed step.
void clientMinaApp::onFixedStep() {
    if (m_subscribed)
        queue().processOutEvents();
}

void clientMinaApp::onDestroy() {
    app::Log::info("clientapp::OnDestroy(): begin");
    // Only the instance that created the client ends it: a second component
    // going away must not take the first one's connection with it.
    if (m_client) {
        // The local shared_ptr keeps the client alive while destroy() runs, whatever that call
        // releases.
        if (std::shared_ptr<MinaClient> current = MinaClient::app())
            current->destroy();
        MinaClient::setApp(nullptr);
        m_client.reset();
    }
    app::Log::info("clientapp::OnDestroy(): end");
}

void clientMinaApp::onResourceInitFinish() {
    callScript("MinaClientLua", "Init", {});
}

// The script's Brocast function gets the event name as its first argument and the payload after
// it.
void clientMinaApp::onConnectStatus(bool bSuccess) {
    std::array<bind::Value, 2> args{bind::Value("onConnectStatus"), bind::Value(bSuccess)};
    callScript("Event", "Brocast", args);
}

void clientMinaApp::onEventBackFromServer(int eventid, int netCall,
                                          std::span<const std::uint8_t> result) {
    // The body is read where the queue holds it (its buffer goes back to
    // the I/O side for the next replies) and copied once, into the string
    // storage of the argument it becomes; zero bytes inside it are kept.
    // The callee sees the arguments only while it runs.
    m_replyArgs[1] = bind::Value(eventid);
    m_replyArgs[2] = bind::Value(netCall);
    m_replyArgs[3].assignString(
        std::string_view(reinterpret_cast<const char*>(result.data()), result.size()));
    callScript("Event", "Brocast", m_replyArgs);
}

}  // namespace pc::net
