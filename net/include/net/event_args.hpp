#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace pc::net {

/// A body as it travels on the wire.
using Bytes = std::vector<std::uint8_t>;

/// Bytes that the event queue holds for the delivery in progress: valid
/// only while the handler runs.
struct ByteView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

/// One fired argument. The I/O side fires the narrow types it decoded (a
/// 16-bit event number, a 32-bit call id, a byte body); handlers declare the
/// types they want and receive widened copies. `std::monostate` is "none".
using EventValue = std::variant<std::monostate, bool, std::int16_t, std::int32_t, std::int64_t,
                                double, std::string, Bytes, ByteView>;

/// The argument array of one firing; shared by every delivery of it.
using EventArgs = std::vector<EventValue>;

/// Raised inside a delivery when the fired arguments do not fit the handler's
/// parameters (count or type); the queue logs it like any handler failure.
class EventArgumentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Any thread. The name of the value's type as argument errors show it.
std::string_view eventValueTypeName(const EventValue& value);

namespace detail {
[[noreturn]] void throwArgumentType(std::size_t index, std::string_view wanted,
                                    const EventValue& got);
}  // namespace detail

/// Any thread. Converts argument `index` to the parameter type `P`, widening
/// numbers (a 16-bit integer fills a 32-bit or 64-bit parameter, any integer a
/// double) and treating text and bytes alike; throws EventArgumentError for
/// anything else. Never narrows. A `std::span<const std::uint8_t>` parameter
/// views the text or bytes in place, valid while the delivery runs.
template <class P>
P eventArgAs(const EventArgs& args, std::size_t index) {
    using T = std::remove_cvref_t<P>;
    const EventValue& v = args.at(index);
    if constexpr (std::is_same_v<T, EventValue>) {
        return v;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (auto* b = std::get_if<bool>(&v))
            return *b;
        detail::throwArgumentType(index, "bool", v);
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        if (auto* n = std::get_if<std::int16_t>(&v))
            return *n;
        detail::throwArgumentType(index, "int16", v);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        if (auto* n = std::get_if<std::int16_t>(&v))
            return *n;
        if (auto* n = std::get_if<std::int32_t>(&v))
            return *n;
        detail::throwArgumentType(index, "int32", v);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (auto* n = std::get_if<std::int16_t>(&v))
            return *n;
        if (auto* n = std::get_if<std::int32_t>(&v))
            return *n;
        if (auto* n = std::get_if<std::int64_t>(&v))
            return *n;
        detail::throwArgumentType(index, "int64", v);
    } else if constexpr (std::is_same_v<T, double>) {
        if (auto* n = std::get_if<std::int16_t>(&v))
            return *n;
        if (auto* n = std::get_if<std::int32_t>(&v))
            return *n;
        if (auto* n = std::get_if<std::int64_t>(&v))
            return static_cast<double>(*n);
        if (auto* d = std::get_if<double>(&v))
            return *d;
        detail::throwArgumentType(index, "number", v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (auto* s = std::get_if<std::string>(&v))
            return *s;
        if (auto* b = std::get_if<Bytes>(&v))
            return std::string(b->begin(), b->end());
        if (auto* b = std::get_if<ByteView>(&v))
            return std::string(reinterpret_cast<const char*>(b->data), b->size);
        detail::throwArgumentType(index, "string", v);
    } else if constexpr (std::is_same_v<T, Bytes>) {
        if (auto* b = std::get_if<Bytes>(&v))
            return *b;
        if (auto* s = std::get_if<std::string>(&v))
            return Bytes(s->begin(), s->end());
        if (auto* b = std::get_if<ByteView>(&v))
            return Bytes(b->data, b->data + b->size);
        detail::throwArgumentType(index, "bytes", v);
    } else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
        if (auto* b = std::get_if<Bytes>(&v))
            return T(*b);
        if (auto* s = std::get_if<std::string>(&v))
            return T(reinterpret_cast<const std::uint8_t*>(s->data()), s->size());
        if (auto* b = std::get_if<ByteView>(&v))
            return T(b->data, b->size);
        detail::throwArgumentType(index, "bytes", v);
    } else {
        static_assert(!sizeof(T), "unsupported event handler parameter type");
    }
}

}  // namespace pc::net
