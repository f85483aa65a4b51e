#pragma once

#include <cstdint>
#include <cstring>

namespace pc::pb::wire {

/// Reads a varint of at most ten bytes; false when it runs past `end` or is
/// longer. `p` moves past it on success.
inline bool readVarint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& out) {
    if (p < end && *p < 0x80) {
        out = *p++;
        return true;
    }
    std::uint64_t v = 0;
    const std::uint8_t* q = p;
    for (int shift = 0; shift < 70; shift += 7) {
        if (q >= end)
            return false;
        const std::uint8_t b = *q++;
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) {
            out = v;
            p = q;
            return true;
        }
    }
    return false;
}

/// Reads `n` (4 or 8) little-endian bytes; false when fewer remain.
template <class T>
inline bool readFixed(const std::uint8_t*& p, const std::uint8_t* end, T& out) {
    if (static_cast<std::size_t>(end - p) < sizeof(T))
        return false;
    std::memcpy(&out, p, sizeof(T));  // the wire is little-endian, as is this host
    p += sizeof(T);
    return true;
}

/// The bytes a varint of `v` takes.
inline int varintSize(std::uint64_t v) {
    int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

inline std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

}  // namespace pc::pb::wire
