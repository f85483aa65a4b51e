#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/scene/object.hpp"

namespace pc::bind {

class LuaState;

/// A script-facing failure of a bound host function (wrong argument, missing
/// object). Thrown by conversions and by host code; the binder turns it into a
/// Lua error once the C++ frames are left.
class ScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace detail {

/// Shared between a state and every reference into it. `closed` is set before
/// the state closes, so references and callbacks that outlive it do nothing.
struct StateCore {
    lua_State* L = nullptr;
    LuaState* owner = nullptr;
    std::thread::id ownerThread;
    std::atomic<bool> closed{false};
    std::atomic<bool> hasPending{false};
    std::mutex mutex;
    std::vector<int> pending;

    /// Any thread.
    bool onOwnerThread() const { return std::this_thread::get_id() == ownerThread; }
    /// Any thread. Unrefs at once on the owner thread, otherwise queues the ref
    /// for the owner thread; nothing once the state has closed.
    void release(int ref);
    /// Owner thread. Unrefs every queued ref.
    void drain();
};

/// One address per C++ type, used as the key of registered classes.
template <class T>
const void* typeTag() {
    static const char tag = 0;
    return &tag;
}

enum class ObjectKind { Scene, Shared };

/// A registered class of one state: its tables (registry refs) and its place in
/// the base chain.
struct ClassInfo {
    std::string name;
    const ClassInfo* base = nullptr;
    /// Shared objects: converts a pointer of this class to one of `base`.
    void* (*toBase)(void*) = nullptr;
    ObjectKind kind = ObjectKind::Shared;
    const void* tag = nullptr;
    bool isLibrary = false;
    int classTable = LUA_NOREF;
    int metatable = LUA_NOREF;
    int methods = LUA_NOREF;
    int getters = LUA_NOREF;
    int setters = LUA_NOREF;
    int staticGetters = LUA_NOREF;
    int staticSetters = LUA_NOREF;
    int constants = LUA_NOREF;
    /// Shared objects: text form for `__tostring` (empty: the class name and address).
    std::string (*describe)(const void*) = nullptr;

    bool isA(const ClassInfo* other) const {
        for (const ClassInfo* c = this; c; c = c->base) {
            if (c == other)
                return true;
        }
        return false;
    }
};

inline constexpr std::uint32_t kBoxMagic = 0x70634f62u;

/// The block of every object userdata.
struct ObjectBox {
    std::uint32_t magic = kBoxMagic;
    const ClassInfo* cls = nullptr;
    scene::Handle<scene::Object> handle;
    std::shared_ptr<void> shared;
    /// Shared objects: the object as a pointer of `cls`'s C++ type.
    void* ptr = nullptr;

    bool destroyed() const { return cls->kind == ObjectKind::Scene && handle.missing(); }
};

/// The object box at `idx`, or nullptr when the value is not one of ours.
inline ObjectBox* toBox(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA || lua_objlen(L, idx) != sizeof(ObjectBox)) {
        return nullptr;
    }
    auto* box = static_cast<ObjectBox*>(lua_touserdata(L, idx));
    return box->magic == kBoxMagic ? box : nullptr;
}

class Context;
struct FunctionRecord;

/// One form of a bound function.
struct Overload {
    int argc = 0;
    bool (*matches)(lua_State*) = nullptr;
    int (*invoke)(lua_State*, FunctionRecord&, const Overload&) = nullptr;
    std::shared_ptr<void> callable;
    std::string signature;
};

/// A bound function: the first upvalue of its C closure points here.
struct FunctionRecord {
    std::string name;
    Context* ctx = nullptr;
    const ClassInfo* self = nullptr;
    /// Stack level whose position prefixes the error (1: the calling script;
    /// 2 when the binder's own accessor closure sits in between).
    int whereLevel = 1;
    std::vector<Overload> overloads;
};

/// Where a conversion runs, for error messages.
struct CallSite {
    lua_State* L;
    Context* ctx;
    const char* function;
};

/// "bad argument #n to 'f' (what)".
[[noreturn]] void throwArgError(const CallSite& site, int idx, std::string_view what);
/// "bad argument #n to 'f' (expected expected, got <type of the value>)".
[[noreturn]] void throwTypeError(const CallSite& site, int idx, std::string_view expected);
/// The Lua type name of the value, naming our objects by class.
std::string describeValue(lua_State* L, int idx);

/// Binder state of one Lua state: registered classes, function records, the
/// registry refs of its shared tables and functions. Owner thread only.
class Context {
  public:
    explicit Context(std::shared_ptr<StateCore> core);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    /// The context of the state `L` belongs to.
    static Context& from(lua_State* L);

    lua_State* L = nullptr;
    std::shared_ptr<StateCore> core;
    /// Distinguishes contexts that reuse an address.
    std::uint64_t serial = 0;
    int tracebackRef = LUA_NOREF;
    int objectCacheRef = LUA_NOREF;
    int eqRef = LUA_NOREF;
    int indexFactoryRef = LUA_NOREF;
    int newindexFactoryRef = LUA_NOREF;
    int staticIndexFactoryRef = LUA_NOREF;
    int valueMeta[5] = {LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF};
    const ClassInfo* delegateClass = nullptr;
    /// The message of a host failure between leaving the C++ handler and
    /// raising the Lua error.
    std::string pendingError;
    /// Bound functions by "<table>:<kind>:<name>", so repeated names add forms.
    std::unordered_map<std::string, FunctionRecord*> records;

    ClassInfo& addClass(std::string name, const void* tag, ObjectKind kind);
    const ClassInfo* find(const void* tag) const;
    /// Registered class of the object's dynamic type (nearest registered base).
    const ClassInfo* classOfType(const scene::TypeInfo& type) const;
    void mapSceneType(const scene::TypeInfo& type, const ClassInfo& cls);
    FunctionRecord& addFunction(std::string name);
    /// Every registered class, in the order of registration.
    const std::deque<ClassInfo>& classes() const { return m_classes; }

    /// Pushes the identity-cached userdata of a scene object; nil when missing
    /// or destroyed. Throws ScriptError when no class covers its type.
    void pushObject(lua_State* L, scene::Object* object);
    /// Pushes the identity-cached userdata of a shared object (nil for null).
    void pushShared(lua_State* L, std::shared_ptr<void> owner, void* ptr, const ClassInfo& cls);
    /// Pushes the registry value `ref`.
    static void pushRef(lua_State* L, int ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }

  private:
    std::deque<ClassInfo> m_classes;
    std::unordered_map<const void*, ClassInfo*> m_byTag;
    std::unordered_map<const scene::TypeInfo*, const ClassInfo*> m_byType;
    std::deque<FunctionRecord> m_functions;
};

/// The registered class of T in `ctx` (cached per thread); throws ScriptError
/// when T was never registered.
template <class T>
const ClassInfo& classOf(Context& ctx) {
    static thread_local std::uint64_t cachedSerial = 0;
    static thread_local const ClassInfo* cached = nullptr;
    if (cachedSerial == ctx.serial && cached)
        return *cached;
    const ClassInfo* info = ctx.find(typeTag<T>());
    if (!info)
        throw ScriptError("host type not registered with the script binder");
    cachedSerial = ctx.serial;
    cached = info;
    return *info;
}

/// The object of `box` as a pointer of class `target` (an ancestor of its class).
inline void* upcast(const ObjectBox& box, const ClassInfo* target) {
    if (box.cls->kind == ObjectKind::Scene)
        return box.handle.get();
    void* p = box.ptr;
    for (const ClassInfo* c = box.cls; c && c != target; c = c->base) {
        p = c->toBase ? c->toBase(p) : p;
    }
    return p;
}

/// Creates the shared metamethods and accessor factories (state set-up).
void installShared(lua_State* L, Context& ctx);
/// Registers the internal class of delegate userdata (state set-up).
const ClassInfo& installDelegateClass(lua_State* L, Context& ctx);

/// The lua_CFunction of every bound function.
int dispatch(lua_State* L);
/// Pushes a C closure over `record`.
void pushFunction(lua_State* L, FunctionRecord& record);

}  // namespace detail
}  // namespace pc::bind
