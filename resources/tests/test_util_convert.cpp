/*
 * Checks the conversions from a loosely typed value to 32-bit and 64-bit integers and to float,
 * and the drawing of random numbers. Each conversion test is a table of inputs with the expected
 * value or error text, and runTable passes the rows one by one through the function under test. A
 * row expects either a value or an error. The random test draws many times to check the range and
 * then tries its edge cases.
 */
#include "resources/util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pc::resources {
namespace {

// expectedError: text the error must hold (the value as given); empty: success.
template <class T>
struct ConvertCase {
    ConvertValue value;
    // Not looked at when an error is expected; such rows hold 0 here.
    T expected;
    std::string expectedError;
};

// T has to be named by the caller, because it cannot be deduced from a table written in braces.
template <class T, class F>
void runTable(const std::vector<ConvertCase<T>>& cases, F convert) {
    for (const ConvertCase<T>& c : cases) {
        const std::string shown = std::visit(
            [](const auto& v) -> std::string {
                using V = std::decay_t<decltype(v)>;
                // std::to_string takes neither nil nor a string, so these need branches of their
                // own. The quotes tell the text "1" from the number 1 in a failure message.
                if constexpr (std::is_same_v<V, std::monostate>)
                    return "nil";
                else if constexpr (std::is_same_v<V, std::string>)
                    return "\"" + v + "\"";
                else
                    return std::to_string(v);
            },
            c.value);
        auto r = convert(c.value);
        if (c.expectedError.empty()) {
            // Ends the table on failure, because the next line reads a value that exists only on
            // success.
            ASSERT_TRUE(r.ok()) << shown << ": " << r.error();
            EXPECT_EQ(r.value(), c.expected) << shown;
        } else {
            ASSERT_FALSE(r.ok()) << shown << " gave " << r.value();
            EXPECT_NE(r.error().find(c.expectedError), std::string::npos) << r.error();
        }
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(UtilInt, RoundsHalvesToEvenAndParsesWholeNumbers) {
    using C = ConvertCase<int32_t>;
    // 2.5 lies midway between 2 and 3 and goes to the even 2, while 3.5 goes to 4. The range
    // counts after rounding: 2147483647.4 becomes the largest int and passes, 2147483647.5 becomes
    // 2147483648 and fails. Text is stricter than a number: "1.5" is refused and not rounded.
    runTable<int32_t>(
        {
            C{2.5, 2, ""},
            C{3.5, 4, ""},
            C{-2.5, -2, ""},
            C{-3.5, -4, ""},
            C{0.5, 0, ""},
            C{2.4999999, 2, ""},
            C{2.5000001, 3, ""},
            C{-0.7, -1, ""},
            C{2147483647.4, 2147483647, ""},
            C{-2147483648.5, std::numeric_limits<int32_t>::min(), ""},
            C{2147483647.5, 0, "2147483647.5"},
            C{-2147483648.6, 0, "out of range"},
            C{kNaN, 0, "not a finite number"},
            C{kInf, 0, "not a finite number"},
            C{int64_t{5000000000}, 0, "5000000000"},
            C{int64_t{-7}, -7, ""},
            C{true, 1, ""},
            C{false, 0, ""},
            C{std::monostate{}, 0, ""},
            C{std::string("42"), 42, ""},
            C{std::string(" -7 "), -7, ""},
            C{std::string("+8"), 8, ""},
            C{std::string("-2147483648"), std::numeric_limits<int32_t>::min(), ""},
            C{std::string("2147483648"), 0, "\"2147483648\" is out of range"},
            C{std::string("1.5"), 0, "\"1.5\" is not a whole number"},
            C{std::string("12x"), 0, "\"12x\""},
            C{std::string(""), 0, "not a whole number"},
            C{std::string("  "), 0, "not a whole number"},
            C{std::string("+-1"), 0, "\"+-1\""},
            C{std::string("0x10"), 0, "\"0x10\""},
            C{std::string("1 2"), 0, "\"1 2\""},
        },
        [](const ConvertValue& v) { return Util::Int(v); });
}

TEST(UtilLong, CoversTheWholeSixtyFourBitRange) {
    using C = ConvertCase<int64_t>;
    // A double holds 2^63 exactly but not the largest int64, 2^63 - 1, so the upper limit must
    // itself be refused, whereas -2^63 is the smallest int64 and is accepted.
    runTable<int64_t>(
        {
            C{2.5, 2, ""},
            C{5000000000.5, 5000000000, ""},
            C{-9223372036854775808.0, std::numeric_limits<int64_t>::min(), ""},
            C{9223372036854775808.0, 0, "out of range"},
            C{std::string("9223372036854775807"), std::numeric_limits<int64_t>::max(), ""},
            C{std::string("9223372036854775808"), 0, "\"9223372036854775808\" is out of range"},
            C{std::string("-9223372036854775809"), 0, "out of range"},
            C{std::string("7.0"), 0, "not a whole number"},
            C{int64_t{5000000000}, 5000000000, ""},
        },
        [](const ConvertValue& v) { return Util::Long(v); });
}

TEST(UtilFloat, RoundsToTwoDecimalsHalvesToEven) {
    using C = ConvertCase<float>;
    // 0.125 is 12.5 hundredths and goes to the even 12; 0.375 is 37.5 and goes to 38.
    runTable<float>(
        {
            // Halves exactly representable in binary go to the even neighbour.
            C{0.125, 0.12f, ""},
            C{0.375, 0.38f, ""},
            C{-0.125, -0.12f, ""},
            // The float nearest 2.675 lies below the half, that of 0.025 above it.
            C{2.675, 2.67f, ""},
            C{0.025, 0.03f, ""},
            C{3.14159, 3.14f, ""},
            C{int64_t{7}, 7.0f, ""},
            C{true, 1.0f, ""},
            C{std::monostate{}, 0.0f, ""},
            C{std::string("3.14159"), 3.14f, ""},
            C{std::string(" 1e2 "), 100.0f, ""},
            C{std::string("+.5"), 0.5f, ""},
            C{std::string("-0.375"), -0.38f, ""},
            C{std::string("abc"), 0.0f, "\"abc\" is not a number"},
            C{std::string("1.5x"), 0.0f, "\"1.5x\""},
            C{std::string("inf"), 0.0f, "\"inf\""},
            C{std::string("nan"), 0.0f, "\"nan\""},
            C{std::string("1e40"), 0.0f, "\"1e40\" is out of range"},
            C{1e39, 0.0f, "out of range"},
            C{kNaN, 0.0f, "not a finite number"},
        },
        [](const ConvertValue& v) { return Util::Float(v); });
}

TEST(UtilRandom, IntegersExcludeTheUpperEndFloatsIncludeBothEnds) {
    bool seen3 = false, seen4 = false;
    for (int i = 0; i < 400; ++i) {
        const int32_t v = Util::Random(3, 5);
        ASSERT_TRUE(v == 3 || v == 4) << v;
        seen3 = seen3 || v == 3;
        seen4 = seen4 || v == 4;
        // Float arguments choose the other overload, whose upper end may be drawn.
        const float f = Util::Random(1.0f, 2.0f);
        ASSERT_GE(f, 1.0f);
        ASSERT_LE(f, 2.0f);
    }
    EXPECT_TRUE(seen3 && seen4);
    EXPECT_EQ(Util::Random(5, 5), 5);
    // With no number between the ends, the first argument comes back, also when the ends are
    // reversed.
    EXPECT_EQ(Util::Random(7, 3), 7);
    EXPECT_EQ(Util::Random(2.0f, 2.0f), 2.0f);
    // The distance between these ends overflows a float to infinity, so scaling by high minus low
    // would not give a finite result.
    const float wide =
        Util::Random(-std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
    EXPECT_TRUE(std::isfinite(wide));
    // The upper end is excluded, which leaves one possible result even at the limit of the type.
    EXPECT_EQ(
        Util::Random(std::numeric_limits<int32_t>::max() - 1, std::numeric_limits<int32_t>::max()),
        std::numeric_limits<int32_t>::max() - 1);
}

}  // namespace
}  // namespace pc::resources
