/*
 * Checks how bound classes look to scripts: argument checking, overload choice, property access,
 * statics, and object identity and lifetime. The fixture publishes a base object, a derived one
 * and a shared buffer as globals, and most tests are tables of snippets run by check(). Host-side
 * assertions follow where a script cannot see the effect. The identity and collector tests also
 * destroy or release objects while Lua still holds wrappers for them.
 */
#include "bind_fixture.hpp"

namespace pc::bind::test {
namespace {

// The objects are members of the fixture, so the globals t and c refer to live objects for the
// whole test body.
class ClassTest : public BindTest {
  protected:
    void SetUp() override {
        BindTest::SetUp();
        setGlobal("t", &thing);
        setGlobal("c", &crate);
        // The local pointer goes away when SetUp returns; from then on the global b keeps this
        // buffer alive.
        auto buffer = std::make_shared<Buffer>("xy");
        Stack<std::shared_ptr<Buffer>>::push(L(), state->context(), buffer);
        lua_setglobal(L(), "b");
    }
    Thing thing{"box"};
    Crate crate{"crate"};
};

TEST_F(ClassTest, ArgumentsAreCheckedByCountKindAndRange) {
    // Argument numbers count self as #1, so Add(1) has 2 of the 3 expected and 'x' in Add(1, 'x')
    // is #3. Fractions are cut before adding: 1.9 and -2.7 become 1 and -2, which sum to -1.
    // 2147483647 is the largest 32-bit int, so one more is refused instead of wrapping.
    check({
        {"return t:Add(1, 2)", "3"},
        {"return t:Add(1.9, -2.7)", "-1"},  // fractions truncate toward zero
        {"return t:Add(2147483647, 0)", "2147483647"},
        {"return t:Add(1)", "error: wrong number of arguments to 'Thing.Add' (expected 3, got 2)"},
        {"return t:Add(1, 2, 3)", "error: wrong number of arguments to 'Thing.Add'"},
        {"return t:Add(1, 'x')",
         "error: bad argument #3 to 'Thing.Add' (number expected, got string)"},
        {"return t:Add(2147483648, 0)",
         "error: bad argument #2 to 'Thing.Add' (number out of range)"},
        {"return t:Add(-2^40, 0)", "error: bad argument #2 to 'Thing.Add' (number out of range)"},
        {"return t:Add(0/0, 0)", "error: bad argument #2 to 'Thing.Add' (number is not finite)"},
        {"return t:Add(1, math.huge)",
         "error: bad argument #3 to 'Thing.Add' (number is not finite)"},
        {"return Sample.Thing.Add(5, 1, 2)",
         "error: bad argument #1 to 'Thing.Add' (Thing expected, got number)"},
        {"return t:Attach(nil)",
         "error: bad argument #2 to 'Thing.Attach' (Thing expected, got nil)"},
        {"return t:Attach(b)",
         "error: bad argument #2 to 'Thing.Attach' (Thing expected, got Buffer)"},
        {"return t:Attach(c) == c", "true"},  // a derived object is accepted
        {"return t:Fail()", "error: host failure here"},
        {"return pcall(t.Fail, t)", "false"},
    });
}

TEST_F(ClassTest, OverloadsArePickedByCountThenKind) {
    // Count comes first, and an explicit nil counts as an argument, so Panel('n', nil) picks the
    // two-argument form. Make has two forms of the same count, so the kinds decide and a miss
    // lists them; for Panel the error can name the one argument at fault.
    check({
        {"return Sample.Make('a', 1)", "number"},
        {"return Sample.Make('a', function() end)", "function"},
        {"return Sample.Make('a', true)",
         "error: no form of 'Sample.Make' matches the arguments (string, boolean)"},
        {"return Sample.Panel('n')", "1"},
        {"return Sample.Panel('n', function() end)", "2"},
        {"return Sample.Panel('n', nil)", "2"},
        {"return Sample.Panel('n', 5)",
         "error: bad argument #2 to 'Sample.Panel' (function or delegate expected, got number)"},
        {"return Sample.Panel()", "error: no form of 'Sample.Panel' takes 0 arguments"},
        {"return Sample.Pool(1, 2, 3, 4)", "4"},
        {"return Sample.Pool(1, 2, 3, 4, 5)", "5"},
        {"return Sample.Pool(1, 2, 3, 4, 5, 6)", "6"},
        {"return Sample.Pool(1, 2, 3)", "error: no form of 'Sample.Pool' takes 3 arguments"},
    });
}

TEST_F(ClassTest, PropertiesHonourTheirAccess) {
    // Reading an unknown member gives nil, but writing one raises an error, so a misspelt
    // assignment does not pass silently. -1e39 is refused because the largest float is about
    // 3.4e38, while an infinity is accepted as it is.
    check({
        {"t.speed = 3.25 return t.speed", "3.25"},
        {"return t.label", "plain"},
        {"t.label = 'x'", "error: property 'label' of Thing is read-only"},
        {"return t.secret", "error: property 'secret' of Thing is write-only"},
        {"t.secret = 9 return 'ok'", "ok"},
        {"t.secret = 'x'",
         "error: bad argument #2 to 'Thing.secret' (number expected, got string)"},
        {"t.unknown = 1", "error: Thing has no writable member 'unknown'"},
        {"return t.unknown", "nil"},
        {"t.pos = {x = 1, y = 2, z = 3} return t.pos.y", "2"},
        {"t.pos = {x = 1, y = 'no', z = 3}", "error: field 'y' is not a number"},
        // Beyond the float range is refused; an infinity is a float value.
        {"t.speed = 1e300", "error: bad argument #2 to 'Thing.speed' (number out of range)"},
        {"t.speed = -math.huge return t.speed", "-inf"},
        {"t.pos = {x = 1, y = 2, z = -1e39}", "error: field 'z' is out of range"},
        // Members of the base class are found through the derived one.
        {"return c:Add(2, 3) + c.weight", "12"},
        {"c.speed = 4 return c.speed", "4"},
        {"return t.weight", "nil"},
    });
    // Scripts cannot read this property, so the host checks it. It is still 9 after the later
    // assignment of 'x' failed.
    EXPECT_EQ(thing.secret, 9);
    EXPECT_FLOAT_EQ(crate.speed, 4.0f);
}

TEST_F(ClassTest, StaticsConstantsAndNestedTables) {
    // Statics are reachable through the derived class too: Crate.Twice(2) is 4 and Limit is 10,
    // together 14. The doubled backslash hands Lua the escape \0, so the buffer text is four bytes
    // with a zero as the third.
    check({
        {"return Sample.Thing.Limit", "10"},
        {"Sample.Thing.Limit = 3", "error: 'Limit' of Thing is read-only"},
        {"return Sample.Thing.Twice(4)", "8"},
        {"Sample.Thing.Counter = 5 return Sample.Thing.Counter", "5"},
        {"return Sample.Thing.Version", "3"},
        {"Sample.Thing.Version = 1", "error: 'Version' of Thing is read-only"},
        {"return Sample.Crate.Twice(2) + Sample.Crate.Limit", "14"},
        {"return Sample.Mode.Fast", "2"},
        {"Sample.Mode.Fast = 5", "error: 'Fast' of Mode is read-only"},
        {"return Sample.Inner.Deep.Answer()", "42"},
        {"local k = Sample.Buffer.Cursor.New() k.at = 4 return k.at", "4"},
        {"return Sample.Buffer.New('ab\\0c'):Size()", "4"},
        {"return Sample.Buffer.New('ab\\0c'):Data() == 'ab\\0c'", "true"},
        {"return Sample.Buffer.New(1, 2)", "error: no form of 'Buffer.New' takes 2 arguments"},
        {"return tostring(t)", "box (Thing)"},
        {"return tostring(b)", "Buffer(xy)"},
        {"return tostring(Sample.Inner):sub(1, 6)", "table:"},
    });
    EXPECT_EQ(host.staticCounter, 5);
}

TEST_F(ClassTest, ObjectsKeepIdentityAndCompareThroughOneEq) {
    Thing other{"other"};
    Thing third{"third"};
    setGlobal("o", &other);
    // The host returns the same object that t wraps, and rawequal, which skips __eq, shows that
    // both are one userdata.
    host.current = &thing;
    check({
        {"return rawequal(Sample.Current(), t)", "true"},
        {"return t == o", "false"},
        {"return bind.isMissing(t) or bind.isMissing(b)", "false"},
        {"return bind.isMissing(nil)", "true"},
    });
    // Wrapped before it is destroyed, because an object already destroyed reaches Lua as nil and p
    // would not hold a userdata.
    setGlobal("p", &third);
    other.destroyNow();
    third.destroyNow();
    // The pointer stays usable after destroyNow() because other is a local whose storage lasts
    // until the test ends.
    host.current = &other;
    // Equality and isMissing() tolerate destroyed objects and tostring() describes them, but
    // member access raises an error, even for a name that does not exist.
    check({
        {"return o == p", "true"},  // two destroyed objects are both missing
        {"return o == t", "false"},
        {"return bind.isMissing(o)", "true"},
        {"return Sample.Current() == nil", "true"},  // a destroyed object reaches Lua as nil
        {"return o:Add(1, 2)", "error: object destroyed"},
        {"return o.speed", "error: object destroyed"},
        {"return o.unknown", "error: object destroyed"},
        {"o.speed = 1", "error: object destroyed"},
        {"return t:Attach(o)",
         "error: bad argument #2 to 'Thing.Attach' (Thing expected, got destroyed object)"},
        {"return tostring(o)", "destroyed (Thing)"},
    });
    // The local objects end with this test, so the host must not keep a pointer to one of them.
    host.current = nullptr;
}

TEST_F(ClassTest, SharedObjectsAreReleasedByTheCollector) {
    auto buffer = std::make_shared<Buffer>("zz");
    Stack<std::shared_ptr<Buffer>>::push(L(), state->context(), buffer);
    Stack<std::shared_ptr<Buffer>>::push(L(), state->context(), buffer);
    // Pushing the same shared object twice yields one userdata, so scripts can compare and key by
    // it.
    EXPECT_TRUE(lua_rawequal(L(), -1, -2));
    lua_pop(L(), 2);
    // Popping the stack slots releases nothing by itself: the wrapper keeps its share until it is
    // collected.
    EXPECT_GT(buffer.use_count(), 1);
    lua_gc(L(), LUA_GCCOLLECT, 0);
    // Only the local pointer is left after a full collection, so whatever lets the second push
    // find the first userdata must not keep it alive.
    EXPECT_EQ(buffer.use_count(), 1);
}

}  // namespace
}  // namespace pc::bind::test
