// HostWaits: a script coroutine asks the host to resume it later (after some
// frames, seconds, the next fixed step, the end of the frame or when an
// asynchronous operation is done). The wait runs as a routine of the Lua
// manager's component; the coroutine is resumed from there in protected mode.

#include <lua.hpp>

#include <memory>
#include <string>

#include "lua_bindings.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/lua_state.hpp"
#include "runtime/bind/numbers.hpp"
#include "runtime/loop/frame_loop.hpp"

namespace pc::scripting {

namespace {

// Picks which awaitable waitAndResume suspends on; the script functions further down each use one
// kind.
enum class WaitKind { Frames, Seconds, RealSeconds, FixedStep, EndOfFrame, Operation };

struct WaitRequest {
    // Frames for Frames, seconds for Seconds and RealSeconds; the remaining kinds ignore it.
    WaitKind kind = WaitKind::Frames;
    double amount = 0;
    // Set for Operation alone. The routine's copy shares ownership, so it doesn't rely on the
    // script keeping its own reference during the wait.
    std::shared_ptr<loop::AsyncOperation> operation;
};

// Called by waitAndResume once the wait is over. The thread pointer stays usable after the pop
// because `co` still references the coroutine. A coroutine that is running, finished or failed by
// then has a status other than LUA_YIELD and is left alone with a warning.
void resumeCoroutine(const bind::LuaRef& co, HostWaitContext& ctx) {
    lua_State* L = co.state();
    if (!L)
        return;  // the state closed while the coroutine waited
    co.push(L);
    lua_State* thread = lua_tothread(L, -1);
    lua_pop(L, 1);
    if (!thread || lua_status(thread) != LUA_YIELD) {
        app::Log::warning("HostWaits: the waiting coroutine is no longer suspended");
        return;
    }
    // The count must cover exactly the time inside lua_resume. Script errors come back as a status
    // instead of unwinding through here, so the decrement is still reached.
    ++ctx.resumeDepth;
    const int status = lua_resume(thread, 0);
    --ctx.resumeDepth;
    if (status == 0 || status == LUA_YIELD) {
        // A finished coroutine's return values are dropped; one that yielded again keeps its stack
        // untouched, as it may already have asked for its next wait.
        if (status == 0)
            lua_settop(thread, 0);
        return;
    }
    // lua_tostring gives null for an error object such as a table, hence the fallback text. The
    // failed thread's stack is not unwound, so the traceback can still walk it; the result is
    // pushed on L and popped after logging.
    const char* msg = lua_tostring(thread, -1);
    luaL_traceback(L, thread, msg ? msg : "(error object is not a string)", 0);
    app::Log::error("script coroutine failed: {}", lua_tostring(L, -1));
    lua_pop(L, 1);
}

// Parameters are taken by value because they live in the routine's frame across suspensions;
// references to startWait's locals would dangle.
loop::Routine waitAndResume(bind::LuaRef co, WaitRequest request,
                            std::shared_ptr<HostWaitContext> ctx) {
    switch (request.kind) {
        case WaitKind::Frames:
            // An amount of 3 suspends three times, so the script continues on the third frame
            // after the call.
            for (int i = 0; i < static_cast<int>(request.amount); ++i)
                co_await loop::NextFrame{};
            break;
        case WaitKind::Seconds:
            co_await loop::WaitSeconds{request.amount};
            break;
        case WaitKind::RealSeconds:
            co_await loop::WaitRealSeconds{request.amount};
            break;
        case WaitKind::FixedStep:
            co_await loop::NextFixedStep{};
            break;
        case WaitKind::EndOfFrame:
            co_await loop::EndOfFrame{};
            break;
        case WaitKind::Operation:
            co_await request.operation;
            break;
    }
    resumeCoroutine(co, *ctx);
}

// Starts the wait for the running coroutine; an empty string when it started,
// otherwise why not.
std::string startWait(lua_State* L, WaitRequest request) {
    auto* holder =
        static_cast<std::shared_ptr<HostWaitContext>*>(lua_touserdata(L, lua_upvalueindex(1)));
    // lua_pushthread returns 1 for the main thread, which cannot yield. It pushes the thread in
    // either case, so both paths pop it.
    if (lua_pushthread(L) == 1) {
        lua_pop(L, 1);
        return "a host wait must be called from inside a coroutine";
    }
    bind::LuaRef co(L, -1);
    lua_pop(L, 1);
    scene::Component* owner = (*holder)->owner.get();
    if (!owner)
        return "the Lua manager is gone";
    loop::RoutineRef ref =
        loop::startRoutine(*owner, waitAndResume(std::move(co), request, *holder));
    // A routine already done when startRoutine returns counts as not started, and the script gets
    // an error.
    if (ref.done())
        return "the host wait could not start (no running frame loop or inactive manager)";
    return {};
}

// Success returns no values and does not yield: the script must yield by itself after the call, or
// resumeCoroutine will find it not suspended.
int finish(lua_State* L, std::string error) {
    if (error.empty())
        return 0;
    lua_pushstring(L, error.c_str());
    // lua_error does not return, so the heap buffer is released first; Lua already holds its own
    // copy of the text.
    error = std::string();
    return lua_error(L);
}

int frames(lua_State* L) {
    const lua_Number n = luaL_optnumber(L, 1, 1);
    // At least one frame; the count is whole frames, checked before the cast.
    const bind::IntegerFault fault = bind::integerFault<int>(n, false);
    // Faults below 1 are ignored because the count is raised to one frame anyway: 0 and -3 both
    // wait one frame.
    if (fault != bind::IntegerFault::None && !(n < 1))
        return finish(L, "HostWaits.frames: " + std::string(bind::describe(fault)));
    WaitRequest r{WaitKind::Frames, n < 1 ? 1.0 : static_cast<double>(bind::toInteger<int>(n)), {}};
    return finish(L, startWait(L, std::move(r)));
}
int seconds(lua_State* L) {
    const lua_Number s = luaL_checknumber(L, 1);
    return finish(L, startWait(L, WaitRequest{WaitKind::Seconds, s, {}}));
}
int realSeconds(lua_State* L) {
    const lua_Number s = luaL_checknumber(L, 1);
    return finish(L, startWait(L, WaitRequest{WaitKind::RealSeconds, s, {}}));
}
int fixedStep(lua_State* L) {
    return finish(L, startWait(L, WaitRequest{WaitKind::FixedStep, 0, {}}));
}
int endOfFrame(lua_State* L) {
    return finish(L, startWait(L, WaitRequest{WaitKind::EndOfFrame, 0, {}}));
}
int operation(lua_State* L) {
    std::string error;
    {
        // The type tag is compared before the untyped pointer is cast. The inner scope ends the
        // request's lifetime before finish may raise.
        bind::detail::ObjectBox* box = bind::detail::toBox(L, 1);
        if (!box || box->cls->tag != bind::detail::typeTag<loop::AsyncOperation>()) {
            error = "HostWaits.operation: bad argument #1 (expected an asynchronous operation)";
        } else {
            // Aliasing constructor: shares the box's ownership while pointing at the operation
            // itself.
            WaitRequest r{WaitKind::Operation, 0,
                          std::shared_ptr<loop::AsyncOperation>(
                              box->shared, static_cast<loop::AsyncOperation*>(box->ptr))};
            error = startWait(L, std::move(r));
        }
    }
    return finish(L, std::move(error));
}

// Only the destructor runs here; the memory block belongs to Lua, which frees it.
int collectHolder(lua_State* L) {
    auto* holder = static_cast<std::shared_ptr<HostWaitContext>*>(lua_touserdata(L, 1));
    holder->~shared_ptr();
    return 0;
}

}  // namespace

void openHostWaits(bind::LuaState& state, const std::shared_ptr<HostWaitContext>& context) {
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    lua_newtable(L);
    const int table = lua_gettop(L);
    // The context travels as a full userdata so the state keeps it alive.
    void* mem = lua_newuserdata(L, sizeof(std::shared_ptr<HostWaitContext>));
    // Constructed before the metatable with __gc is attached, so the collector can never destroy
    // raw memory as a shared_ptr.
    new (mem) std::shared_ptr<HostWaitContext>(context);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &collectHolder);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    const int holder = lua_gettop(L);
    const std::pair<const char*, lua_CFunction> fns[] = {
        {"frames", &frames},       {"seconds", &seconds},       {"realSeconds", &realSeconds},
        {"fixedStep", &fixedStep}, {"endOfFrame", &endOfFrame}, {"operation", &operation},
    };
    // All six closures carry the same userdata as upvalue 1, where startWait reads it; any
    // surviving function therefore keeps the context alive.
    for (const auto& [name, fn] : fns) {
        lua_pushvalue(L, holder);
        lua_pushcclosure(L, fn, 1);
        lua_setfield(L, table, name);
    }
    lua_pushvalue(L, table);
    lua_setfield(L, LUA_GLOBALSINDEX, "HostWaits");
}

}  // namespace pc::scripting
