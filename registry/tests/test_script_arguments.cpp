// Scripts reach every metamethod and bound function with getmetatable() and
// can hand them anything. Each must refuse what is not its own with a Lua
// error naming the member; none may read a foreign value as its object.

#include <string>
#include <vector>

#include "registry_fixture.hpp"

namespace pc::registry::test {
namespace {

class ScriptArgumentsTest : public RegistryTest {
  protected:
    // The foreign values are stored as Lua globals. That keeps them from being collected during
    // the long walks, and lets the candidates fetch them without any captured data.
    void SetUp() override {
        registerAll();
        state->runString(
            "foreignBuffer = LuaFramework.ByteBuffer.New() "
            "foreignDelegate = Core.Action(function() end)",
            "=foreign");
        setGlobal("foreignObject", &owner->sceneObject());
    }

    // `name` serves the failure messages. `push` must leave exactly one value on the stack; it is
    // a plain function pointer, so the lambdas below cannot capture.
    struct Candidate {
        const char* name;
        void (*push)(lua_State*);
    };

    /// The values every member is given in place of its own.
    static std::vector<Candidate> candidates() {
        // The list mixes plain Lua values with three kinds of bound object, because a member could
        // wrongly accept an object merely for being one of the host's.
        return {
            {"nil", [](lua_State* L) { lua_pushnil(L); }},
            {"a number", [](lua_State* L) { lua_pushnumber(L, 5); }},
            {"a string", [](lua_State* L) { lua_pushliteral(L, "text"); }},
            {"a table", [](lua_State* L) { lua_newtable(L); }},
            {"a scene object", [](lua_State* L) { lua_getglobal(L, "foreignObject"); }},
            {"a shared object", [](lua_State* L) { lua_getglobal(L, "foreignBuffer"); }},
            {"a delegate", [](lua_State* L) { lua_getglobal(L, "foreignDelegate"); }},
        };
    }

    /// Whether the value on top is an object that `cls` may rightly take.
    static bool ownValue(lua_State* L, const bind::detail::ClassInfo& cls) {
        // toBox gives null for a value that is not a bound object. isA also accepts derived
        // classes, so an object of a subclass counts as rightful and is left out of the refusal
        // checks.
        bind::detail::ObjectBox* box = bind::detail::toBox(L, -1);
        return box && box->cls->isA(&cls);
    }

    /// The first key of the registry table `ref` (its own fields only), or "x".
    std::string firstKey(int ref) {
        lua_State* L = state->get();
        // The early return below leaves the table, a key and a value on the stack; the guard
        // removes them.
        bind::StackGuard guard(L);
        bind::detail::Context::pushRef(L, ref);
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            // The type is tested first because lua_tostring turns a number key into a string in
            // place, which would break the next lua_next. Lua gives table keys in no set order, so
            // "first" means whichever comes up.
            if (lua_type(L, -2) == LUA_TSTRING)
                return lua_tostring(L, -2);
            lua_pop(L, 1);
        }
        return "x";
    }

    /// Calls the function on top with the value, a key and a number; the
    /// error message, or "" when it did not raise.
    static std::string callRefused(lua_State* L, const Candidate& c, const std::string& key) {
        // Three arguments suit the widest metamethod, __newindex, and the others can ignore the
        // surplus. lua_pcall takes the function and its arguments off the stack in either case, so
        // the caller must push the function again for each call.
        c.push(L);
        lua_pushlstring(L, key.data(), key.size());
        lua_pushnumber(L, 1);
        if (lua_pcall(L, 3, 0, 0) == 0)
            return "";
        // The text is copied before the pop, since Lua may free the string once it has left the
        // stack.
        std::string msg = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)";
        lua_pop(L, 1);
        return msg;
    }
};

TEST_F(ScriptArgumentsTest, EveryMetamethodRefusesWhatIsNotItsOwn) {
    lua_State* L = state->get();
    int checked = 0;
    for (const bind::detail::ClassInfo& cls : state->context().classes()) {
        // The metatable of the objects and that of the class table.
        struct Meta {
            const char* what;
            std::string key;
        };
        // A key that really exists in the class is used where there is one, so a metamethod that
        // looked the key up before checking its object would find something to act on.
        const Meta metas[2] = {{"object", firstKey(cls.methods)},
                               {"class table", firstKey(cls.constants)}};
        for (const Meta& meta : metas) {
            bind::StackGuard guard(L);
            // This compares pointers, not text. It works because both sides come from the same
            // array entry.
            if (meta.what == metas[0].what) {
                bind::detail::Context::pushRef(L, cls.metatable);
            } else {
                bind::detail::Context::pushRef(L, cls.classTable);
                // The class table has a metatable of its own, which is left on top here and is the
                // table being walked.
                ASSERT_TRUE(lua_getmetatable(L, -1)) << cls.name;
            }
            const int mt = lua_gettop(L);
            lua_pushnil(L);
            while (lua_next(L, mt)) {
                // Entries such as a plain table under __index are not callable members. Only the
                // value is popped, because lua_next needs the key to go on.
                if (lua_type(L, -1) != LUA_TFUNCTION || lua_type(L, -2) != LUA_TSTRING) {
                    lua_pop(L, 1);
                    continue;
                }
                const std::string member = lua_tostring(L, -2);
                const int fn = lua_gettop(L);
                for (const Candidate& c : candidates()) {
                    c.push(L);
                    // A rightful object is skipped only for the object metatable. For the class
                    // table's metatable no candidate is ever its own, so all seven are tried.
                    const bool own = meta.what == metas[0].what && ownValue(L, cls);
                    lua_pop(L, 1);
                    if (own)
                        continue;
                    // A copy is called, as the call consumes it and the original is needed for the
                    // next candidate.
                    lua_pushvalue(L, fn);
                    const std::string msg = callRefused(L, c, meta.key);
                    EXPECT_NE(msg.find("bad argument #"), std::string::npos)
                        << cls.name << " " << meta.what << " " << member << " given " << c.name
                        << ": " << (msg.empty() ? "no error" : msg);
                    // The message must also name the member in the form 'Util.__newindex', so a
                    // script author can tell which call was wrong.
                    EXPECT_NE(msg.find("." + member + "'"), std::string::npos)
                        << cls.name << " " << member << " given " << c.name << ": " << msg;
                    ++checked;
                }
                // Drops the function and anything above it, leaving the key on top for lua_next.
                lua_settop(L, fn - 1);
            }
        }
    }
    // Without this the test would pass if the walk found nothing at all.
    EXPECT_GT(checked, 0);
    // The objects it was given are still whole.
    check({
        {"return tostring(foreignBuffer)", "ByteBuffer(write)"},
        {"return (pcall(foreignDelegate))", "true"},
        {"return foreignObject == foreignObject", "true"},
    });
}

TEST_F(ScriptArgumentsTest, TheIssuesOwnCrashesAreErrors) {
    // The cases go from a plain value to near misses: a real host object of another class, and an
    // empty table where the class table itself is needed. The message for a wrong object names the
    // class it got, such as Zipper.
    check({
        {"getmetatable(Core.Action(function() end)).__call(5)", "error: bad argument #1"},
        {"getmetatable(Core.Action(function() end)).__call(foreignObject)",
         "error: Delegate expected, got"},
        {"getmetatable(Core.Action(function() end)).__call(LuaFramework.Zipper.New('a', 'b'))",
         "error: Delegate expected, got Zipper"},
        {"getmetatable(LuaFramework.Util).__newindex(5, 'k', 1)",
         "error: bad argument #1 to 'Util.__newindex'"},
        {"getmetatable(LuaFramework.Util).__newindex({}, 'k', 1)",
         "error: the class table of Util"},
        {"getmetatable(foreignBuffer).__index(foreignObject, 'ReadByte')",
         "error: ByteBuffer expected"},
        {"getmetatable(foreignBuffer).__tostring('x')", "error: 'ByteBuffer.__tostring'"},
        {"getmetatable(foreignBuffer).__gc(foreignObject)", "error: 'ByteBuffer.__gc'"},
        // What stays allowed: the class table itself, a call through a delegate.
        {"LuaFramework.Util.scratch = 1 return LuaFramework.Util.scratch", "1"},
        {"local d = Core.Action_int(function(n) got = n end) d(7) return got", "7"},
    });
}

TEST_F(ScriptArgumentsTest, AnObjectFinalizedByAScriptIsNotHandedOutAgain) {
    setGlobal("first", &owner->sceneObject());
    // Calling __gc by hand ends the Lua object. Later use is then refused like a foreign value,
    // while a second __gc does nothing, so the collector's own call later on is harmless.
    check({
        {"getmetatable(first).__gc(first) return tostring(first)",
         "error: bad argument #1 to 'SceneObject.__tostring'"},
        {"getmetatable(first).__gc(first)", "nil"},
    });
    // Pushing the same scene object again must build a new Lua object and not return the finalized
    // one. The scene object itself is untouched, so its name can still be read.
    setGlobal("second", &owner->sceneObject());
    EXPECT_EQ(eval("return rawequal(first, second)"), "false");
    EXPECT_EQ(eval("return second.name"), owner->sceneObject().name());
}

TEST_F(ScriptArgumentsTest, EveryBoundMethodRefusesAForeignSelf) {
    lua_State* L = state->get();
    int checked = 0;
    for (const auto& [key, rec] : state->context().records) {
        // Records without a `self` class take no object, so there is nothing foreign to give them.
        if (!rec->self)
            continue;
        for (const bind::detail::Overload& form : rec->overloads) {
            for (const Candidate& c : candidates()) {
                bind::StackGuard guard(L);
                c.push(L);
                const bool own = ownValue(L, *rec->self);
                lua_pop(L, 1);
                if (own)
                    continue;
                bind::detail::pushFunction(L, *rec);
                c.push(L);
                // argc counts the object itself, so the loop starts at 1: a form with argc 3 gets
                // the candidate and two nils. Matching the count lets each overload be tried in
                // turn.
                for (int i = 1; i < form.argc; ++i)
                    lua_pushnil(L);
                std::string msg;
                if (lua_pcall(L, form.argc, 0, 0) != 0)
                    msg = lua_tostring(L, -1);
                // An empty message means the call went through, and the search then fails, so
                // acceptance and an unnamed error are both caught.
                EXPECT_NE(msg.find(rec->name), std::string::npos)
                    << rec->name << form.signature << " given " << c.name << ": "
                    << (msg.empty() ? "no error" : msg);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace pc::registry::test
