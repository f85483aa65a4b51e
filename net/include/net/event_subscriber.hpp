#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "net/event_args.hpp"
#include "runtime/scene/component.hpp"
#include "runtime/scene/object.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::net {

/// A subscription's method, bound to its object when subscribing. Called on
/// the main thread by the queue's delivery; may throw (the queue logs it).
using EventMethod = std::function<void(const EventArgs&)>;

/// The object side of a subscription. Host objects get one from
/// `subscriberOf`; the Lua layer plugs in its own for script tables.
///
/// A subscriber may be released on any thread (a drop of queued events on an
/// I/O thread releases the deliveries that held it), so an implementation that
/// owns main-thread resources must hand them back through the main queue.
class EventSubscriber {
  public:
    virtual ~EventSubscriber() = default;
    /// Any thread. Identity of the subscribing object: two subscribers of one
    /// object return the same value. Used to unsubscribe and to replace a
    /// repeated subscription.
    virtual const void* identity() const = 0;
    /// Main thread. False once the object is destroyed or released; the queue
    /// then skips its deliveries and drops its subscriptions.
    virtual bool alive() const = 0;
    /// Main thread. The object's text form for log lines.
    virtual std::string text() const = 0;
    /// Main thread. The object's public method named `funcname` bound to the
    /// object, or an empty function when its class has none.
    virtual EventMethod resolve(std::string_view funcname) const = 0;
};

/// The methods of a host class that the queue can call by name. A class that
/// subscribes declares `static const EventMethods<Self>& eventMethods();`
/// returning a function-local static built once. Read-only after set-up, so
/// any thread may look names up.
template <class T>
class EventMethods {
  public:
    using Invoker = std::function<void(T&, const EventArgs&)>;

    /// Set-up only. A method with typed parameters; the fired arguments must
    /// match in count and convert as `eventArgAs` says.
    template <class... P>
    EventMethods& add(std::string name, void (T::*method)(P...)) {
        m_methods.insert_or_assign(std::move(name), [method](T& obj, const EventArgs& args) {
            if (args.size() != sizeof...(P)) {
                throw EventArgumentError(
                    fmt::format("expected {} arguments, got {}", sizeof...(P), args.size()));
            }
            call(obj, method, args, std::index_sequence_for<P...>{});
        });
        return *this;
    }
    /// Set-up only. A method that takes the argument array as fired.
    EventMethods& add(std::string name, void (T::*method)(const EventArgs&)) {
        m_methods.insert_or_assign(
            std::move(name), [method](T& obj, const EventArgs& args) { (obj.*method)(args); });
        return *this;
    }
    /// Any thread. The invoker of `name`, or nullptr.
    const Invoker* find(std::string_view name) const {
        auto it = m_methods.find(name);
        return it == m_methods.end() ? nullptr : &it->second;
    }

  private:
    template <class... P, std::size_t... I>
    static void call(T& obj, void (T::*method)(P...), const EventArgs& args,
                     std::index_sequence<I...>) {
        (obj.*method)(eventArgAs<P>(args, I)...);
    }

    std::map<std::string, Invoker, std::less<>> m_methods;
};

/// A class the queue can call by name.
template <class T>
concept HasEventMethods = requires {
    { T::eventMethods() } -> std::convertible_to<const EventMethods<T>&>;
};

namespace detail {
/// Readable type name of a plain class (for "not found method" lines).
std::string demangledName(const std::type_info& type);
}  // namespace detail

/// A scene object or component subscribed through a handle: once the target
/// is destroyed it reads as missing, so its deliveries are skipped.
template <HasEventMethods T>
requires std::derived_from<T, scene::Object>
class HandleSubscriber final : public EventSubscriber {
  public:
    /// Main thread.
    explicit HandleSubscriber(T& target) : m_handle(target), m_identity(target.liveness().get()) {}

    const void* identity() const override { return m_identity; }
    bool alive() const override { return !m_handle.missing(); }
    std::string text() const override {
        T* t = m_handle.get();
        if (!t)
            return "(destroyed)";
        if constexpr (std::derived_from<T, scene::Component>) {
            return fmt::format("{} ({})", t->objectName(), t->type().name);
        } else {
            return fmt::format("{} ({})", t->name(), t->type().name);
        }
    }
    EventMethod resolve(std::string_view funcname) const override {
        const auto* invoker = T::eventMethods().find(funcname);
        if (!invoker)
            return {};
        return [handle = m_handle, invoker](const EventArgs& args) {
            if (T* t = handle.get())
                (*invoker)(*t, args);
        };
    }

  private:
    scene::Handle<T> m_handle;
    const void* m_identity;
};

/// A plain object owned through shared pointers, subscribed weakly: once the
/// last owner lets it go its deliveries are skipped.
template <HasEventMethods T>
class SharedSubscriber final : public EventSubscriber {
  public:
    /// Any thread.
    explicit SharedSubscriber(const std::shared_ptr<T>& target)
        : m_target(target), m_identity(target.get()) {}

    const void* identity() const override { return m_identity; }
    bool alive() const override { return !m_target.expired(); }
    std::string text() const override { return detail::demangledName(typeid(T)); }
    EventMethod resolve(std::string_view funcname) const override {
        const auto* invoker = T::eventMethods().find(funcname);
        if (!invoker)
            return {};
        return [weak = m_target, invoker](const EventArgs& args) {
            if (auto t = weak.lock())
                (*invoker)(*t, args);
        };
    }

  private:
    std::weak_ptr<T> m_target;
    const void* m_identity;
};

/// Main thread. A subscriber for a scene object or component.
template <class T>
requires std::derived_from<T, scene::Object> && HasEventMethods<T> std::shared_ptr<EventSubscriber>
subscriberOf(T& target) {
    return std::make_shared<HandleSubscriber<T>>(target);
}
/// Any thread. A weak subscriber for a shared plain object; null for null.
template <HasEventMethods T>
std::shared_ptr<EventSubscriber> subscriberOf(const std::shared_ptr<T>& target) {
    if (!target)
        return nullptr;
    return std::make_shared<SharedSubscriber<T>>(target);
}

/// Any thread. The identity `subscriberOf(target)->identity()` would report.
inline const void* subscriberIdentity(const scene::Object& target) {
    return target.liveness().get();
}
template <class T>
const void* subscriberIdentity(const std::shared_ptr<T>& target) {
    return target.get();
}

/// What the queue's typed overloads accept: a scene object (by reference) or
/// a shared plain object, but not a ready-made subscriber.
template <class O>
concept HostSubscriber =
    !std::is_convertible_v<const O&, std::shared_ptr<EventSubscriber>> && requires(O & o) {
    subscriberOf(o);
};

}  // namespace pc::net
