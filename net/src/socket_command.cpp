/*
 * Hands the socket event carried by a framework message to the script function Network.OnSocket,
 * as two arguments: the event's id and its buffer. A message without such an event, or a moment
 * with no script host, ends in a log line and the event is dropped, not kept for later.
 */
#include "net/socket_command.hpp"

#include <fmt/format.h>

#include <array>

#include "framework/script_host.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/value.hpp"

namespace pc::net {

using app::Log;

std::string SocketEvent::toString() const {
    // An event may come without a buffer, so this test must stay ahead of the remaining() call.
    if (!buffer)
        return fmt::format("({}, null)", id);
    return fmt::format("({}, ByteBuffer of {} unread bytes)", id, buffer->remaining());
}

void SocketCommand::Execute(framework::IMessage& message) {
    const SocketEvent* event = message.Body().get<SocketEvent>();
    if (!event) {
        Log::error("SocketCommand: \"{}\" carries no socket event, dropped: {}", message.Name(),
                   message.Body().toString());
        return;
    }
    framework::IScriptHost* host = framework::IScriptHost::find();
    if (!host) {
        Log::warning("SocketCommand: no script host, socket event {} dropped", event->id);
        return;
    }
    std::array<bind::Value, 2> args{bind::Value(event->id), bind::Value::shared(event->buffer)};
    host->callScriptFunction("Network.OnSocket", args);
}

}  // namespace pc::net
