/*
 * Checks how a message renders as text and how its body keeps a typed value. A table compares
 * ToString output for different bodies and types, and a second test follows one body through
 * reading, copying and replacing.
 */
#include "framework/message.hpp"

#include <gtest/gtest.h>

#include "framework/noti_const.hpp"

using namespace pc::framework;

namespace {

// A user type whose toString supplies the body text, so Point{1, -2} has to appear as (1, -2). A
// missing body reads null, while an empty string leaves nothing after the colon.
struct Point {
    int x, y;
    std::string toString() const { return fmt::format("({}, {})", x, y); }
};

}  // namespace

TEST(Message, TextForm) {
    struct Case {
        Message message;
        const char* text;
    } cases[] = {
        {Message("A"), "Notification Name: A\nBody:null\nType:null"},
        {Message("A", 42), "Notification Name: A\nBody:42\nType:null"},
        {Message("A", "hi", "t"), "Notification Name: A\nBody:hi\nType:t"},
        {Message("A", MessageBody(), "t"), "Notification Name: A\nBody:null\nType:t"},
        {Message("A", std::string()), "Notification Name: A\nBody:\nType:null"},
        {Message("A", Point{1, -2}), "Notification Name: A\nBody:(1, -2)\nType:null"},
        {Message("", nullptr), "Notification Name: \nBody:null\nType:null"},
        {Message("D", NotiData("UpdateDownload", 7)),
         "Notification Name: D\nBody:NotiData(UpdateDownload)\nType:null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message.ToString(), c.text);
}

TEST(Message, BodyKeepsItsValueAndType) {
    Message m("m", Point{3, 4});
    ASSERT_NE(m.Body().get<Point>(), nullptr);
    EXPECT_EQ(m.Body().get<Point>()->y, 4);
    EXPECT_EQ(m.Body().get<int>(), nullptr) << "another type reads as nothing";

    // Taken before SetBody replaces the original, so reading x as 3 afterwards shows that the copy
    // does not follow the message.
    MessageBody copy = m.Body();
    m.SetBody(std::string("replaced"));
    m.SetType("sub");
    EXPECT_EQ(copy.get<Point>()->x, 3) << "a copy outlives a replaced body";
    EXPECT_EQ(*m.Body().get<std::string>(), "replaced");
    EXPECT_EQ(m.Type(), "sub");
    EXPECT_EQ(m.Name(), "m");

    NotiData data("UpdateProgress", 0.5);
    EXPECT_EQ(data.evName, "UpdateProgress");
    EXPECT_EQ(*data.evParam.get<double>(), 0.5);
}
