#pragma once

#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>

namespace pc::bind {

/// Why a script's number cannot become a host integer.
enum class IntegerFault { None, NotFinite, OutOfRange, NotWhole };

/// Any thread. Why `d` cannot become a T; None when it can. The range is
/// checked on the double itself, before any cast (casting a double that the
/// integer type cannot hold is undefined). With `wholeOnly` a fraction is a
/// fault too; without, the value is truncated toward zero first.
template <class T>
IntegerFault integerFault(double d, bool wholeOnly) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if (!std::isfinite(d))
        return IntegerFault::NotFinite;
    const double t = std::trunc(d);
    // Both bounds are exact as doubles: zero or a power of two for every
    // width (max() + 1 rounds to the power of two for 64 bits as well).
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hiExclusive = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (t < lo || t >= hiExclusive)
        return IntegerFault::OutOfRange;
    if (wholeOnly && t != d)
        return IntegerFault::NotWhole;
    return IntegerFault::None;
}

/// Any thread. `d` truncated toward zero as a T; only for a value that
/// integerFault<T>(d, ...) accepts.
template <class T>
T toInteger(double d) {
    return static_cast<T>(std::trunc(d));
}

/// Any thread. "number is not finite", "number out of range", "number is not
/// a whole number" (empty for None).
constexpr std::string_view describe(IntegerFault fault) {
    switch (fault) {
        case IntegerFault::None:
            return {};
        case IntegerFault::NotFinite:
            return "number is not finite";
        case IntegerFault::OutOfRange:
            return "number out of range";
        case IntegerFault::NotWhole:
            return "number is not a whole number";
    }
    return {};
}

/// Any thread. Whether the double can become a float: any value inside the
/// float range, an infinity or NaN (a finite double beyond it cannot).
inline bool fitsFloat(double d) {
    return !std::isfinite(d) ||
           std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max());
}

}  // namespace pc::bind
