#pragma once

#include <memory>
#include <string>

#include "framework/controller_command.hpp"
#include "net/byte_buffer.hpp"

namespace pc::net {

/// The body of a "DispatchMessage" message: one template-socket event or
/// message, as the scripts receive it.
struct SocketEvent {
    int id = 0;
    std::shared_ptr<ByteBuffer> buffer;
    /// Any thread. The id and size only; message contents are never shown.
    std::string toString() const;
};

/// The command of "DispatchMessage": hands the message's (id, buffer) to the
/// script function Network.OnSocket through the script host. Main thread.
class SocketCommand : public framework::ControllerCommand {
  public:
    /// Main thread. A body that is not a SocketEvent, or no script host, is
    /// logged and dropped. A raising script function reaches the caller.
    void Execute(framework::IMessage& message) override;
};

}  // namespace pc::net
