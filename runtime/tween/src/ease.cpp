/*
 * Turns linear progress into eased progress and converts eases from numbers and to names.
 * evaluate() settles the two ends and the two special eases, then splits the rest into a curve and
 * one of three forms, all built from in(). That arithmetic needs the enum to keep its curves in
 * groups of three, in the order of the cases of in().
 */
#include "runtime/tween/ease.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace pc::tween {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// The usual overshoot of the back curves (about 10 %).
constexpr float kBack = 1.70158f;

float outBounce(float t) {
    // Four parabolas that join at height 1. The second is centred on 1.5 / d, and 0.5 / d away
    // from there it reaches 0.25 + 0.75 = 1. Changing one constant alone opens a gap.
    constexpr float n = 7.5625f, d = 2.75f;
    if (t < 1 / d)
        return n * t * t;
    if (t < 2 / d) {
        t -= 1.5f / d;
        return n * t * t + 0.75f;
    }
    if (t < 2.5f / d) {
        t -= 2.25f / d;
        return n * t * t + 0.9375f;
    }
    t -= 2.625f / d;
    return n * t * t + 0.984375f;
}

/// The "in" form of each curve; out and in-out are made from it.
float in(int curve, float t) {
    switch (curve) {
        case 0:
            return 1 - std::cos(t * kPi / 2);
        case 1:
            return t * t;
        case 2:
            return t * t * t;
        case 3:
            return t * t * t * t;
        case 4:
            return t * t * t * t * t;
        case 5:
            // The power is still 2^-10 at t = 0, so the start is set to 0 apart.
            return t <= 0 ? 0 : std::pow(2.0f, 10 * t - 10);
        case 6:
            return 1 - std::sqrt(std::max(0.0f, 1 - t * t));
        case 7: {
            if (t <= 0 || t >= 1)
                return t <= 0 ? 0 : 1;
            return -std::pow(2.0f, 10 * t - 10) * std::sin((t * 10 - 10.75f) * (2 * kPi / 3));
        }
        case 8:
            // Dips to about -0.1 near t = 0.42, so users of the result must accept values outside
            // 0..1.
            return t * t * ((kBack + 1) * t - kBack);
        default:
            return 1 - outBounce(1 - t);
    }
}

// Indexed by the enum's number, so the order must match that of Ease.
constexpr std::array<std::string_view, kEaseCount> kNames = {
    "Default",   "Linear",    "InSine",     "OutSine",    "InOutSine",    "InQuad",    "OutQuad",
    "InOutQuad", "InCubic",   "OutCubic",   "InOutCubic", "InQuart",      "OutQuart",  "InOutQuart",
    "InQuint",   "OutQuint",  "InOutQuint", "InExpo",     "OutExpo",      "InOutExpo", "InCirc",
    "OutCirc",   "InOutCirc", "InElastic",  "OutElastic", "InOutElastic", "InBack",    "OutBack",
    "InOutBack", "InBounce",  "OutBounce",  "InOutBounce"};

}  // namespace

std::optional<Ease> easeFromNumber(int number) {
    if (number < 0 || number >= kEaseCount)
        return std::nullopt;
    return static_cast<Ease>(number);
}

std::string_view easeName(Ease ease) {
    const int n = static_cast<int>(ease);
    return n >= 0 && n < kEaseCount ? kNames[static_cast<size_t>(n)] : "Default";
}

float evaluate(Ease ease, float t) {
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    if (ease == Ease::Linear)
        return t;
    if (ease == Ease::Default)
        ease = Ease::OutQuad;
    // OutCubic stands 7 places after InSine: 7 / 3 = 2 picks the cube and 7 % 3 = 1 the out form.
    const int index = static_cast<int>(ease) - static_cast<int>(Ease::InSine);
    const int curve = index / 3;
    switch (index % 3) {
        case 0:
            return in(curve, t);
        case 1:
            return 1 - in(curve, 1 - t);
        default:
            // Two half-size copies that meet in the middle: at t = 0.5 the second gives 1 - 1 / 2
            // = 0.5.
            return t < 0.5f ? in(curve, 2 * t) / 2 : 1 - in(curve, 2 - 2 * t) / 2;
    }
}

}  // namespace pc::tween
