#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace pc::framework {

/// A message's payload: any copyable value, or nothing. Its text form is the
/// value's own: a `toString()` member when it has one, else its fmt form.
/// Copies share the (immutable) value, so a body may travel to another thread.
class MessageBody {
  public:
    /// No body.
    MessageBody() = default;
    MessageBody(std::nullptr_t) {}
    MessageBody(const char* text) : MessageBody(std::string(text)) {}
    template <class T, class D = std::decay_t<T>,
              class = std::enable_if_t<!std::is_same_v<D, MessageBody> &&
                                       !std::is_same_v<D, std::nullptr_t>>>
    MessageBody(T&& value) : m_holder(std::make_shared<const Typed<D>>(std::forward<T>(value))) {}

    /// Any thread. True when there is no body.
    bool empty() const { return m_holder == nullptr; }
    /// Any thread. The value's text form; "" when empty.
    std::string toString() const { return m_holder ? m_holder->text() : std::string(); }
    /// Any thread. The value when it is a T (exact type), else nullptr. Lives
    /// as long as any copy of this body.
    template <class T>
    const T* get() const {
        if (!m_holder || m_holder->type() != typeid(T))
            return nullptr;
        return &static_cast<const Typed<T>*>(m_holder.get())->value;
    }

  private:
    struct Holder {
        virtual ~Holder() = default;
        virtual std::string text() const = 0;
        virtual const std::type_info& type() const = 0;
    };
    template <class T>
    struct Typed final : Holder {
        template <class U>
        explicit Typed(U&& v) : value(std::forward<U>(v)) {}
        std::string text() const override {
            if constexpr (requires(const T& t) {
                              { t.toString() } -> std::convertible_to<std::string>;
                          }) {
                return value.toString();
            } else {
                static_assert(fmt::is_formattable<T>::value,
                              "a message body needs toString() or an fmt formatter");
                return fmt::format("{}", value);
            }
        }
        const std::type_info& type() const override { return typeid(T); }
        T value;
    };
    std::shared_ptr<const Holder> m_holder;
};

/// A named notification with an optional body and sub-type.
class IMessage {
  public:
    virtual ~IMessage() = default;
    virtual const std::string& Name() const = 0;
    virtual const MessageBody& Body() const = 0;
    virtual void SetBody(MessageBody body) = 0;
    virtual const std::string& Type() const = 0;
    virtual void SetType(std::string type) = 0;
    virtual std::string ToString() const = 0;
};

/// The frame's message. Not locked: one thread uses a message at a time
/// (the sender's, while its command or views run).
class Message : public IMessage {
  public:
    explicit Message(std::string name) : m_name(std::move(name)) {}
    Message(std::string name, MessageBody body)
        : m_name(std::move(name)), m_body(std::move(body)) {}
    Message(std::string name, MessageBody body, std::string type)
        : m_name(std::move(name)), m_type(std::move(type)), m_body(std::move(body)) {}

    /// "Notification Name: <name>\nBody:<body or null>\nType:<type or null>".
    std::string ToString() const override;
    const std::string& Name() const override { return m_name; }
    const MessageBody& Body() const override { return m_body; }
    void SetBody(MessageBody body) override { m_body = std::move(body); }
    /// "" when there is no sub-type.
    const std::string& Type() const override { return m_type; }
    void SetType(std::string type) override { m_type = std::move(type); }

  private:
    std::string m_name;
    std::string m_type;
    MessageBody m_body;
};

}  // namespace pc::framework
