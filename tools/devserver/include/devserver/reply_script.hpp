#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/event_args.hpp"

namespace pc::devserver {

/// One scripted reply to a game-protocol request.
struct GameReply {
    /// The reply's event; none: the request's own event.
    std::optional<std::int16_t> event;
    /// A string is sent as its UTF-8 bytes, any other JSON value as its
    /// compact text; null sends an empty body.
    nlohmann::json body;
    bool compress = false;
    bool encrypt = false;
    /// Adds the request's body to the (object) body as "echo".
    bool echo = false;
    /// A message type of the schema: the body (JSON) is sent as that message.
    std::string type;
};

/// One scripted push: a frame with call id 0 that no request asked for.
struct GamePush {
    std::int16_t event = 0;
    nlohmann::json body;
    bool compress = false;
    bool encrypt = false;
    /// A message type of the schema: the body (JSON) is sent as that message.
    std::string type;
    /// Sent once per connection, after the replies to the first request of
    /// this event...
    std::optional<std::int16_t> afterRequest;
    /// ...or this long after the connection is accepted.
    std::optional<std::chrono::milliseconds> afterConnect;
};

/// One scripted reply to a template-socket message.
struct SocketReply {
    std::uint16_t id = 0;
    /// Written after the id as one length-prefixed string (the scripts read
    /// it with ReadString); null: the message is the id alone.
    nlohmann::json body;
    bool echo = false;
};

/// Outcome of reading a reply script.
struct ScriptResult {
    bool ok = false;
    /// One line naming the file and the key; empty when ok.
    std::string error;
    explicit operator bool() const { return ok; }
};

/// What the development server answers: a small JSON file.
///
///   {
///     "game": {                       request event (decimal text) -> replies
///       "1001": [{"event": 1001, "body": {...} | "text", "compress": false,
///                 "encrypt": false, "echo": true}]
///     },
///     "pushes": [{"event": 2001, "body": ..., "compress": false, "encrypt": false,
///                 "afterRequest": 1001 | "afterConnectMs": 0}],
///     "socket": {                     message id -> replies
///       "3001": [{"id": 3002, "body": ..., "echo": true}]
///     },
///     "requests": {"1001": "demo.Request"}   request bodies decoded and logged
///   }
///
/// A reply or push with "type" (a message type of the server's schema) sends
/// its JSON body as that message; "type" and "echo" exclude each other.
///
/// Every section and reply key but "afterRequest" / "afterConnectMs" (exactly
/// one per push) is optional; keys starting with "_" are comments; any other
/// key is an error, so a misspelt flag never goes unnoticed. Game events are
/// -32768..65535 (the low 16 bits travel), socket ids 0..65535.
struct ReplyScript {
    std::map<std::int16_t, std::vector<GameReply>> game;
    std::vector<GamePush> pushes;
    std::map<std::uint16_t, std::vector<SocketReply>> socket;
    /// Request event -> the message type its bodies are logged as.
    std::map<std::int16_t, std::string> requests;

    /// Any thread. Reads and checks the whole file; `out` is unchanged on failure.
    static ScriptResult load(const std::filesystem::path& file, ReplyScript& out);
    /// The same from text; `source` names it in messages.
    static ScriptResult parse(std::string_view text, std::string_view source, ReplyScript& out);

    /// Any thread. Whether any reply or push asks for encryption.
    bool needsCipher() const;
    /// Any thread. Whether any reply, push or request names a message type.
    bool needsSchema() const;
};

/// Any thread. The bytes a scripted body stands for, with the request's body
/// added as "echo" when `echo` is given (the body must then be an object).
net::Bytes bodyBytes(const nlohmann::json& body, const net::Bytes* echo);

/// Any thread. How a request body appears as "echo": its JSON value when it
/// is JSON text, else its text (invalid UTF-8 shown as U+FFFD).
nlohmann::json echoValue(std::span<const std::uint8_t> body);

}  // namespace pc::devserver
