/*
 * Checks the host's Lua support scripts from the outside: each test runs script code on a host
 * that has completed its update phase, then reads results back as bound values. Value types, frame
 * events, coroutine waits and the helper and codec modules are covered. Time advances only through
 * `frames`, at a fixed 0.02 seconds each, so waits and sums can be checked exactly.
 */
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "runtime/bind/module_builder.hpp"

namespace pc::scripting::test {
namespace {

class SupportScripts : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        runUpdatePhase();
    }
    bind::Value global(const char* name) { return m_host->lua()->globals().get(name); }
};

TEST_F(SupportScripts, ValueTypesHaveOperatorsOnBothSides) {
    // The vector is made in C++ and added in Lua, so it crosses the boundary both ways. The
    // magnitude is that of the original, not the doubled one: the root of 1 + 4 + 9, about 3.7417.
    const bind::Value v(scene::Vector3{1, 2, 3});
    m_host->DoString("function twice(v) return v + v, v:Magnitude() end");
    std::optional<bind::ValueList> r = m_host->CallFunction("twice", std::span(&v, 1));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].kind(), bind::ValueKind::Vector3);
    EXPECT_FLOAT_EQ((*r)[0].asVector3().z, 6);
    EXPECT_NEAR((*r)[1].asNumber(), 3.7416573, 1e-6);
    // A quarter turn about y takes forward to (1, 0, 0). Adding 0.5 before `floor` rounds x, so a
    // tiny rotation error cannot turn 1 into 0.
    std::optional<bind::ValueList> q = m_host->DoString(R"(
        local q = Quaternion.Euler(0, 90, 0)
        local v = q * Vector3.forward()
        return Color(1, 0, 0) * 0.5, math.floor(v.x + 0.5), Vector2(1, 1) == Vector2.one()
    )");
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)[0].kind(), bind::ValueKind::Color);
    EXPECT_FLOAT_EQ((*q)[0].asColor().r, 0.5f);
    EXPECT_EQ((*q)[1].asNumber(), 1.0);
    EXPECT_TRUE((*q)[2].asBool());
}

// The failing listener must neither stop the others nor be dropped: three frames give three
// updates and three error lines. The fixed steps sum to 3 × 0.02 = 0.06.
TEST_F(SupportScripts, FrameEventsAreRaisedEveryFrame) {
    m_host->DoString(R"(
        updates, lates, fixed = 0, 0, 0
        UpdateEvent:Add(function() updates = updates + 1 end)
        LateUpdateEvent:Add(function() lates = lates + 1 end)
        FixedUpdateEvent:Add(function(dt) fixed = fixed + dt end)
        UpdateEvent:Add(function() error("one bad listener") end)
    )");
    app::LogCapture capture;
    frames(3);
    EXPECT_EQ(global("updates").asNumber(), 3.0);
    EXPECT_EQ(global("lates").asNumber(), 3.0);
    EXPECT_NEAR(global("fixed").asNumber(), 0.06, 1e-9);
    EXPECT_EQ(capture.sink().count(app::LogLevel::Error, "one bad listener"), 3u);
}

TEST_F(SupportScripts, RoutinesWaitOnHostTime) {
    auto op = std::make_shared<loop::AsyncOperation>();
    // The class is registered before the shared operation is handed to the script as a global.
    m_host->lua()->globalModule().beginClass<loop::AsyncOperation>("AsyncOperation");
    m_host->lua()->globals().set("op", bind::Value::shared(op));
    m_host->DoString(R"(
        log = {}
        Routines.Start(function()
            log[#log + 1] = "start"
            Routines.Frames(2)
            log[#log + 1] = "frames"
            Routines.Seconds(0.1)
            log[#log + 1] = "seconds"
            Routines.FixedStep()
            Routines.EndOfFrame()
            log[#log + 1] = "end of frame"
            Routines.Operation(op)
            log[#log + 1] = "operation"
            error("routine broke")
        end)
    )");
    auto log = [this] {
        std::optional<bind::ValueList> r = m_host->DoString("return table.concat(log, ',')");
        return std::string((*r)[0].asString());
    };
    // `Start` runs the body at once up to its first wait, so "start" is there before any frame.
    EXPECT_EQ(log(), "start");
    frames(1);
    EXPECT_EQ(log(), "start");
    frames(1);
    EXPECT_EQ(log(), "start,frames");
    // 0.1 seconds takes about five frames of 0.02; ten leave room for the fixed step and the end
    // of frame after it. The routine then stays parked on `op`.
    frames(10);
    EXPECT_EQ(log(), "start,frames,seconds,end of frame");
    app::LogCapture capture;
    // Completed from outside the script, which is what lets the routine go on. The error it then
    // raises must be logged once and not thrown out of `frames`.
    op->complete();
    frames(2);
    EXPECT_EQ(log(), "start,frames,seconds,end of frame,operation");
    EXPECT_EQ(capture.sink().count(app::LogLevel::Error, "routine broke"), 1u);
    EXPECT_THROW(m_host->DoString("Routines.Frames(1)"), bind::LuaError) << "outside a coroutine";
}

// Counts beyond the 32-bit range and NaN are refused with different messages, while negative ones,
// even minus infinity, and fractions are accepted.
TEST_F(SupportScripts, AFrameCountTheHostCannotHoldIsRefused) {
    m_host->DoString(R"(
        waits = {}
        for _, n in ipairs({2^31, 2^63, -math.huge, 0/0, -5, 2.9}) do
            Routines.Start(function()
                local ok, err = pcall(HostWaits.frames, n)
                waits[#waits + 1] = tostring(n) .. " " .. tostring(ok) .. " " .. tostring(err)
            end)
        end
        return nil
    )");
    // No frame has run since the loop, so accepted counts too must have returned from
    // `HostWaits.frames` at once.
    std::optional<bind::ValueList> r = m_host->DoString("return table.concat(waits, '|')");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string((*r)[0].asString()),
              "2147483648 false HostWaits.frames: number out of range|"
              "9.2233720368548e+18 false HostWaits.frames: number out of range|"
              "-inf true nil|nan false HostWaits.frames: number is not finite|-5 true nil|"
              "2.9 true nil");
}

TEST_F(SupportScripts, HelpersAndNativeModules) {
    // The stub wraps both `require` and the call, so `pcall` catches a failure in either.
    // Malformed JSON has to come back as nil and a reason instead of raising. Lua cuts a call in
    // the middle of a list to its first value, so the bare `pcall` adds only its flag and the
    // total is nine.
    std::optional<bind::ValueList> r = m_host->DoString(R"(
        protobuf_c_stub = function() return require("sproto.core").encode() end
        local Animal = class("Animal")
        function Animal:ctor(n) self.n = n end
        local Dog = class("Dog", Animal)
        local d = Dog.New(3)
        local decoded = JsonUtil.Decode('{"a": [1, 2]}')
        local bad, why = JsonUtil.Decode('{')
        return IsMissing(nil), IsKindOf(d, Animal), d.n, decoded.a[2], bad == nil and why ~= nil,
            type(require("socket.core")), pcall(pb.encode), select(2, pcall(pb.encode)),
            select(2, pcall(protobuf_c_stub))
    )");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 9u);
    EXPECT_TRUE((*r)[0].asBool());
    EXPECT_TRUE((*r)[1].asBool());
    EXPECT_EQ((*r)[2].asNumber(), 3.0);
    EXPECT_EQ((*r)[3].asNumber(), 2.0);
    EXPECT_TRUE((*r)[4].asBool());
    EXPECT_EQ((*r)[5].asString(), "table");
    EXPECT_FALSE((*r)[6].asBool());
    // pb is the real module; the other codec modules stay stand-ins.
    EXPECT_EQ((*r)[7].asString(), "pb.encode: expected a type name, got nil");
    EXPECT_NE((*r)[8].asString().find("sproto.core: not available in this build"),
              std::string::npos);
}

}  // namespace
}  // namespace pc::scripting::test
