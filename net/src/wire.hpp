#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Fixed-width integer access in either byte order, independent of the host's.
// Each is one load or store and at most one byte swap: frame headers are read
// once per frame on the receive path.
namespace pc::net::wire {

namespace detail {

template <class U>
U swapped(U u) {
    if constexpr (sizeof(U) == 1)
        return u;
    else if constexpr (sizeof(U) == 2)
        return static_cast<U>(__builtin_bswap16(u));
    else if constexpr (sizeof(U) == 4)
        return static_cast<U>(__builtin_bswap32(u));
    else
        return static_cast<U>(__builtin_bswap64(u));
}

template <class T, std::endian Order>
T get(const std::uint8_t* in) {
    using U = std::make_unsigned_t<T>;
    U u;
    std::memcpy(&u, in, sizeof(U));
    if constexpr (std::endian::native != Order)
        u = swapped(u);
    return static_cast<T>(u);
}

template <std::endian Order, class T>
void put(std::uint8_t* out, T value) {
    using U = std::make_unsigned_t<T>;
    auto u = static_cast<U>(value);
    if constexpr (std::endian::native != Order)
        u = swapped(u);
    std::memcpy(out, &u, sizeof(U));
}

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

}  // namespace detail

template <class T>
void putBig(std::uint8_t* out, T value) {
    detail::put<std::endian::big>(out, value);
}

template <class T>
T getBig(const std::uint8_t* in) {
    return detail::get<T, std::endian::big>(in);
}

template <class T>
void putLittle(std::uint8_t* out, T value) {
    detail::put<std::endian::little>(out, value);
}

template <class T>
T getLittle(const std::uint8_t* in) {
    return detail::get<T, std::endian::little>(in);
}

}  // namespace pc::net::wire
