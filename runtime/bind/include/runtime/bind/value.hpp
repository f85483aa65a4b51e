#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/bind/lua_ref.hpp"
#include "runtime/scene/math.hpp"
#include "runtime/scene/object.hpp"

namespace pc::bind {

/// Bytes handed to scripts as a Lua string (embedded zeros kept).
using Bytes = std::vector<std::uint8_t>;
/// A view of bytes to push without copying them into a host container.
struct BytesView {
    const void* data = nullptr;
    size_t size = 0;
    BytesView() = default;
    BytesView(const void* d, size_t n) : data(d), size(n) {}
    BytesView(const Bytes& b) : data(b.data()), size(b.size()) {}
    std::string_view str() const { return {static_cast<const char*>(data), size}; }
};

enum class ValueKind {
    Nil,
    Boolean,
    Number,
    String,
    Bytes,
    Vector2,
    Vector3,
    Vector4,
    Color,
    Quaternion,
    Object,
    Table,
    Function,
};

/// Name of a kind ("nil", "Vector3", ...).
std::string_view valueKindName(ValueKind kind);

/// A host object held by a Value: a scene object through its handle, or a
/// shared object with the tag of its registered class.
struct ObjectValue {
    scene::Handle<scene::Object> handle;
    std::shared_ptr<void> shared;
    void* ptr = nullptr;
    const void* tag = nullptr;
};

/// A host value crossing into or out of Lua. Move-only (it may hold references).
class Value {
  public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_kind(ValueKind::Boolean), m_data(b) {}
    Value(double d) : m_kind(ValueKind::Number), m_data(d) {}
    Value(float d) : Value(static_cast<double>(d)) {}
    Value(int i) : Value(static_cast<double>(i)) {}
    Value(std::int64_t i) : Value(static_cast<double>(i)) {}
    Value(std::uint32_t i) : Value(static_cast<double>(i)) {}
    Value(std::string s) : m_kind(ValueKind::String), m_data(std::move(s)) {}
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(const char* s) : Value(std::string(s)) {}
    Value(const scene::Vector2& v) : m_kind(ValueKind::Vector2), m_data(v) {}
    Value(const scene::Vector3& v) : m_kind(ValueKind::Vector3), m_data(v) {}
    Value(const scene::Vector4& v) : m_kind(ValueKind::Vector4), m_data(v) {}
    Value(const scene::Color& v) : m_kind(ValueKind::Color), m_data(v) {}
    Value(const scene::Quaternion& v) : m_kind(ValueKind::Quaternion), m_data(v) {}
    Value(LuaTable t) : m_kind(ValueKind::Table), m_data(std::move(t)) {}
    Value(LuaFunction f) : m_kind(ValueKind::Function), m_data(std::move(f)) {}
    Value(scene::Object* o);
    /// Bytes (pushed as a Lua string).
    static Value bytes(Bytes b);
    /// Makes this a string value holding a copy of `s` (zeros kept); the
    /// storage of a string or bytes value held before is reused, so a value
    /// refilled for every call allocates only when it has to grow.
    void assignString(std::string_view s);
    /// A shared object of a class registered for T.
    template <class T>
    static Value shared(std::shared_ptr<T> p) {
        Value v;
        if (!p)
            return v;
        v.m_kind = ValueKind::Object;
        ObjectValue o;
        o.ptr = p.get();
        o.shared = std::move(p);
        o.tag = detail::typeTag<T>();
        v.m_data = std::move(o);
        return v;
    }

    Value(Value&&) noexcept = default;
    Value& operator=(Value&&) noexcept = default;
    /// Owner thread when it holds a reference. A deep copy of scalars, a new
    /// reference for tables and functions.
    Value clone() const;

    ValueKind kind() const { return m_kind; }
    bool isNil() const { return m_kind == ValueKind::Nil; }
    bool asBool() const { return m_kind == ValueKind::Boolean && std::get<bool>(m_data); }
    /// The number (0 for other kinds).
    double asNumber() const { return m_kind == ValueKind::Number ? std::get<double>(m_data) : 0; }
    /// The text of a string or bytes value (empty for other kinds).
    std::string_view asString() const;
    scene::Vector2 asVector2() const { return getOr<scene::Vector2>(); }
    scene::Vector3 asVector3() const { return getOr<scene::Vector3>(); }
    scene::Vector4 asVector4() const { return getOr<scene::Vector4>(); }
    scene::Color asColor() const { return getOr<scene::Color>(); }
    scene::Quaternion asQuaternion() const { return getOr<scene::Quaternion>(); }
    /// Null unless the kind is Table / Function / Object.
    const LuaTable* asTable() const { return std::get_if<LuaTable>(&m_data); }
    const LuaFunction* asFunction() const { return std::get_if<LuaFunction>(&m_data); }
    const ObjectValue* asObject() const { return std::get_if<ObjectValue>(&m_data); }
    /// The scene object, or nullptr (also once it is destroyed).
    scene::Object* asSceneObject() const;
    /// The shared object when it is of the class registered for T exactly.
    template <class T>
    std::shared_ptr<T> asShared() const {
        const ObjectValue* o = asObject();
        if (!o || o->tag != detail::typeTag<T>())
            return nullptr;
        return std::shared_ptr<T>(o->shared, static_cast<T*>(o->ptr));
    }

    /// Owner thread. Pushes the value onto the stack of its state.
    void push(lua_State* L, detail::Context& ctx) const;
    /// Owner thread. Converts the value at `idx` (never raises): numbers as
    /// doubles, tables with a value-type metatable as that value type, other
    /// tables and functions as references, our objects as objects; other
    /// userdata, threads and destroyed objects as nil.
    static Value fromStack(lua_State* L, detail::Context& ctx, int idx);

  private:
    template <class T>
    T getOr() const {
        const T* p = std::get_if<T>(&m_data);
        return p ? *p : T{};
    }
    ValueKind m_kind = ValueKind::Nil;
    std::variant<std::monostate, bool, double, std::string, scene::Vector2, scene::Vector3,
                 scene::Vector4, scene::Color, scene::Quaternion, LuaTable, LuaFunction,
                 ObjectValue>
        m_data;
};

}  // namespace pc::bind
