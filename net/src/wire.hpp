/*
 * Moves integers to and from memory byte by byte through a 64-bit value, so the pointer needs no
 * alignment. The caller must provide sizeof(T) bytes there; nothing checks it.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Fixed-width integer access in either byte order, independent of the host's.
namespace pc::net::wire {

template <class T>
void putBig(std::uint8_t* out, T value) {
    auto u = static_cast<std::uint64_t>(value);
    // A 2-byte 0x1234 is shifted by 8, then 0, giving 12 34.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<std::uint8_t>(u >> (8 * (sizeof(T) - 1 - i)));
}

template <class T>
T getBig(const std::uint8_t* in) {
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        u = (u << 8) | in[i];
    return static_cast<T>(u);
}

template <class T>
void putLittle(std::uint8_t* out, T value) {
    auto u = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

template <class T>
T getLittle(const std::uint8_t* in) {
    std::uint64_t u = 0;
    // Starts at the last byte, the most significant: 34 12 gives 0x12, then 0x1234.
    for (std::size_t i = sizeof(T); i-- > 0;)
        u = (u << 8) | in[i];
    return static_cast<T>(u);
}

}  // namespace pc::net::wire
