/*
 * Turns event argument and C++ types into readable names for error messages; EventQueue uses the
 * demangled form when it logs a handler's exception.
 */
#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "net/event_args.hpp"
#include "net/event_subscriber.hpp"

namespace pc::net {

std::string_view eventValueTypeName(const EventValue& value) {
    static constexpr std::string_view kNames[] = {"none",   "bool",   "int16", "int32", "int64",
                                                  "number", "string", "bytes", "bytes"};
    // Checks the count only: names must follow the variant's order by hand, since index() picks
    // them.
    static_assert(std::size(kNames) == std::variant_size_v<EventValue>);
    return kNames[value.index()];
}

namespace detail {

void throwArgumentType(std::size_t index, std::string_view wanted, const EventValue& got) {
    // Positions are reported from one, so index 0 reads "argument 1".
    throw EventArgumentError(fmt::format("argument {}: expected {}, got {}", index + 1, wanted,
                                         eventValueTypeName(got)));
}

std::string demangledName(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free rather than delete.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace detail

}  // namespace pc::net
