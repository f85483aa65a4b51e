#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/scene/component.hpp"
#include "runtime/scene/math.hpp"

namespace pc::scene {

/// Sets one field of a component from a JSON value; throws
/// nlohmann::json::exception (or std::exception) for a value of the wrong kind.
using FieldSetter = std::function<void(Component&, const nlohmann::json&)>;

/// A registered component type: its name, how to make one, and the fields a
/// scene or template file may set.
struct ComponentType {
    std::string name;
    const TypeInfo* info = nullptr;
    std::function<std::unique_ptr<Component>()> factory;
    std::map<std::string, FieldSetter, std::less<>> fields;
};

/// Adds fields to a registered type; returned by ComponentRegistry::add.
template <class T>
class ComponentTypeBuilder {
  public:
    explicit ComponentTypeBuilder(ComponentType* type) : m_type(type) {}
    /// A field stored in a data member; the JSON value converts with
    /// nlohmann's get<F>() (math types included, see math_json.hpp).
    template <class F>
    ComponentTypeBuilder& field(std::string name, F T::*member) {
        if (m_type) {
            m_type->fields[std::move(name)] = [member](Component& c, const nlohmann::json& v) {
                static_cast<T&>(c).*member = v.get<F>();
            };
        }
        return *this;
    }
    /// A field with its own setter.
    ComponentTypeBuilder& field(std::string name,
                                std::function<void(T&, const nlohmann::json&)> set) {
        if (m_type) {
            m_type->fields[std::move(name)] = [set = std::move(set)](Component& c,
                                                                     const nlohmann::json& v) {
                set(static_cast<T&>(c), v);
            };
        }
        return *this;
    }

  private:
    ComponentType* m_type;
};

/// Process-wide table of component types by registered name.
///
/// Registration is explicit: each library that defines components offers a
/// `registerXxxComponents()` function that calls `add` for each of them, and
/// the program (or a test) calls it at start. Static self-registering objects
/// are avoided on purpose: a static library's object file that nothing else
/// references is dropped by the linker, and its registrar with it. `add` is
/// idempotent, so calling a registration function twice is harmless.
/// Main thread only.
class ComponentRegistry {
  public:
    /// Registers T under `name` (default: its type name). Registering the same
    /// name again for the same type keeps the first entry and returns it; for
    /// another type it logs an error and the returned builder does nothing.
    template <class T>
    static ComponentTypeBuilder<T> add(std::string_view name = {}) {
        std::string n(name.empty() ? T::staticType().name : name);
        ComponentType* t =
            addType(n, &T::staticType(), [] { return std::unique_ptr<Component>(new T()); });
        return ComponentTypeBuilder<T>(t);
    }
    /// The type registered under `name`, or nullptr.
    static const ComponentType* find(std::string_view name);
    /// Creates a component of a registered type; nullptr for an unknown name.
    static std::unique_ptr<Component> create(std::string_view name);
    /// Every registered name, sorted.
    static std::vector<std::string> names();
    /// Removes a type (tests).
    static void remove(std::string_view name);

  private:
    static ComponentType* addType(const std::string& name, const TypeInfo* info,
                                  std::function<std::unique_ptr<Component>()> factory);
};

}  // namespace pc::scene
