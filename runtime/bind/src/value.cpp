/*
 * Holds one script value outside the Lua stack and moves it both ways. The kind tag and the
 * variant payload change together: fromStack() sets them from a stack slot, push() picks the Lua
 * form from the tag, and the accessors read the payload. Strings and bytes share one payload type,
 * so only the tag tells them apart. Tables and functions are Lua handles that need an explicit
 * clone(), while the other payloads are copied.
 */
#include "runtime/bind/value.hpp"

#include <cmath>
#include <limits>

#include "runtime/bind/numbers.hpp"
#include "runtime/bind/stack.hpp"

namespace pc::bind {

namespace {
// Indexed by the numeric value of ValueKind, so the order must follow the enum; a kind added there
// needs its name at the same position here.
constexpr std::string_view kKindNames[] = {
    "nil",     "boolean", "number",     "string", "bytes", "Vector2",  "Vector3",
    "Vector4", "Color",   "Quaternion", "object", "table", "function",
};

// Fills a value type from the named fields of the table at idx. T must be laid out as at least n
// consecutive floats, in the order of names, because the result is written through a float
// pointer. idx must be absolute, since each key pushed would shift a relative one.
template <class T>
T readFields(lua_State* L, int idx, const char* const* names, int n) {
    T v{};
    float* f = reinterpret_cast<float*>(&v);
    for (int i = 0; i < n; ++i) {
        lua_pushstring(L, names[i]);
        // The raw read ignores __index, so a missing field keeps what T{} gave it, as does a field
        // that is not a number.
        lua_rawget(L, idx);
        if (lua_type(L, -1) == LUA_TNUMBER) {
            // Never raises: a field beyond the float range reads as an infinity.
            const double d = lua_tonumber(L, -1);
            constexpr float kInf = std::numeric_limits<float>::infinity();
            f[i] = fitsFloat(d) ? static_cast<float>(d) : (d < 0 ? -kInf : kInf);
        }
        lua_pop(L, 1);
    }
    return v;
}
}  // namespace

std::string_view valueKindName(ValueKind kind) {
    return kKindNames[static_cast<int>(kind)];
}

Value::Value(scene::Object* o) {
    // A null pointer leaves the value as Nil, so an Object kind made here starts with a real
    // object.
    if (!o)
        return;
    m_kind = ValueKind::Object;
    ObjectValue v;
    // Only the handle is set; the empty shared pointer is what later sends push() down the
    // scene-object branch.
    v.handle = scene::Handle<scene::Object>(o);
    m_data = std::move(v);
}

Value Value::bytes(Bytes b) {
    Value v;
    v.m_kind = ValueKind::Bytes;
    // The length is passed explicitly, so zero bytes inside the data are kept.
    v.m_data = std::string(reinterpret_cast<const char*>(b.data()), b.size());
    return v;
}

// Replaces the content and makes the kind String. A value already holding String or Bytes reuses
// its std::string, so repeated refills can keep the same buffer; any other payload is first
// replaced by a new string.
void Value::assignString(std::string_view text) {
    std::string* s = std::get_if<std::string>(&m_data);
    if (!s)
        s = &m_data.emplace<std::string>();
    // An empty view may have a null data pointer, so it is cleared without passing that pointer
    // on.
    if (text.empty())
        s->clear();
    else
        s->assign(text.data(), text.size());
    m_kind = ValueKind::String;
}

Value Value::clone() const {
    Value v;
    v.m_kind = m_kind;
    switch (m_kind) {
        case ValueKind::Table:
            v.m_data = asTable()->clone();
            break;
        case ValueKind::Function:
            v.m_data = asFunction()->clone();
            break;
        default:
            std::visit(
                [&](const auto& x) {
                    using X = std::decay_t<decltype(x)>;
                    // std::visit compiles this lambda for every alternative, so the test keeps a
                    // plain copy of the two Lua handle types from being compiled; the cases above
                    // clone those.
                    if constexpr (!std::is_same_v<X, LuaTable> && !std::is_same_v<X, LuaFunction>) {
                        v.m_data = x;
                    }
                },
                m_data);
    }
    return v;
}

std::string_view Value::asString() const {
    // Bytes values match as well, since they hold the same payload type; other kinds give an empty
    // view. The view points into this value and ends with its content.
    const std::string* s = std::get_if<std::string>(&m_data);
    return s ? std::string_view(*s) : std::string_view();
}

scene::Object* Value::asSceneObject() const {
    const ObjectValue* o = asObject();
    return o ? o->handle.get() : nullptr;
}

// Leaves the value on top of the stack. String and Bytes both become Lua strings, so a Bytes value
// loses its kind on a round trip.
void Value::push(lua_State* L, detail::Context& ctx) const {
    switch (m_kind) {
        case ValueKind::Nil:
            lua_pushnil(L);
            break;
        case ValueKind::Boolean:
            lua_pushboolean(L, std::get<bool>(m_data));
            break;
        case ValueKind::Number:
            lua_pushnumber(L, std::get<double>(m_data));
            break;
        case ValueKind::String:
        case ValueKind::Bytes: {
            const std::string& s = std::get<std::string>(m_data);
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case ValueKind::Vector2:
            Stack<scene::Vector2>::push(L, ctx, asVector2());
            break;
        case ValueKind::Vector3:
            Stack<scene::Vector3>::push(L, ctx, asVector3());
            break;
        case ValueKind::Vector4:
            Stack<scene::Vector4>::push(L, ctx, asVector4());
            break;
        case ValueKind::Color:
            Stack<scene::Color>::push(L, ctx, asColor());
            break;
        case ValueKind::Quaternion:
            Stack<scene::Quaternion>::push(L, ctx, asQuaternion());
            break;
        case ValueKind::Table:
            asTable()->push(L);
            break;
        case ValueKind::Function:
            asFunction()->push(L);
            break;
        case ValueKind::Object: {
            const ObjectValue& o = std::get<ObjectValue>(m_data);
            if (!o.shared) {
                ctx.pushObject(L, o.handle.get());
                break;
            }
            // The class is looked up by tag before anything is pushed, so an unregistered type
            // throws with the stack unchanged.
            const detail::ClassInfo* cls = ctx.find(o.tag);
            if (!cls)
                throw ScriptError("host type not registered with the script binder");
            ctx.pushShared(L, o.shared, o.ptr, *cls);
            break;
        }
    }
}

Value Value::fromStack(lua_State* L, detail::Context& ctx, int idx) {
    // Turns a relative index into an absolute one, because the metatable checks below push onto
    // the stack: with 3 values, -1 becomes 3. Pseudo-indices, at or below LUA_REGISTRYINDEX, stay
    // as they are.
    if (idx < 0 && idx > LUA_REGISTRYINDEX)
        idx = lua_gettop(L) + idx + 1;
    switch (lua_type(L, idx)) {
        case LUA_TBOOLEAN:
            return Value(lua_toboolean(L, idx) != 0);
        case LUA_TNUMBER:
            return Value(static_cast<double>(lua_tonumber(L, idx)));
        case LUA_TSTRING: {
            size_t n = 0;
            // Only real strings get here; lua_tolstring would change a number in its stack slot
            // into a string.
            const char* s = lua_tolstring(L, idx, &n);
            return Value(std::string(s, n));
        }
        case LUA_TTABLE: {
            static constexpr const char* xy[] = {"x", "y", "z", "w"};
            static constexpr const char* rgba[] = {"r", "g", "b", "a"};
            if (lua_getmetatable(L, idx)) {
                int slot = -1;
                // Compares the table's metatable by identity with each registered one. The slot
                // order is Vector2, Vector3, Vector4, Color, Quaternion and must match the switch
                // below; unregistered slots are skipped.
                for (int i = 0; i < 5 && slot < 0; ++i) {
                    if (ctx.valueMeta[i] == LUA_NOREF)
                        continue;
                    lua_rawgeti(L, LUA_REGISTRYINDEX, ctx.valueMeta[i]);
                    if (lua_rawequal(L, -1, -2))
                        slot = i;
                    lua_pop(L, 1);
                }
                lua_pop(L, 1);
                switch (slot) {
                    case 0:
                        return Value(readFields<scene::Vector2>(L, idx, xy, 2));
                    case 1:
                        return Value(readFields<scene::Vector3>(L, idx, xy, 3));
                    case 2:
                        return Value(readFields<scene::Vector4>(L, idx, xy, 4));
                    case 3:
                        return Value(readFields<scene::Color>(L, idx, rgba, 4));
                    case 4:
                        return Value(readFields<scene::Quaternion>(L, idx, xy, 4));
                    // A metatable of some other sort leaves slot at -1, and the value is kept as
                    // an ordinary table.
                    default:
                        break;
                }
            }
            return Value(LuaTable(L, idx));
        }
        case LUA_TFUNCTION:
            return Value(LuaFunction(L, idx));
        case LUA_TUSERDATA: {
            detail::ObjectBox* box = detail::toBox(L, idx);
            // Userdata that toBox() does not recognise, and boxes whose object is destroyed, both
            // read as Nil.
            if (!box || box->destroyed())
                return Value();
            Value v;
            v.m_kind = ValueKind::Object;
            ObjectValue o;
            // Scene objects are held by handle; other kinds carry the shared owner, the raw
            // pointer and the class tag that push() needs to find the class again.
            if (box->cls->kind == detail::ObjectKind::Scene) {
                o.handle = box->handle;
            } else {
                o.shared = box->shared;
                o.ptr = box->ptr;
                o.tag = box->cls->tag;
            }
            v.m_data = std::move(o);
            return v;
        }
        default:
            return Value();
    }
}

}  // namespace pc::bind
