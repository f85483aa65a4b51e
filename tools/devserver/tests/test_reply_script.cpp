/*
 * Checks how a JSON reply script becomes a ReplyScript, how a scripted body becomes bytes, and how
 * fault names are read. The tests call the parser directly and start no server; the first one
 * loads the demo's own script file, while the others use text written in place. Parsing fills an
 * object the caller owns and reports failure through a result with an error text, so the tests
 * look at both the message and what is left in the object. Event numbers are compared in their
 * signed 16-bit form.
 */
#include <gtest/gtest.h>

#include "devserver/fault.hpp"
#include "devserver/reply_script.hpp"
#include "devserver_fixtures.hpp"

namespace pc::devserver {
namespace {

using net::Bytes;
using testing::bytes;
using testing::text;

TEST(ReplyScript, DemoScriptAnswersTheAgreedEvents) {
    ReplyScript s;
    ScriptResult r =
        ReplyScript::load(std::string(PC_SOURCE_DIR) + "/content/demo/devserver/replies.json", s);
    ASSERT_TRUE(r) << r.error;

    ASSERT_EQ(s.game.size(), 3u);
    // at() throws when the event or the reply is missing, so a gap in the script fails the test
    // here.
    const GameReply& plain = s.game.at(1001).at(0);
    EXPECT_FALSE(plain.compress || plain.encrypt);
    const GameReply& zip = s.game.at(1002).at(0);
    EXPECT_TRUE(zip.compress && zip.encrypt);
    const GameReply& byString = s.game.at(1003).at(0);
    EXPECT_TRUE(byString.encrypt);
    for (std::int16_t event : {1001, 1002, 1003}) {
        EXPECT_EQ(s.game.at(event).at(0).type, "demo.Reply") << event;
        EXPECT_EQ(s.requests.at(event), "demo.Request") << event;
        EXPECT_FALSE(s.game.at(event).at(0).event) << "answers with the request's own event";
    }
    ASSERT_EQ(s.pushes.size(), 1u);
    EXPECT_EQ(s.pushes[0].event, 2001);
    EXPECT_EQ(s.pushes[0].type, "demo.Push");
    // True here because the replies and the push name message types, which can be built only with
    // a schema loaded.
    EXPECT_TRUE(s.needsSchema());
    EXPECT_EQ(s.pushes[0].afterRequest, std::optional<std::int16_t>(1001));
    ASSERT_EQ(s.socket.at(3001).size(), 1u);
    EXPECT_EQ(s.socket.at(3001)[0].id, 3002);
    // The replies to 1002 and 1003 are encrypted. The script in CommentsAndTheHighEventRange
    // encrypts nothing and expects false.
    EXPECT_TRUE(s.needsCipher());
}

TEST(ReplyScript, MistakesNameTheKeyAndLeaveTheScriptAlone) {
    struct Case {
        const char* json;
        const char* error;
    };
    // The expected text is searched for inside the error, so a case may give just a part of it.
    // Event keys are reduced to 16 bits: 65535 and -1 are the same event and clash, while 65536 is
    // out of range. Socket keys start at 0, so -1 is refused there.
    const Case cases[] = {
        {R"({"game": {"1": [)", "test: not valid JSON"},
        {R"([1])", "test: (top level): expected an object"},
        {R"({"replies": {}})", "test: replies: unknown key"},
        {R"({"game": {"abc": []}})", "test: game.abc: a key must be a whole number"},
        {R"({"game": {"65536": []}})", "test: game.65536: a key must be a whole number"},
        {R"({"game": {"65535": [], "-1": []}})", "the same 16-bit event as another key"},
        {R"({"game": {"1": {"body": 1}}})", "test: game.1: expected a list of replies"},
        {R"({"game": {"1": [{"encrpyt": true}]}})", "test: game.1[0].encrpyt: unknown key"},
        {R"({"game": {"1": [{"compress": 1}]}})",
         "test: game.1[0].compress: expected true or false"},
        {R"({"game": {"1": [{"event": 70000}]}})",
         "test: game.1[0].event: expected a whole number from -32768 to 65535"},
        {R"({"game": {"1": [{"echo": true, "body": "text"}]}})",
         "test: game.1[0].body: \"echo\" needs a JSON object body"},
        {R"({"pushes": [{"afterConnectMs": 5}]})", "test: pushes[0].event: missing"},
        {R"({"pushes": [{"event": 1}]})", "test: pushes[0]: needs exactly one of"},
        {R"({"pushes": [{"event": 1, "afterRequest": 1, "afterConnectMs": 0}]})",
         "test: pushes[0]: needs exactly one of"},
        {R"({"pushes": [{"event": 1, "afterConnectMs": -1}]})",
         "test: pushes[0].afterConnectMs: expected a whole number from 0"},
        {R"({"socket": {"3001": [{"body": "x"}]}})", "test: socket.3001[0].id: missing"},
        {R"({"socket": {"1": [{"id": 65536}]}})", "test: socket.1[0].id: expected a whole number"},
        {R"({"socket": {"-1": []}})", "test: socket.-1: a key must be a whole number from 0"},
        {R"({"game": {"1": [{"type": 5}]}})",
         "test: game.1[0].type: expected the name of a message type"},
        {R"({"game": {"1": [{"type": "demo.Reply", "echo": true, "body": {}}]}})",
         "test: game.1[0].type: a message body cannot carry an echo"},
        {R"({"pushes": [{"event": 1, "afterConnectMs": 0, "type": ""}]})",
         "test: pushes[0].type: expected the name of a message type"},
        {R"({"requests": {"1001": 1}})",
         "test: requests.1001: expected the name of a message type"},
        {R"({"requests": {"x": "demo.Request"}})",
         "test: requests.x: a key must be a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ReplyScript s;
        // A marker put in before parsing. It must still be the only push afterwards, which shows
        // that a failed parse does not touch the caller's list.
        s.pushes.push_back(GamePush{});
        ScriptResult r = ReplyScript::parse(c.json, "test", s);
        EXPECT_FALSE(r);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(s.pushes.size(), 1u);
    }
}

TEST(ReplyScript, CommentsAndTheHighEventRange) {
    ReplyScript s;
    // Keys with a leading underscore are comments at each level tried here. Among the events this
    // matters most, since _x would otherwise be refused as not a whole number.
    ScriptResult r = ReplyScript::parse(
        R"({"_c": 1, "game": {"_x": 2, "65535": [{"_y": 3, "event": 40000}]},
            "pushes": [{"_z": 4, "event": -2, "afterConnectMs": 0}]})",
        "test", s);
    ASSERT_TRUE(r) << r.error;
    // Events travel as their low 16 bits.
    ASSERT_EQ(s.game.count(-1), 1u);
    // 40000 does not fit a signed 16-bit number and becomes 40000 - 65536 = -25536; the key 65535
    // becomes -1 in the same way.
    EXPECT_EQ(s.game.at(-1)[0].event, std::optional<std::int16_t>(-25536));
    EXPECT_EQ(s.pushes.at(0).event, -2);
    // A delay of 0 counts as given, so it meets the rule that a push has exactly one trigger.
    EXPECT_EQ(s.pushes.at(0).afterConnect, std::chrono::milliseconds(0));
    EXPECT_FALSE(s.needsCipher());
}

TEST(ReplyScript, BodiesAndEchoes) {
    using nlohmann::json;
    struct Case {
        const char* name;
        json body;
        std::optional<Bytes> request;
        std::string expected;
    };
    // The byte 0xff cannot occur in UTF-8, and JSON text has to be UTF-8, so the echo carries the
    // replacement character U+FFFD in its place. The expected literal is split before its b
    // because the hex escape would otherwise swallow that letter.
    const Bytes badUtf8{'a', 0xff, 'b'};
    // The JSON library keeps object keys sorted, so a comes out before b and echo before ok,
    // whatever order the script used.
    const std::vector<Case> cases = {
        {"a string is its bytes", "plain text", std::nullopt, "plain text"},
        {"null is empty", nullptr, std::nullopt, ""},
        {"JSON is compact", json::parse(R"({"b": [1, 2], "a": true})"), std::nullopt,
         R"({"a":true,"b":[1,2]})"},
        {"a JSON request is echoed as JSON", json::parse(R"({"ok": true})"), bytes(R"({"n": 5})"),
         R"({"echo":{"n":5},"ok":true})"},
        {"a text request is echoed as text", json::parse(R"({"ok": true})"), bytes("hi there"),
         R"({"echo":"hi there","ok":true})"},
        {"an empty request is an empty echo", json::object(), Bytes{}, R"({"echo":""})"},
        {"invalid UTF-8 is replaced", json::object(), badUtf8,
         "{\"echo\":\"a\xEF\xBF\xBD"
         "b\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a request passes a null pointer and gets no echo. An empty request is
        // still a request and is echoed as an empty string.
        const Bytes got = bodyBytes(c.body, c.request ? &*c.request : nullptr);
        EXPECT_EQ(text(got), c.expected);
    }
}

TEST(Faults, NamesRoundTripAndListsNameTheBadItem) {
    for (Fault f : allFaults()) {
        Fault back = Fault::None;
        // The return value has to be checked too, because back already holds None before the call.
        ASSERT_TRUE(parseFault(faultName(f), back)) << faultName(f);
        EXPECT_EQ(back, f);
    }
    std::vector<Fault> list;
    std::string error;
    ASSERT_TRUE(parseFaultList("reset,none,slow", list, error));
    // Order is kept, and none takes a place in the list like the other modes.
    EXPECT_EQ(list, (std::vector<Fault>{Fault::Reset, Fault::None, Fault::Slow}));
    EXPECT_FALSE(parseFaultList("reset,rest", list, error));
    EXPECT_EQ(error, "'rest' is not a fault mode");
    // Still the three items of the first call: reset was valid in the refused list but was not
    // stored.
    EXPECT_EQ(list.size(), 3u);
    EXPECT_FALSE(parseFaultList("", list, error));
}

}  // namespace
}  // namespace pc::devserver
