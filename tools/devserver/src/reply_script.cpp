#include "devserver/reply_script.hpp"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace pc::devserver {

using nlohmann::json;

namespace {

// A check failed; carries the message up to the one place that fills the result.
struct ScriptError {
    std::string message;
};

// Builds lines such as "replies.json: game.1001[0].echo: expected true or false". It throws, so it
// and the helpers that use it may run only beneath the try block in parse.
[[noreturn]] void fail(std::string_view source, const std::string& key, const std::string& why) {
    throw ScriptError{fmt::format("{}: {}: {}", source, key, why)};
}

bool isComment(const std::string& key) {
    return !key.empty() && key.front() == '_';
}

// Every key of `object` must be one of `known` or a comment.
void checkKeys(std::string_view source, const std::string& where, const json& object,
               std::initializer_list<std::string_view> known) {
    for (const auto& [key, value] : object.items()) {
        if (isComment(key))
            continue;
        bool found = false;
        for (std::string_view k : known)
            found = found || k == key;
        // `where` is empty for the top level, so the key is then reported without a leading dot.
        if (!found)
            fail(source, where.empty() ? key : where + "." + key, "unknown key");
    }
}

// A missing flag counts as false, but a present one must be a real boolean: 0, 1, "true" and null
// are refused.
bool readFlag(std::string_view source, const std::string& where, const json& object,
              const char* name) {
    auto it = object.find(name);
    if (it == object.end())
        return false;
    if (!it->is_boolean())
        fail(source, where + "." + name, "expected true or false");
    return it->get<bool>();
}

// `highest` must not be negative, since it is cast to unsigned for the first comparison. Without
// that comparison 18446744073709551615 would convert to -1 and pass as an event. A number written
// as 1.0 is a float to the JSON library and is refused too.
std::int64_t readInteger(std::string_view source, const std::string& key, const json& value,
                         std::int64_t lowest, std::int64_t highest) {
    // An unsigned value above the range is checked first: it may not fit an int64.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<std::uint64_t>() > static_cast<std::uint64_t>(highest)) ||
        value.get<std::int64_t>() < lowest || value.get<std::int64_t>() > highest)
        fail(source, key, fmt::format("expected a whole number from {} to {}", lowest, highest));
    return value.get<std::int64_t>();
}

// A key of "game" or "socket": decimal text within the range.
std::int64_t readIdKey(std::string_view source, const std::string& where, const std::string& key,
                       std::int64_t lowest, std::int64_t highest) {
    std::int64_t n = 0;
    const char* end = key.data() + key.size();
    // from_chars takes no leading space or plus sign and stops at the first character that is not
    // a digit, so "12x" leaves p short of the end. A number too large for 64 bits is reported
    // through ec.
    auto [p, ec] = std::from_chars(key.data(), end, n);
    if (key.empty() || ec != std::errc() || p != end || n < lowest || n > highest)
        fail(source, where + "." + key,
             fmt::format("a key must be a whole number from {} to {}", lowest, highest));
    return n;
}

// Game events travel as their low 16 bits, so 65535 and -1 are one event.
std::int16_t event16(std::int64_t n) {
    // For example 40000 becomes -25536, and 65535 becomes -1; values from -32768 to 32767 stay as
    // they are.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(n & 0xFFFF));
}

// Rejecting a missing, null or text body here means bodyBytes can add "echo" to a scripted reply
// that asks for it. Without the flag the body may be any JSON value.
void checkBody(std::string_view source, const std::string& where, const json& object, bool echo) {
    auto it = object.find("body");
    if (echo && (it == object.end() || !it->is_object()))
        fail(source, where + ".body", "\"echo\" needs a JSON object body to add the echo to");
}

// The optional "type" of a reply or push: a message type name.
std::string readType(std::string_view source, const std::string& where, const json& object,
                     bool echo) {
    auto it = object.find("type");
    if (it == object.end())
        return {};
    if (!it->is_string() || it->get<std::string>().empty())
        fail(source, where + ".type", "expected the name of a message type");
    if (echo)
        fail(source, where + ".type", "a message body cannot carry an echo");
    return it->get<std::string>();
}

const json& listAt(std::string_view source, const std::string& key, const json& value) {
    if (!value.is_array())
        fail(source, key, "expected a list of replies");
    return value;
}

void readGame(std::string_view source, const json& section, ReplyScript& out) {
    if (!section.is_object())
        fail(source, "game", "expected an object of request events");
    for (const auto& [key, value] : section.items()) {
        if (isComment(key))
            continue;
        const std::int16_t event = event16(readIdKey(source, "game", key, -32768, 65535));
        const std::string where = "game." + key;
        if (out.game.count(event))
            fail(source, where, "the same 16-bit event as another key");
        std::vector<GameReply>& replies = out.game[event];
        const json& list = listAt(source, where, value);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = fmt::format("{}[{}]", where, i);
            const json& r = list[i];
            if (!r.is_object())
                fail(source, at, "expected an object");
            checkKeys(source, at, r, {"event", "body", "compress", "encrypt", "echo", "type"});
            GameReply reply;
            if (auto it = r.find("event"); it != r.end())
                reply.event = event16(readInteger(source, at + ".event", *it, -32768, 65535));
            reply.compress = readFlag(source, at, r, "compress");
            reply.encrypt = readFlag(source, at, r, "encrypt");
            reply.echo = readFlag(source, at, r, "echo");
            checkBody(source, at, r, reply.echo);
            reply.type = readType(source, at, r, reply.echo);
            if (auto it = r.find("body"); it != r.end())
                reply.body = *it;
            replies.push_back(std::move(reply));
        }
    }
}

void readRequests(std::string_view source, const json& section, ReplyScript& out) {
    if (!section.is_object())
        fail(source, "requests", "expected an object of request events");
    for (const auto& [key, value] : section.items()) {
        if (isComment(key))
            continue;
        const std::int16_t event = event16(readIdKey(source, "requests", key, -32768, 65535));
        if (!value.is_string() || value.get<std::string>().empty())
            fail(source, "requests." + key, "expected the name of a message type");
        out.requests[event] = value.get<std::string>();
    }
}

void readPushes(std::string_view source, const json& section, ReplyScript& out) {
    if (!section.is_array())
        fail(source, "pushes", "expected a list of pushes");
    for (std::size_t i = 0; i < section.size(); ++i) {
        const std::string at = fmt::format("pushes[{}]", i);
        const json& p = section[i];
        if (!p.is_object())
            fail(source, at, "expected an object");
        checkKeys(
            source, at, p,
            {"event", "body", "compress", "encrypt", "afterRequest", "afterConnectMs", "type"});
        GamePush push;
        auto ev = p.find("event");
        if (ev == p.end())
            fail(source, at + ".event", "missing");
        push.event = event16(readInteger(source, at + ".event", *ev, -32768, 65535));
        push.compress = readFlag(source, at, p, "compress");
        push.encrypt = readFlag(source, at, p, "encrypt");
        push.type = readType(source, at, p, false);
        if (auto it = p.find("body"); it != p.end())
            push.body = *it;
        auto req = p.find("afterRequest");
        auto ms = p.find("afterConnectMs");
        if ((req == p.end()) == (ms == p.end()))
            fail(source, at, "needs exactly one of \"afterRequest\" and \"afterConnectMs\"");
        if (req != p.end())
            push.afterRequest =
                event16(readInteger(source, at + ".afterRequest", *req, -32768, 65535));
        else
            push.afterConnect = std::chrono::milliseconds(
                readInteger(source, at + ".afterConnectMs", *ms, 0, 24 * 3600 * 1000));
        out.pushes.push_back(std::move(push));
    }
}

void readSocket(std::string_view source, const json& section, ReplyScript& out) {
    if (!section.is_object())
        fail(source, "socket", "expected an object of message ids");
    for (const auto& [key, value] : section.items()) {
        if (isComment(key))
            continue;
        const auto id = static_cast<std::uint16_t>(readIdKey(source, "socket", key, 0, 65535));
        const std::string where = "socket." + key;
        std::vector<SocketReply>& replies = out.socket[id];
        const json& list = listAt(source, where, value);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = fmt::format("{}[{}]", where, i);
            const json& r = list[i];
            if (!r.is_object())
                fail(source, at, "expected an object");
            checkKeys(source, at, r, {"id", "body", "echo"});
            // The reply id has no default: it does not fall back to the id of the message being
            // answered.
            auto idIt = r.find("id");
            if (idIt == r.end())
                fail(source, at + ".id", "missing");
            SocketReply reply;
            reply.id = static_cast<std::uint16_t>(readInteger(source, at + ".id", *idIt, 0, 65535));
            reply.echo = readFlag(source, at, r, "echo");
            checkBody(source, at, r, reply.echo);
            if (auto it = r.find("body"); it != r.end())
                reply.body = *it;
            replies.push_back(std::move(reply));
        }
    }
}

// Compact output with non-ASCII characters left unescaped. The replace handler turns invalid UTF-8
// into U+FFFD; the default handler would throw, and echoed request bytes can be anything.
std::string dumpText(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

ScriptResult ReplyScript::parse(std::string_view text, std::string_view source, ReplyScript& out) {
    json root;
    try {
        root = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        return {false, fmt::format("{}: not valid JSON: {}", source, e.what())};
    }
    try {
        if (!root.is_object())
            fail(source, "(top level)", "expected an object");
        checkKeys(source, "", root, {"game", "pushes", "socket", "requests"});
        ReplyScript script;
        if (auto it = root.find("game"); it != root.end())
            readGame(source, *it, script);
        if (auto it = root.find("pushes"); it != root.end())
            readPushes(source, *it, script);
        if (auto it = root.find("socket"); it != root.end())
            readSocket(source, *it, script);
        if (auto it = root.find("requests"); it != root.end())
            readRequests(source, *it, script);
        out = std::move(script);
        return {true, {}};
    } catch (const ScriptError& e) {
        return {false, e.message};
    }
}

ScriptResult ReplyScript::load(const std::filesystem::path& file, ReplyScript& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {false, fmt::format("{}: cannot be read", file.string())};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return {false, fmt::format("{}: reading failed", file.string())};
    // An empty file gets this far and is then reported as invalid JSON, because empty text is not
    // a JSON value.
    return parse(text.str(), file.string(), out);
}

// Looks at game replies and pushes only, as socket replies have no encrypt flag.
bool ReplyScript::needsCipher() const {
    for (const auto& [event, replies] : game)
        for (const GameReply& r : replies)
            if (r.encrypt)
                return true;
    for (const GamePush& p : pushes)
        if (p.encrypt)
            return true;
    return false;
}

bool ReplyScript::needsSchema() const {
    if (!requests.empty())
        return true;
    for (const auto& [event, replies] : game)
        for (const GameReply& r : replies)
            if (!r.type.empty())
                return true;
    for (const GamePush& p : pushes)
        if (!p.type.empty())
            return true;
    return false;
}

json echoValue(std::span<const std::uint8_t> body) {
    // The last argument turns exceptions off, so text that is not JSON yields a discarded value. A
    // body of 42 becomes the number 42, while hello, or an empty body, becomes a string.
    json parsed = json::parse(body.begin(), body.end(), nullptr, false);
    if (!parsed.is_discarded())
        return parsed;
    // The bytes are kept unchanged here, even if they are not valid UTF-8; dumpText substitutes
    // the bad ones when the reply is written.
    return std::string(body.begin(), body.end());
}

net::Bytes bodyBytes(const json& body, const net::Bytes* echo) {
    std::string text;
    // An echo request for a body that is not an object falls through to the plain cases and is
    // ignored.
    if (echo && body.is_object()) {
        // Works on a copy, so the script stays the same for the next request. An "echo" key
        // already in the body is overwritten: {"ok":true} with a request body of 5 gives
        // {"echo":5,"ok":true}.
        json with = body;
        with["echo"] = echoValue(*echo);
        text = dumpText(with);
    } else if (body.is_null()) {
        return {};
    } else if (body.is_string()) {
        // Text goes out without JSON quotes or escapes, so "hi" is two bytes, not four.
        text = body.get<std::string>();
    } else {
        text = dumpText(body);
    }
    return net::Bytes(text.begin(), text.end());
}

}  // namespace pc::devserver
