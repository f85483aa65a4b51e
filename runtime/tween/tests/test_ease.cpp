/*
 * Checks the curves behind evaluate() from three sides: the fixed ends, a table of points with
 * their values spelled out, and places where a curve leaves 0..1. The last test covers the mapping
 * from numbers to curves, which the first test also relies on to walk the whole list.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/tween/ease.hpp"

namespace pc::tween {
namespace {

TEST(Ease, EveryCurveStartsAtZeroAndEndsAtOne) {
    for (int n = 0; n < kEaseCount; ++n) {
        // The result is dereferenced unchecked, so the numbers 0 to kEaseCount - 1 have to map to
        // a curve without gaps.
        const Ease e = *easeFromNumber(n);
        SCOPED_TRACE(easeName(e));
        // Around 0 this comparison allows next to no rounding, so a curve has to return 0 itself
        // here and not a small leftover such as 2^-10.
        EXPECT_FLOAT_EQ(evaluate(e, 0), 0);
        EXPECT_FLOAT_EQ(evaluate(e, 1), 1);
        // Times outside 0..1 are held at the ends.
        EXPECT_FLOAT_EQ(evaluate(e, -0.5f), 0);
        EXPECT_FLOAT_EQ(evaluate(e, 2), 1);
    }
}

TEST(Ease, KnownPoints) {
    struct Point {
        Ease ease;
        float t;
        float expected;
    };
    const Point points[] = {
        {Ease::Default, 0.5f, 0.75f},  // ease-out quadratic
        {Ease::Linear, 0.3f, 0.3f},
        {Ease::InSine, 0.5f, 1 - std::sqrt(0.5f)},
        {Ease::OutSine, 0.5f, std::sqrt(0.5f)},
        {Ease::InOutSine, 0.25f, (1 - std::sqrt(0.5f)) / 2},
        {Ease::InQuad, 0.5f, 0.25f},
        {Ease::OutQuad, 0.5f, 0.75f},
        {Ease::InOutQuad, 0.25f, 0.125f},
        {Ease::InOutQuad, 0.75f, 0.875f},
        {Ease::InCubic, 0.5f, 0.125f},
        {Ease::OutCubic, 0.5f, 0.875f},
        {Ease::InQuart, 0.5f, 0.0625f},
        {Ease::OutQuint, 0.5f, 1 - 0.03125f},
        {Ease::InExpo, 0.5f, 0.03125f},
        {Ease::OutExpo, 0.5f, 1 - 0.03125f},
        {Ease::InCirc, 0.5f, 1 - std::sqrt(0.75f)},
        {Ease::InOutCirc, 0.5f, 0.5f},
        {Ease::InBack, 0.5f, 0.25f * (2.70158f * 0.5f - 1.70158f)},
        {Ease::OutBounce, 0.5f, 7.5625f * (0.5f - 1.5f / 2.75f) * (0.5f - 1.5f / 2.75f) + 0.75f},
        {Ease::InBounce, 0.5f,
         1 - (7.5625f * (0.5f - 1.5f / 2.75f) * (0.5f - 1.5f / 2.75f) + 0.75f)},
        {Ease::InOutBounce, 0.5f, 0.5f},
        {Ease::InOutElastic, 0.5f, 0.5f},
        {Ease::InElastic, 0.5f,
         -std::pow(2.0f, -5.0f) * std::sin((5 - 10.75f) * 2 * 3.14159265f / 3)},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(std::string(easeName(p.ease)) + " at " + std::to_string(p.t));
        EXPECT_NEAR(evaluate(p.ease, p.t), p.expected, 1e-5);
    }
}

TEST(Ease, OvershootingCurvesLeaveZeroToOne) {
    // With the formula in the InBack row above, 0.3 gives 0.09 * (0.810 - 1.702), about -0.08.
    EXPECT_LT(evaluate(Ease::InBack, 0.3f), 0);
    EXPECT_GT(evaluate(Ease::OutBack, 0.7f), 1);
    EXPECT_GT(evaluate(Ease::OutElastic, 0.1f), 1);
}

TEST(Ease, NumbersOutsideTheListAreRefused) {
    EXPECT_EQ(easeFromNumber(0), Ease::Default);
    EXPECT_EQ(easeFromNumber(31), Ease::InOutBounce);
    EXPECT_EQ(easeFromNumber(6), Ease::OutQuad);
    // 31 is the last curve, so 32 is the first number refused; a refusal is an empty result, which
    // tests as false.
    EXPECT_FALSE(easeFromNumber(32));
    EXPECT_FALSE(easeFromNumber(-1));
    EXPECT_EQ(easeName(Ease::OutBack), "OutBack");
}

}  // namespace
}  // namespace pc::tween
