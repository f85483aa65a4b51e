#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pc::scene {

/// Run-time type description of an Object class: its registered name and its
/// base. Immutable statics; safe to read from any thread.
struct TypeInfo {
    std::string_view name;
    const TypeInfo* base = nullptr;

    /// True when this type is `other` or derives from it.
    bool isA(const TypeInfo& other) const {
        for (const TypeInfo* t = this; t; t = t->base) {
            if (t == &other)
                return true;
        }
        return false;
    }
};

/// Declares the type info of an Object class. Put it in the public section.
#define PC_OBJECT_TYPE(Class, Base)                                           \
    static const ::pc::scene::TypeInfo& staticType() {                        \
        static const ::pc::scene::TypeInfo info{#Class, &Base::staticType()}; \
        return info;                                                          \
    }                                                                         \
    const ::pc::scene::TypeInfo& type() const override {                      \
        return staticType();                                                  \
    }

class Object;

namespace detail {
/// Shared between an object and every handle to it; cleared when the object dies.
struct Liveness {
    Object* target = nullptr;
};
}  // namespace detail

/// Root of every engine object (scene objects, components, assets): identity,
/// name, type info and destroyed state. Main thread only unless stated.
class Object {
  public:
    Object();
    explicit Object(std::string name);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    static const TypeInfo& staticType() {
        static const TypeInfo info{"Object", nullptr};
        return info;
    }
    virtual const TypeInfo& type() const { return staticType(); }

    /// Unique for the process, never reused.
    uint64_t id() const { return m_id; }
    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    /// Marked for deferred destruction: lookups skip it from now on.
    bool pendingDestroy() const { return m_pendingDestroy; }
    /// Destroyed: every handle reads as missing.
    bool destroyed() const { return m_live->target == nullptr; }
    /// Neither destroyed nor pending destruction.
    bool alive() const { return !m_pendingDestroy && !destroyed(); }

    template <class T>
    bool is() const {
        return type().isA(T::staticType());
    }

    /// The liveness token handles share. Main thread only.
    const std::shared_ptr<detail::Liveness>& liveness() const { return m_live; }

  protected:
    /// For the owner (scene) only.
    void markPendingDestroy() { m_pendingDestroy = true; }
    void markDestroyed() { m_live->target = nullptr; }
    friend class Scene;
    friend class SceneObject;

  private:
    uint64_t m_id;
    std::string m_name;
    bool m_pendingDestroy = false;
    std::shared_ptr<detail::Liveness> m_live;
};

/// A non-owning reference that reads as missing once its target is destroyed.
/// Copyable; main thread only (the token is not atomic).
template <class T>
class Handle {
  public:
    Handle() = default;
    Handle(std::nullptr_t) {}
    Handle(T* target) : m_live(target ? target->liveness() : nullptr) {}
    Handle(T& target) : m_live(target.liveness()) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Handle(const Handle<U>& other) : m_live(other.m_live) {}

    /// The target, or nullptr once it is destroyed (or for an empty handle).
    T* get() const { return m_live && m_live->target ? static_cast<T*>(m_live->target) : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    /// Missing: empty or destroyed.
    bool missing() const { return get() == nullptr; }
    void reset() { m_live.reset(); }

    /// Same target (two handles of destroyed targets compare equal only when
    /// they were handles of the same object).
    template <class U>
    bool sameTarget(const Handle<U>& other) const {
        return m_live == other.m_live;
    }

  private:
    template <class U>
    friend class Handle;
    std::shared_ptr<detail::Liveness> m_live;
};

/// A checked down-cast over the registered type info.
template <class T>
T* objectCast(Object* o) {
    return o && o->is<T>() ? static_cast<T*>(o) : nullptr;
}

}  // namespace pc::scene
