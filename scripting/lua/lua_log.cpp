// print_log, print_warning and print_error.

#include "scripting/lua_log.hpp"

#include <fmt/format.h>
#include <lua.hpp>

#include <exception>
#include <string>

#include "runtime/app/log.hpp"
#include "runtime/bind/lua_state.hpp"

namespace pc::scripting {

namespace {

// Tables at depths 0 to 3 are opened and one at depth 4 becomes {...}, which also ends tables that
// contain themselves. With t.self = t, the output is {self = {self = {self = {self = {...}}}}}.
constexpr int kMaxDepth = 4;
constexpr size_t kLineCapacity = 256;

void printVariable(lua_State* L, int index, int depth, std::string& out);

void printTable(lua_State* L, int index, int depth, std::string& out) {
    if (depth >= kMaxDepth) {
        out += "{...}";
        return;
    }
    out += '{';
    // Walk a copy of the reference so the value's own slot is never disturbed.
    lua_pushvalue(L, index);
    // An absolute index is needed, since the keys and values pushed during the walk would shift a
    // relative one.
    const int table = lua_gettop(L);
    bool first = true;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        if (!first)
            out += ", ";
        first = false;
        // The key lies just below the value. Both are passed as absolute indexes because
        // printVariable pushes copies of its own.
        printVariable(L, lua_gettop(L) - 1, depth + 1, out);
        out += " = ";
        printVariable(L, lua_gettop(L), depth + 1, out);
        // Only the value is popped: lua_next needs the key to find the next pair, and removes the
        // last key itself when the walk ends.
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    out += '}';
}

void printVariable(lua_State* L, int index, int depth, std::string& out) {
    switch (lua_type(L, index)) {
        case LUA_TSTRING:
        case LUA_TNUMBER: {
            // On a copy: converting a number in place would break a table walk.
            lua_pushvalue(L, index);
            // Appending by length keeps strings with embedded zeros whole.
            size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            out.append(s, len);
            lua_pop(L, 1);
            return;
        }
        case LUA_TNIL:
        case LUA_TNONE:
            out += "nil";
            return;
        case LUA_TBOOLEAN:
            out += lua_toboolean(L, index) ? "true" : "false";
            return;
        case LUA_TTABLE:
            printTable(L, index, depth, out);
            return;
        default: {
            // Functions, threads and userdata are shown as type and address, in the form
            // function:0x1F40. A null light userdata has no address and prints as nil.
            const void* p = lua_topointer(L, index);
            if (!p) {
                out += "nil";
                return;
            }
            out += fmt::format("{}:0x{:X}", luaL_typename(L, index),
                               reinterpret_cast<std::uintptr_t>(p));
            return;
        }
    }
}

// The formatted line of every argument, in a buffer reused between lines.
std::string& formatPrint(lua_State* L) {
    // The returned reference holds only until the next line is formatted on the same thread.
    // Clearing keeps the capacity, so later lines rarely allocate.
    static thread_local std::string line;
    line.clear();
    if (line.capacity() < kLineCapacity)
        line.reserve(kLineCapacity);
    const int n = lua_gettop(L);
    for (int i = 1; i <= n; ++i) {
        if (i > 1)
            line += "    ";
        printVariable(L, i, 0, line);
    }
    return line;
}

template <app::LogLevel Level>
int printAt(lua_State* L) {
    // lua_error is called only after the catch blocks have ended, so the jump does not leave a
    // handler with its exception still alive. lua_pushstring copies the message, which therefore
    // outlasts the exception.
    bool failed = false;
    try {
        app::Log::write(Level, formatPrint(L));
    } catch (const std::exception& e) {
        lua_pushstring(L, e.what());
        failed = true;
    } catch (...) {
        lua_pushliteral(L, "log line failed");
        failed = true;
    }
    if (failed)
        return lua_error(L);
    return 0;
}

}  // namespace

// Each level is its own instantiation of printAt, so the three globals need no upvalue to tell
// them apart.
void LuaLog::OpenLibs(bind::LuaState& state) {
    lua_State* L = state.enter();
    lua_pushcfunction(L, &printAt<app::LogLevel::Info>);
    lua_setfield(L, LUA_GLOBALSINDEX, "print_log");
    lua_pushcfunction(L, &printAt<app::LogLevel::Warning>);
    lua_setfield(L, LUA_GLOBALSINDEX, "print_warning");
    lua_pushcfunction(L, &printAt<app::LogLevel::Error>);
    lua_setfield(L, LUA_GLOBALSINDEX, "print_error");
}

}  // namespace pc::scripting
