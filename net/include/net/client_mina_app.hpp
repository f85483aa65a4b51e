#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "net/event_args.hpp"
#include "net/event_subscriber.hpp"
#include "net/mina_client.hpp"
#include "runtime/bind/value.hpp"
#include "runtime/scene/component.hpp"

namespace pc::net {

/// The scene component that owns the game-server client: it keeps its object
/// across scene loads, creates the client at its first frame, hands the
/// queued out-events to the scripts each fixed step and destroys the client
/// with itself. Main thread only.
class clientMinaApp : public scene::Component {
  public:
    PC_OBJECT_TYPE(clientMinaApp, scene::Component)

    /// How script functions are called: module, function, arguments.
    using ScriptCall =
        std::function<void(std::string_view, std::string_view, std::span<const bind::Value>)>;

    /// Main thread. Replaces the script caller (tests); an empty function
    /// restores the default, which calls through the registered script host
    /// and does nothing without one.
    static void setScriptCall(ScriptCall call);
    /// Main thread. Options for the client the component creates (tests);
    /// the defaults use the process-wide I/O thread, queue and cipher.
    static void setClientOptions(MinaClient::Options options);

    void onCreate() override;
    void onFirstFrame() override;
    void onFixedStep() override;
    void onDestroy() override;

    /// Delivered in-event: calls MinaClientLua.Init().
    void onResourceInitFinish();
    /// Delivered out-event: calls Event.Brocast("onConnectStatus", bSuccess).
    void onConnectStatus(bool bSuccess);
    /// Delivered out-event: calls Event.Brocast("OnNetPacket", eventid,
    /// netCall, result) with the body as a byte string.
    void onEventBackFromServer(int eventid, int netCall, std::span<const std::uint8_t> result);

    /// The methods the event queue may call by name.
    static const EventMethods<clientMinaApp>& eventMethods();

    /// Main thread. Registers the component type under "clientMinaApp".
    static void registerComponent();

  private:
    EventQueue& queue() const;

    bool m_subscribed = false;
    // The arguments of the reply call, refilled for each reply: its body's
    // string keeps its storage, so a reply allocates nothing here.
    std::array<bind::Value, 4> m_replyArgs{bind::Value("OnNetPacket")};
    std::shared_ptr<MinaClient> m_client;  // the client this instance created
};

}  // namespace pc::net
