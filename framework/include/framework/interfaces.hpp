#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/message.hpp"

namespace pc::framework {

/// A command: run once per message it is registered for, on the sender's thread.
class ICommand {
  public:
    virtual ~ICommand() = default;
    virtual void Execute(IMessage& message) = 0;
};

/// A receiver of messages that have no command, on the sender's thread.
class IView {
  public:
    virtual ~IView() = default;
    virtual void OnMessage(IMessage& message) = 0;
};

/// Marker carried by every manager component.
class IManager {
  public:
    virtual ~IManager() = default;
};

/// A command class: the controller stores this, never an object, and makes a
/// fresh command for each execution. Cheap to copy; compares by class.
class CommandType {
  public:
    CommandType() = default;
    /// The class T (default-constructible, derived from ICommand).
    template <class T>
    static CommandType of() {
        static_assert(std::is_base_of_v<ICommand, T> && std::is_default_constructible_v<T>);
        return CommandType(+[]() -> std::unique_ptr<ICommand> { return std::make_unique<T>(); });
    }
    /// Any thread. A new object of the class; nullptr for the empty type.
    std::unique_ptr<ICommand> create() const { return m_factory ? m_factory() : nullptr; }
    bool empty() const { return m_factory == nullptr; }
    explicit operator bool() const { return !empty(); }
    bool operator==(const CommandType& other) const { return m_factory == other.m_factory; }

  private:
    using Factory = std::unique_ptr<ICommand> (*)();
    explicit CommandType(Factory f) : m_factory(f) {}
    Factory m_factory = nullptr;
};

/// The command and view registry.
class IController {
  public:
    virtual ~IController() = default;
    virtual void RegisterCommand(std::string_view messageName, CommandType commandType) = 0;
    virtual void RegisterViewCommand(IView& view, const std::vector<std::string>& commandNames) = 0;
    virtual void ExecuteCommand(IMessage& message) = 0;
    virtual void RemoveCommand(std::string_view messageName) = 0;
    virtual void RemoveViewCommand(IView& view, const std::vector<std::string>& commandNames) = 0;
    virtual bool HasCommand(std::string_view messageName) = 0;
};

}  // namespace pc::framework
