// The development server's message types: scripted JSON bodies become
// messages and request bodies are shown as JSON.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devserver/message_schema.hpp"

namespace pc::devserver {
namespace {

// Each case runs both ways: the JSON is encoded and compared as hex, then those same bytes are
// decoded and compared with the logged form.
TEST(MessageSchema, JsonBodiesBecomeMessagesAndBack) {
    MessageSchema schema;
    ASSERT_EQ(schema.load(PC_DEMO_SCHEMA_SET), "");
    struct Case {
        const char* type;
        const char* json;
        const char* hex;    // the wire bytes
        const char* shown;  // how a request of these bytes is logged
    };
    // The fleet number is 2^53 + 1, the first whole number a double cannot hold, so it travels
    // through JSON as a string. It also shows that a field given as fleetId is logged as fleet_id,
    // and the last case that an empty object takes no bytes.
    const Case cases[] = {
        {"demo.Request", R"({"ask":"a","edition":2,"wanted":[1,300]})",
         "0a01611002"
         "1a0301ac02",
         R"({"ask":"a","edition":2,"wanted":[1,300]})"},
        {"demo.Push", R"({"fleetId":"9007199254740993"})", "788180808080808010",
         R"({"fleet_id":"9007199254740993"})"},
        {"demo.Ship", R"({"rank":"RANK_ADMIRAL"})", "1802", R"({"rank":"RANK_ADMIRAL"})"},
        {"demo.Ship", "{}", "", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(schema.encode(c.type, nlohmann::json::parse(c.json), bytes), "");
        std::string hex;
        // Two digits with a leading zero: byte 2 must read 02, or the joined string would not line
        // up with the expected one.
        for (std::uint8_t b : bytes)
            hex += fmt::format("{:02x}", b);
        EXPECT_EQ(hex, c.hex);
        std::string shown;
        ASSERT_EQ(schema.decode(c.type, bytes, shown), "");
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(MessageSchema, MistakesAreNamed) {
    MessageSchema schema;
    // The two failures come before the good load on purpose: the same object must still take a
    // schema afterwards.
    EXPECT_NE(schema.load("/nonexistent/demo.pb").find("cannot be read"), std::string::npos);
    const std::vector<std::uint8_t> junk = {0xff, 0xff, 0xff};
    EXPECT_EQ(schema.parse(junk, "junk"), "junk: not a serialized file descriptor set");
    ASSERT_EQ(schema.load(PC_DEMO_SCHEMA_SET), "");
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(schema.encode("demo.Nope", nlohmann::json::object(), bytes),
              "no message type \"demo.Nope\" in the schema");
    // Only part of the message is compared, which leaves the wording around it free.
    EXPECT_NE(schema.encode("demo.Ship", nlohmann::json::parse(R"({"cannons":"many"})"), bytes)
                  .find("not a demo.Ship"),
              std::string::npos);
    std::string shown;
    EXPECT_EQ(schema.decode("demo.Ship", junk, shown), "3 bytes are not a demo.Ship");
}

}  // namespace
}  // namespace pc::devserver
