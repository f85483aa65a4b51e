/*
 * Connects Lua scripts to bound C++ classes, functions and delegates. Registration builds lookup
 * tables, a class table and an instance metatable for a class, then adds closures that carry a
 * pointer to a function record. When a script calls such a closure, dispatch picks an overload,
 * runs the host code inside a C++ handler, and raises a stored error message only after that
 * handler has been left. The Context, found through the Lua registry, holds the records, the
 * object cache and the pending message. The shared pieces must be installed before the first
 * class, and a base class before the classes derived from it.
 */
#include "runtime/bind/detail/context.hpp"

#include <fmt/format.h>

#include <exception>

#include "runtime/app/log.hpp"
#include "runtime/bind/callback.hpp"
#include "runtime/bind/class_builder.hpp"
#include "runtime/bind/lua_state.hpp"

namespace pc::bind::detail {

namespace {

// Only the address matters: as light userdata it is a registry key that no other variable can
// share.
const char kContextKey = 0;
std::atomic<std::uint64_t> g_nextSerial{1};

// Indexed by valueSlot, so the rows here and in kFieldNames must keep the order of ValueKind from
// Vector2 to Quaternion.
constexpr int kFieldCount[5] = {2, 3, 4, 4, 4};
constexpr const char* kFieldNames[5][4] = {
    {"x", "y", nullptr, nullptr}, {"x", "y", "z", nullptr}, {"x", "y", "z", "w"},
    {"r", "g", "b", "a"},         {"x", "y", "z", "w"},
};

// Valid only for the five kinds Vector2 to Quaternion, with no range check. Color has enum value 8
// and Vector2 has 5, so Color gives slot 3, the "r, g, b, a" row.
int valueSlot(ValueKind kind) {
    return static_cast<int>(kind) - static_cast<int>(ValueKind::Vector2);
}

// Raises the message on top with the position of stack level `level`. Called
// only from frames that hold no C++ objects with destructors.
int raiseTop(lua_State* L, int level) {
    // The position text is pushed above the message, so the insert swaps the two before they are
    // joined as position, then message.
    luaL_where(L, level);
    lua_insert(L, -2);
    lua_concat(L, 2);
    return lua_error(L);
}

// The type test comes first because lua_tostring would turn a number key into a string in place. A
// key such as 5 is therefore reported as "number".
const char* keyText(lua_State* L, int idx) {
    return lua_type(L, idx) == LUA_TSTRING ? lua_tostring(L, idx) : luaL_typename(L, idx);
}

// Chooses by argument count first and looks at types only when several forms share that count. The
// count is the whole stack, so the receiver of a method call is included: obj:Move(x) counts as 2.
const Overload& selectOverload(lua_State* L, const FunctionRecord& rec) {
    const int n = lua_gettop(L);
    const auto& forms = rec.overloads;
    if (forms.size() == 1) {
        if (forms[0].argc != n) {
            throw ScriptError(fmt::format("wrong number of arguments to '{}' (expected {}, got {})",
                                          rec.name, forms[0].argc, n));
        }
        return forms[0];
    }
    const Overload* byCount = nullptr;
    int countMatches = 0;
    for (const Overload& o : forms) {
        if (o.argc == n) {
            ++countMatches;
            byCount = &o;
        }
    }
    // A single form of this arity converts directly, so its errors name the argument.
    if (countMatches == 1)
        return *byCount;
    std::string forms_text;
    for (const Overload& o : forms) {
        // With no form of the right count every signature is listed; otherwise only those of that
        // count, since the others could not have been meant.
        if (countMatches == 0 || o.argc == n) {
            if (!forms_text.empty())
                forms_text += ", ";
            forms_text += o.signature;
        }
    }
    if (countMatches == 0) {
        throw ScriptError(
            fmt::format("no form of '{}' takes {} arguments (forms: {})", rec.name, n, forms_text));
    }
    // The first match wins, so among forms of equal count the order of registration decides when
    // more than one accepts the arguments.
    for (const Overload& o : forms) {
        if (o.argc == n && o.matches(L))
            return o;
    }
    std::string got;
    for (int i = 1; i <= n; ++i) {
        if (i > 1)
            got += ", ";
        got += describeValue(L, i);
    }
    throw ScriptError(fmt::format("no form of '{}' matches the arguments ({}) (forms: {})",
                                  rec.name, got, forms_text));
}

// Runs the bound host code inside a C++ handler. Returns the result count, or
// -1 with the message in the context. A Lua error unwinding through here (a
// foreign exception) is rethrown, never swallowed.
int dispatchCaught(lua_State* L, FunctionRecord& rec) {
    try {
        const Overload& o = selectOverload(L, rec);
        return o.invoke(L, rec, o);
    } catch (const LuaError& e) {
        rec.ctx->pendingError = e.message();
    } catch (const std::exception& e) {
        rec.ctx->pendingError = e.what();
    } catch (...) {
        // An empty current exception marks one that did not come from C++, which is how a Lua
        // error unwinding through this frame shows up.
        if (!std::current_exception())
            throw;
        rec.ctx->pendingError = fmt::format("'{}' failed with an unknown host exception", rec.name);
    }
    // A result count is zero or more, so -1 cannot be mistaken for a successful call.
    return -1;
}

// Compares the host objects, not the userdata. A scene object never equals a shared one, and a
// value that is not one of our boxes equals nothing.
int objectEq(lua_State* L) {
    ObjectBox* a = toBox(L, 1);
    ObjectBox* b = toBox(L, 2);
    bool equal = false;
    if (a && b) {
        const bool sceneA = a->cls->kind == ObjectKind::Scene;
        const bool sceneB = b->cls->kind == ObjectKind::Scene;
        if (sceneA && sceneB) {
            // Destroyed objects are all "missing", so they equal each other.
            equal = a->handle.get() == b->handle.get();
        } else if (!sceneA && !sceneB) {
            equal = a->shared.get() == b->shared.get();
        }
    }
    lua_pushboolean(L, equal);
    return 1;
}

int objectGc(lua_State* L) {
    ObjectBox* box = toBox(L, 1);
    if (box) {
        // Lua frees userdata memory without running C++ destructors, so the handle and the shared
        // reference held by the box are given up here.
        box->~ObjectBox();
        box->magic = 0;
    }
    return 0;
}

// Text for tostring: a live scene object named Door of class Node gives "Door (Node)", a destroyed
// one "destroyed (Node)". Shared objects use the describe hook of their class if it has one,
// otherwise the class name and address.
std::string objectText(const ObjectBox& box) {
    if (box.cls->kind == ObjectKind::Scene) {
        scene::Object* o = box.handle.get();
        if (!o)
            return fmt::format("destroyed ({})", box.cls->name);
        return fmt::format("{} ({})", o->name(), box.cls->name);
    }
    if (box.cls->describe)
        return box.cls->describe(box.ptr);
    return fmt::format("{}: {}", box.cls->name, box.ptr);
}

// Kept apart from objectToString so that the std::string is destroyed before any Lua error is
// raised; a failure is passed on as -1 with the text in the context.
int objectToStringCaught(lua_State* L, Context& ctx) {
    try {
        ObjectBox* box = toBox(L, 1);
        std::string text = box ? objectText(*box) : std::string(luaL_typename(L, 1));
        lua_pushlstring(L, text.data(), text.size());
        return 1;
    } catch (const std::exception& e) {
        ctx.pendingError = e.what();
    }
    return -1;
}

int objectToString(lua_State* L) {
    Context* ctx = static_cast<Context*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (objectToStringCaught(L, *ctx) >= 0)
        return 1;
    lua_pushlstring(L, ctx->pendingError.data(), ctx->pendingError.size());
    return raiseTop(L, 1);
}

const ClassInfo* upvalueClass(lua_State* L) {
    return static_cast<const ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Instance read of a key that is neither a method nor a readable property.
// Level 2: the binder's accessor closure sits between this and the script.
int indexMiss(lua_State* L) {
    // Reached after methods and getters have both missed. An unknown key reads as nil, but a
    // destroyed object or a property with only a setter raises an error.
    const ClassInfo* cls = upvalueClass(L);
    ObjectBox* box = toBox(L, 1);
    if (box && box->destroyed()) {
        lua_pushliteral(L, "object destroyed");
        return raiseTop(L, 2);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, cls->setters);
    lua_pushvalue(L, 2);
    // A plain, not raw, lookup, so that setters inherited from base classes are found through the
    // __index chain set up by newTableRef.
    lua_gettable(L, -2);
    if (!lua_isnil(L, -1)) {
        lua_pushfstring(L, "property '%s' of %s is write-only", keyText(L, 2), cls->name.c_str());
        return raiseTop(L, 2);
    }
    lua_pushnil(L);
    return 1;
}

// The counterpart of indexMiss, but stricter: writing an unknown key is an error, where reading
// one gives nil. The getters are consulted only to choose the clearer "read-only" message.
int newindexMiss(lua_State* L) {
    const ClassInfo* cls = upvalueClass(L);
    ObjectBox* box = toBox(L, 1);
    if (box && box->destroyed()) {
        lua_pushliteral(L, "object destroyed");
        return raiseTop(L, 2);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, cls->getters);
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    if (!lua_isnil(L, -1)) {
        lua_pushfstring(L, "property '%s' of %s is read-only", keyText(L, 2), cls->name.c_str());
        return raiseTop(L, 2);
    }
    lua_pushfstring(L, "%s has no writable member '%s'", cls->name.c_str(), keyText(L, 2));
    return raiseTop(L, 2);
}

int staticIndexMiss(lua_State* L) {
    const ClassInfo* cls = upvalueClass(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, cls->staticSetters);
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    if (!lua_isnil(L, -1)) {
        lua_pushfstring(L, "static '%s' of %s is write-only", keyText(L, 2), cls->name.c_str());
        return raiseTop(L, 2);
    }
    // Indexing the base's class table runs its own __index in turn, so the search climbs until a
    // class has no base. This is how static functions and nested classes of a base are found, as
    // they live directly in its class table.
    if (cls->base) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, cls->base->classTable);
        lua_pushvalue(L, 2);
        lua_gettable(L, -2);
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

// Assignment to an absent key of a class table: a static setter, an error for
// constants and read-only statics, otherwise a plain field.
int staticNewindex(lua_State* L) {
    // Lua calls __newindex only for keys absent from the class table, so a field stored by the raw
    // set at the end is afterwards overwritten without coming here.
    const ClassInfo* cls = upvalueClass(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, cls->staticSetters);
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    if (!lua_isnil(L, -1)) {
        lua_pushvalue(L, 3);
        lua_call(L, 1, 0);
        return 0;
    }
    lua_pop(L, 2);
    // Both lookups follow the base chain, so a constant of a base class cannot be assigned through
    // a derived class either.
    const int tables[2] = {cls->constants, cls->staticGetters};
    for (int ref : tables) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushvalue(L, 2);
        lua_gettable(L, -2);
        if (!lua_isnil(L, -1)) {
            lua_pushfstring(L, "'%s' of %s is read-only", keyText(L, 2), cls->name.c_str());
            // Level 1 here, unlike the level 2 of the miss handlers: this function is itself the
            // metamethod, with no Lua accessor closure between it and the script.
            return raiseTop(L, 1);
        }
        lua_pop(L, 2);
    }
    // Drops the leftovers so that table, key and value are exactly what the raw set expects. A
    // normal set would call this metamethod again.
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

// Swaps the delegate for its function in place. A call d(a, b) starts as [d, a, b], becomes [f, a,
// b], and with a bound table [f, self, a, b], so three arguments are passed.
int delegateCall(lua_State* L) {
    ObjectBox* box = toBox(L, 1);
    auto* data = static_cast<const DelegateData*>(box->ptr);
    data->function.push(L);
    lua_replace(L, 1);
    if (!data->self.empty()) {
        data->self.push(L);
        lua_insert(L, 2);
    }
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    // The call removes the function and its arguments, so whatever is left on the stack is the
    // results.
    return lua_gettop(L);
}

// Returns a registry reference to a new, empty table. With a base, absent keys are looked up in
// the base's table, so an entry added to the base later is also seen, and one of the same name
// here hides it.
int newTableRef(lua_State* L, int baseRef) {
    lua_newtable(L);
    if (baseRef != LUA_NOREF) {
        // Member lookup walks the base chain through plain table indexing.
        lua_createtable(L, 0, 1);
        lua_rawgeti(L, LUA_REGISTRYINDEX, baseRef);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
    }
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Calls a factory chunk with `nargs` arguments above it; leaves the closure.
void runFactory(lua_State* L, int nargs) {
    if (lua_pcall(L, nargs, 1, 0) != 0) {
        // The text is copied before the pop, because Lua may collect the string once it is off the
        // stack.
        std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        throw std::runtime_error("binder accessor set-up failed: " + msg);
    }
}

// The closure keeps a bare pointer, so the ClassInfo must stay at the same address for as long as
// scripts can reach the closure.
void pushClassClosure(lua_State* L, lua_CFunction fn, const ClassInfo& cls) {
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(&cls));
    lua_pushcclosure(L, fn, 1);
}

}  // namespace

// Callable from any thread. Only the owner thread may touch the Lua state, so others queue the
// reference for drain; once the state is closed there is nothing left to release.
void StateCore::release(int ref) {
    if (ref == LUA_NOREF || ref == LUA_REFNIL || closed.load())
        return;
    if (onOwnerThread()) {
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Checked again under the lock, since the state may have been closed between the first test
    // and taking the mutex.
    if (closed.load())
        return;
    pending.push_back(ref);
    hasPending.store(true, std::memory_order_release);
}

// Must run on the owner thread. The list is swapped out under the lock and released outside it, so
// other threads wait only for the swap.
void StateCore::drain() {
    std::vector<int> refs;
    {
        std::lock_guard<std::mutex> lock(mutex);
        refs.swap(pending);
        hasPending.store(false, std::memory_order_relaxed);
    }
    for (int ref : refs)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// The index is a stack position, so for a method the receiver is argument 1 and the first written
// argument is 2.
[[noreturn]] void throwArgError(const CallSite& site, int idx, std::string_view what) {
    throw ScriptError(fmt::format("bad argument #{} to '{}' ({})", idx,
                                  site.function ? site.function : "?", what));
}

[[noreturn]] void throwTypeError(const CallSite& site, int idx, std::string_view expected) {
    throwArgError(site, idx,
                  fmt::format("{} expected, got {}", expected, describeValue(site.L, idx)));
}

std::string describeValue(lua_State* L, int idx) {
    if (ObjectBox* box = toBox(L, idx)) {
        return box->destroyed() ? "destroyed object" : box->cls->name;
    }
    return luaL_typename(L, idx);
}

// Returns the host pointer as seen by `cls`, which may be a base of the object's own class. The
// destroyed test comes before the class test, so a dead object is reported as such whatever its
// class.
void* checkObject(const CallSite& s, int idx, const ClassInfo& cls) {
    ObjectBox* box = toBox(s.L, idx);
    if (!box)
        throwTypeError(s, idx, cls.name);
    if (box->destroyed()) {
        // Position 1 is taken to be the receiver, so the message names the call and not an
        // argument.
        if (idx == 1) {
            throw ScriptError(
                fmt::format("object destroyed (calling '{}')", s.function ? s.function : "?"));
        }
        throwTypeError(s, idx, cls.name);
    }
    if (!box->cls->isA(&cls))
        throwTypeError(s, idx, cls.name);
    return upcast(*box, &cls);
}

// `fields` must hold as many floats as the kind has names: a Vector2 of 1 and 2 becomes the table
// {x = 1, y = 2}.
void pushValueType(lua_State* L, Context& ctx, ValueKind kind, const float* fields) {
    const int slot = valueSlot(kind);
    const int n = kFieldCount[slot];
    lua_createtable(L, 0, n);
    for (int i = 0; i < n; ++i) {
        lua_pushnumber(L, fields[i]);
        lua_setfield(L, -2, kFieldNames[slot][i]);
    }
    // Set last, so that filling in the fields cannot trigger a __newindex of the metatable.
    if (ctx.valueMeta[slot] != LUA_NOREF) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ctx.valueMeta[slot]);
        lua_setmetatable(L, -2);
    }
}

// Accepts any table with the right numeric fields, whatever its metatable. `idx` must be positive,
// because a key is pushed before the table is read, which would shift a negative index. On failure
// the fields before the bad one have already been written.
void getValueType(const CallSite& s, int idx, ValueKind kind, float* fields) {
    const int slot = valueSlot(kind);
    if (lua_type(s.L, idx) != LUA_TTABLE)
        throwTypeError(s, idx, valueKindName(kind));
    for (int i = 0; i < kFieldCount[slot]; ++i) {
        lua_pushstring(s.L, kFieldNames[slot][i]);
        lua_rawget(s.L, idx);
        // Tests the exact type, so a numeric string such as "1" is refused, not converted.
        if (lua_type(s.L, -1) != LUA_TNUMBER) {
            lua_pop(s.L, 1);
            throwArgError(s, idx,
                          fmt::format("{} expected, field '{}' is not a number",
                                      valueKindName(kind), kFieldNames[slot][i]));
        }
        fields[i] = static_cast<float>(lua_tonumber(s.L, -1));
        lua_pop(s.L, 1);
    }
}

// L is read from `c` before `c` is moved into core, so L must be declared ahead of core in the
// class. The registry keeps the address of this object, which therefore must not move.
Context::Context(std::shared_ptr<StateCore> c)
    : L(c->L), core(std::move(c)), serial(g_nextSerial.fetch_add(1)) {
    lua_pushlightuserdata(L, const_cast<char*>(&kContextKey));
    lua_pushlightuserdata(L, this);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Requires that a Context was constructed for this state; the result is dereferenced without a
// check. Coroutines work too, since they share the registry.
Context& Context::from(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kContextKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* ctx = static_cast<Context*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return *ctx;
}

ClassInfo& Context::addClass(std::string name, const void* tag, ObjectKind kind) {
    // The address goes into the tag map and into closures, so adding further classes must not move
    // the existing ones.
    ClassInfo& info = m_classes.emplace_back();
    info.name = std::move(name);
    info.tag = tag;
    info.kind = kind;
    if (tag)
        m_byTag[tag] = &info;
    return info;
}

const ClassInfo* Context::find(const void* tag) const {
    auto it = m_byTag.find(tag);
    return it == m_byTag.end() ? nullptr : it->second;
}

// Walks from the object's own type towards the root and returns the nearest registered class, so
// an object of an unregistered type appears to scripts as its closest registered ancestor.
const ClassInfo* Context::classOfType(const scene::TypeInfo& type) const {
    for (const scene::TypeInfo* t = &type; t; t = t->base) {
        auto it = m_byType.find(t);
        if (it != m_byType.end())
            return it->second;
    }
    return nullptr;
}

void Context::mapSceneType(const scene::TypeInfo& type, const ClassInfo& cls) {
    // A class without type info of its own shares its base's; the first keeps it.
    m_byType.emplace(&type, &cls);
}

FunctionRecord& Context::addFunction(std::string name) {
    FunctionRecord& rec = m_functions.emplace_back();
    rec.name = std::move(name);
    rec.ctx = this;
    return rec;
}

// Reuses the cached userdata for the object's id, so a script that gets the same object twice sees
// one identical value, usable as a table key. A null or destroyed object is pushed as nil.
void Context::pushObject(lua_State* L, scene::Object* object) {
    if (!object || object->destroyed()) {
        lua_pushnil(L);
        return;
    }
    const auto key = static_cast<lua_Number>(object->id());
    lua_rawgeti(L, LUA_REGISTRYINDEX, objectCacheRef);
    lua_pushnumber(L, key);
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1)) {
        lua_remove(L, -2);
        return;
    }
    // The stack is back to its starting height before the class lookup, which may throw.
    lua_pop(L, 2);
    const ClassInfo* cls = classOfType(object->type());
    if (!cls) {
        throw ScriptError(
            fmt::format("host type {} has no registered script class", object->type().name));
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, objectCacheRef);
    auto* box = new (lua_newuserdata(L, sizeof(ObjectBox))) ObjectBox();
    box->cls = cls;
    box->handle = scene::Handle<scene::Object>(object);
    lua_rawgeti(L, LUA_REGISTRYINDEX, cls->metatable);
    // The metatable, and with it __gc, is attached only after the box is constructed, so the
    // collector can never destroy a half-built one.
    lua_setmetatable(L, -2);
    lua_pushnumber(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

void Context::pushShared(lua_State* L, std::shared_ptr<void> owner, void* ptr,
                         const ClassInfo& cls) {
    if (!owner) {
        lua_pushnil(L);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, objectCacheRef);
    // Shared objects are keyed by address as light userdata and scene objects by number, so the
    // two cannot collide in the one cache.
    lua_pushlightuserdata(L, ptr);
    lua_rawget(L, -2);
    // On a hit the existing box is returned with the class it was first pushed with, and the
    // `owner` passed in is simply dropped.
    if (!lua_isnil(L, -1)) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    auto* box = new (lua_newuserdata(L, sizeof(ObjectBox))) ObjectBox();
    box->cls = &cls;
    box->shared = std::move(owner);
    box->ptr = ptr;
    lua_rawgeti(L, LUA_REGISTRYINDEX, cls.metatable);
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, ptr);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

// The entry point of bound functions. The message travels through the context because a
// std::string in this frame would not be destroyed when the Lua error jumps out.
int dispatch(lua_State* L) {
    auto* rec = static_cast<FunctionRecord*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int n = dispatchCaught(L, *rec);
    if (n >= 0)
        return n;
    // The C++ handler has been left: only plain data lives in this frame.
    lua_pushlstring(L, rec->ctx->pendingError.data(), rec->ctx->pendingError.size());
    return raiseTop(L, rec->whereLevel);
}

// Closures share the record by pointer, so an overload added later works through the ones already
// handed out.
void pushFunction(lua_State* L, FunctionRecord& record) {
    lua_pushlightuserdata(L, &record);
    lua_pushcclosure(L, &dispatch, 1);
}

// ---- registration -------------------------------------------------------

void installShared(lua_State* L, Context& ctx) {
    // Must run before the first registerClass, which reads the references stored here.
    lua_pushcfunction(L, &objectEq);
    ctx.eqRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, &objectGc);
    ctx.gcRef = luaL_ref(L, LUA_REGISTRYINDEX);

    // The result goes through a local before it is returned: `return g(self)` would be a tail
    // call, which drops the accessor's frame and upsets the level 2 used for error positions.
    // Comparing with nil lets a stored false count as found.
    static const char kIndex[] =
        "local methods, getters, miss = ...\n"
        "return function(self, key)\n"
        "  local m = methods[key]\n"
        "  if m ~= nil then return m end\n"
        "  local g = getters[key]\n"
        "  if g ~= nil then local v = g(self) return v end\n"
        "  local r = miss(self, key) return r\n"
        "end\n";
    static const char kNewindex[] =
        "local setters, miss = ...\n"
        "return function(self, key, value)\n"
        "  local s = setters[key]\n"
        "  if s ~= nil then s(self, value) return end\n"
        "  miss(self, key, value)\n"
        "end\n";
    static const char kStaticIndex[] =
        "local constants, getters, miss = ...\n"
        "return function(t, key)\n"
        "  local c = constants[key]\n"
        "  if c ~= nil then return c end\n"
        "  local g = getters[key]\n"
        "  if g ~= nil then local v = g() return v end\n"
        "  local r = miss(t, key) return r\n"
        "end\n";
    const char* sources[3] = {kIndex, kNewindex, kStaticIndex};
    // One less than the array size leaves out the terminating zero, which is not part of the Lua
    // source.
    const size_t sizes[3] = {sizeof(kIndex) - 1, sizeof(kNewindex) - 1, sizeof(kStaticIndex) - 1};
    int* refs[3] = {&ctx.indexFactoryRef, &ctx.newindexFactoryRef, &ctx.staticIndexFactoryRef};
    for (int i = 0; i < 3; ++i) {
        if (luaL_loadbufferx(L, sources[i], sizes[i], "=[bind]", "t") != 0) {
            std::string msg = lua_tostring(L, -1);
            lua_pop(L, 1);
            throw std::runtime_error("binder accessor chunk failed to load: " + msg);
        }
        *refs[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

// `parentIdx` must be an absolute index, since it is used after more values have been pushed. The
// base must already be registered because its table references are read here. The stack is left as
// it was found.
ClassInfo& registerClass(lua_State* L, Context& ctx, int parentIdx, std::string_view name,
                         const void* tag, ObjectKind kind, const ClassInfo* base,
                         void* (*toBase)(void*)) {
    const int top = lua_gettop(L);
    ClassInfo& info = ctx.addClass(std::string(name), tag, kind);
    info.base = base;
    info.toBase = toBase;
    info.methods = newTableRef(L, base ? base->methods : LUA_NOREF);
    info.getters = newTableRef(L, base ? base->getters : LUA_NOREF);
    info.setters = newTableRef(L, base ? base->setters : LUA_NOREF);
    info.staticGetters = newTableRef(L, base ? base->staticGetters : LUA_NOREF);
    info.staticSetters = newTableRef(L, base ? base->staticSetters : LUA_NOREF);
    info.constants = newTableRef(L, base ? base->constants : LUA_NOREF);

    // The class table: statics, constants, New, nested classes.
    lua_newtable(L);
    const int classIdx = lua_gettop(L);
    lua_createtable(L, 0, 2);
    Context::pushRef(L, ctx.staticIndexFactoryRef);
    Context::pushRef(L, info.constants);
    Context::pushRef(L, info.staticGetters);
    pushClassClosure(L, &staticIndexMiss, info);
    // Consumes the factory and its three arguments and leaves the accessor closure, which the next
    // line stores.
    runFactory(L, 3);
    lua_setfield(L, -2, "__index");
    pushClassClosure(L, &staticNewindex, info);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, classIdx);
    // luaL_ref pops its value, so a copy is referenced and the class table stays at classIdx for
    // the parent's entry.
    lua_pushvalue(L, classIdx);
    info.classTable = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushlstring(L, name.data(), name.size());
    lua_pushvalue(L, classIdx);
    lua_rawset(L, parentIdx);

    // The metatable of the instances.
    lua_createtable(L, 0, 6);
    Context::pushRef(L, ctx.indexFactoryRef);
    Context::pushRef(L, info.methods);
    Context::pushRef(L, info.getters);
    pushClassClosure(L, &indexMiss, info);
    runFactory(L, 3);
    lua_setfield(L, -2, "__index");
    Context::pushRef(L, ctx.newindexFactoryRef);
    Context::pushRef(L, info.setters);
    pushClassClosure(L, &newindexMiss, info);
    runFactory(L, 2);
    lua_setfield(L, -2, "__newindex");
    // One shared __eq: Lua compares userdata through it only when both
    // operands carry the very same function.
    Context::pushRef(L, ctx.eqRef);
    lua_setfield(L, -2, "__eq");
    Context::pushRef(L, ctx.gcRef);
    lua_setfield(L, -2, "__gc");
    // Carries the context, not the class: the class is read from the box, while the context is
    // needed to hold an error message.
    lua_pushlightuserdata(L, &ctx);
    lua_pushcclosure(L, &objectToString, 1);
    lua_setfield(L, -2, "__tostring");
    info.metatable = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_settop(L, top);
    return info;
}

void addMember(lua_State* L, Context& ctx, ClassInfo& cls, MemberKind kind, std::string_view name,
               Overload overload) {
    // The kind is part of the key, so a getter and a setter of the same name get separate records,
    // while two methods of that name become overloads of one.
    const std::string key =
        fmt::format("{}:{}:{}", static_cast<const void*>(&cls), static_cast<int>(kind), name);
    auto it = ctx.records.find(key);
    if (it != ctx.records.end()) {
        // The closure already in the Lua table points to this record, so nothing has to be stored
        // again.
        it->second->overloads.push_back(std::move(overload));
        return;
    }
    FunctionRecord& rec = ctx.addFunction(fmt::format("{}.{}", cls.name, name));
    const bool instance =
        kind == MemberKind::Method || kind == MemberKind::Getter || kind == MemberKind::Setter;
    rec.self = instance ? &cls : nullptr;
    // Methods and statics are called by the script directly, so it is at level 1. Accessors are
    // called from a metamethod, which puts the script at level 2.
    rec.whereLevel = (kind == MemberKind::Method || kind == MemberKind::Static) ? 1 : 2;
    rec.overloads.push_back(std::move(overload));
    ctx.records.emplace(key, &rec);

    int table = LUA_NOREF;
    switch (kind) {
        case MemberKind::Method:
            table = cls.methods;
            break;
        case MemberKind::Static:
            table = cls.classTable;
            break;
        case MemberKind::Getter:
            table = cls.getters;
            break;
        case MemberKind::Setter:
            table = cls.setters;
            break;
        case MemberKind::StaticGetter:
            table = cls.staticGetters;
            break;
        case MemberKind::StaticSetter:
            table = cls.staticSetters;
            break;
    }
    const int top = lua_gettop(L);
    Context::pushRef(L, table);
    lua_pushlstring(L, name.data(), name.size());
    pushFunction(L, rec);
    // A raw set, because for a static the target is the class table, whose __newindex would
    // otherwise take the assignment.
    lua_rawset(L, -3);
    if (kind == MemberKind::Method) {
        // Also reachable as Class.Method(obj, ...).
        Context::pushRef(L, cls.classTable);
        lua_pushlstring(L, name.data(), name.size());
        pushFunction(L, rec);
        lua_rawset(L, -3);
    }
    lua_settop(L, top);
}

// Overloads are grouped by table address and name, so equal names in different tables stay
// separate. `tableIdx` must be absolute, as the name and closure are pushed before it is used.
void addFunction(lua_State* L, Context& ctx, int tableIdx, std::string_view qualifiedName,
                 std::string_view name, Overload overload) {
    const std::string key = fmt::format("{}:f:{}", lua_topointer(L, tableIdx), name);
    auto it = ctx.records.find(key);
    if (it != ctx.records.end()) {
        it->second->overloads.push_back(std::move(overload));
        return;
    }
    FunctionRecord& rec = ctx.addFunction(std::string(qualifiedName));
    rec.overloads.push_back(std::move(overload));
    ctx.records.emplace(key, &rec);
    lua_pushlstring(L, name.data(), name.size());
    pushFunction(L, rec);
    lua_rawset(L, tableIdx);
}

// Stored as a plain value, read without a host call; staticNewindex consults the same table to
// refuse assignments.
void addConstant(lua_State* L, ClassInfo& cls, std::string_view name, double value) {
    Context::pushRef(L, cls.constants);
    lua_pushlstring(L, name.data(), name.size());
    lua_pushnumber(L, value);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// ---- delegates ----------------------------------------------------------

const ClassInfo& installDelegateClass(lua_State* L, Context& ctx) {
    const int top = lua_gettop(L);
    lua_newtable(L);  // a private home: scripts reach delegates only through constructors
    ClassInfo& info = registerClass(L, ctx, lua_gettop(L), "Delegate", typeTag<DelegateData>(),
                                    ObjectKind::Shared, nullptr, nullptr);
    Context::pushRef(L, info.metatable);
    lua_pushcfunction(L, &delegateCall);
    lua_setfield(L, -2, "__call");
    lua_settop(L, top);
    // Makes tostring give "delegate" for these objects in place of a class name with an address.
    info.describe = [](const void*) { return std::string("delegate"); };
    return info;
}

}  // namespace pc::bind::detail

namespace pc::bind {

// Tells whether two callbacks are the same. Plain functions compare by the Lua function itself, so
// wrapping one function twice gives equal identities; with a bound table the delegate data's
// address is used, so two separately made delegates differ.
const void* Callback::identity() const {
    if (empty())
        return nullptr;
    if (!m_data->self.empty())
        return m_data.get();
    lua_State* L = m_data->function.state();
    if (!L)
        return m_data.get();
    StackGuard guard(L);
    m_data->function.push(L);
    return lua_topointer(L, -1);
}

}  // namespace pc::bind

namespace pc::bind::detail {

bool isDelegate(lua_State* L, int idx) {
    ObjectBox* box = toBox(L, idx);
    return box && box->cls->tag == typeTag<DelegateData>();
}

// Nil gives an empty callback, a function a new reference, and a delegate shares its existing
// data. Anything else is a type error.
Callback getCallback(const CallSite& s, int idx) {
    switch (lua_type(s.L, idx)) {
        case LUA_TNIL:
            return Callback();
        case LUA_TFUNCTION:
            return Callback(LuaFunction(s.L, idx));
        default:
            break;
    }
    if (isDelegate(s.L, idx)) {
        ObjectBox* box = toBox(s.L, idx);
        // Shares ownership with the box, so the delegate's data outlives the userdata if the
        // script drops it while the host still holds the callback.
        return Callback(std::shared_ptr<const DelegateData>(
            box->shared, static_cast<const DelegateData*>(box->ptr)));
    }
    throwTypeError(s, idx, "function or delegate");
}

// A non-empty callback reaches the script as a callable delegate object, even if it was made from
// a plain function. The delegate class must be set in the context first.
void pushCallback(lua_State* L, Context& ctx, const Callback& cb) {
    if (cb.empty()) {
        lua_pushnil(L);
        return;
    }
    auto data = std::const_pointer_cast<DelegateData>(cb.data());
    // Taken before the move below, which leaves `data` empty.
    void* ptr = data.get();
    ctx.pushShared(L, std::move(data), ptr, *ctx.delegateClass);
}

}  // namespace pc::bind::detail
