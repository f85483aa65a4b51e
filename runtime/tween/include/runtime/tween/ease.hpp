#pragma once

#include <optional>
#include <string_view>

namespace pc::tween {

/// How a tween's time (0..1) maps to its progress. The numbers are what files
/// and scripts give: 0 is the default (ease-out quadratic), 1 linear, then in,
/// out and in-out of each curve.
enum class Ease {
    Default = 0,
    Linear = 1,
    InSine,
    OutSine,
    InOutSine,
    InQuad,
    OutQuad,
    InOutQuad,
    InCubic,
    OutCubic,
    InOutCubic,
    InQuart,
    OutQuart,
    InOutQuart,
    InQuint,
    OutQuint,
    InOutQuint,
    InExpo,
    OutExpo,
    InOutExpo,
    InCirc,
    OutCirc,
    InOutCirc,
    InElastic,
    OutElastic,
    InOutElastic,
    InBack,
    OutBack,
    InOutBack,
    InBounce,
    OutBounce,
    InOutBounce,
};

inline constexpr int kEaseCount = static_cast<int>(Ease::InOutBounce) + 1;

/// Any thread. The ease of a file's or script's number; nothing outside 0..31.
std::optional<Ease> easeFromNumber(int number);
/// Any thread. Its name as scripts see it ("Default", "Linear", "InSine", ...).
std::string_view easeName(Ease ease);
/// Any thread. Progress at time `t` (0 gives 0, 1 gives 1; elastic and back
/// go outside 0..1 between).
float evaluate(Ease ease, float t);

}  // namespace pc::tween
