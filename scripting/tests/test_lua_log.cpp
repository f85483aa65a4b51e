/*
 * Checks the text that the script print functions send to the log at each level. Every test runs
 * the update phase first so that these functions exist in the Lua state, then runs a chunk under a
 * log capture and compares the single line it produced. Addresses vary from run to run, so
 * functions and threads are checked by shape instead of exact text.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "host_fixture.hpp"

namespace pc::scripting::test {
namespace {

using app::LogLevel;

class ScriptLog : public HostFixture {};

// The one line a chunk logged at `level`.
std::string lineOf(app::LogCapture& capture, LogLevel level) {
    std::string found;
    int n = 0;
    for (const auto& e : capture.sink().entries()) {
        if (e.level == level) {
            found = e.message;
            ++n;
        }
    }
    // More than one line at this level fails the test here, as does none, in which case the
    // returned text is empty. EXPECT is needed because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(n, 1);
    return found;
}

TEST_F(ScriptLog, FormatsEveryArgument) {
    runUpdatePhase();
    struct Case {
        const char* chunk;
        LogLevel level;
        const char* line;
    };
    // Values are joined with four spaces. Tables are written out for four levels, counting the
    // outermost, and a table on the fifth becomes {...} even if it is empty. Table keys are
    // written out like values, so {[{1}] = 2} gives {{1 = 1} = 2}.
    const Case cases[] = {
        {"print_log('a', 1, nil, true)", LogLevel::Info, "a    1    nil    true"},
        {"print_warning()", LogLevel::Warning, ""},
        {"print_error(1.5, false)", LogLevel::Error, "1.5    false"},
        {"print_log({})", LogLevel::Info, "{}"},
        {"print_log({a = {b = {c = {d = {e = 1}}}}})", LogLevel::Info,
         "{a = {b = {c = {d = {...}}}}}"},
        {"print_log({a = {b = {c = {d = {}}}}})", LogLevel::Info, "{a = {b = {c = {d = {...}}}}}"},
        {"print_log({[{1}] = 2})", LogLevel::Info, "{{1 = 1} = 2}"},
        {"print_log({10, 20})", LogLevel::Info, "{1 = 10, 2 = 20}"},
        {"local t = {5}; print_log(t, t[1])", LogLevel::Info, "{1 = 5}    5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        // A new capture for each case keeps earlier lines out of the count in lineOf.
        app::LogCapture capture;
        m_host->DoString(c.chunk);
        EXPECT_EQ(lineOf(capture, c.level), c.line);
    }
}

TEST_F(ScriptLog, OtherValuesPrintTheirAddress) {
    runUpdatePhase();
    app::LogCapture capture;
    m_host->DoString("print_log(print_log, coroutine.create(function() end))");
    const std::string line = lineOf(capture, LogLevel::Info);
    // "<type>:0x<upper-case hex>" for each value.
    auto hexAfter = [&line](std::string_view prefix, size_t from) {
        // Returns the position just past the digits, or npos when the prefix is absent or no digit
        // follows it.
        const size_t at = line.find(prefix, from);
        if (at == std::string::npos)
            return std::string::npos;
        size_t end = at + prefix.size();
        // Lower-case digits end the run, so an address written in lower case makes one of the
        // checks below fail.
        while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])) &&
               !std::islower(static_cast<unsigned char>(line[end])))
            ++end;
        return end > at + prefix.size() ? end : std::string::npos;
    };
    const size_t fnEnd = hexAfter("function:0x", 0);
    ASSERT_NE(fnEnd, std::string::npos) << line;
    EXPECT_EQ(line.substr(fnEnd, 4), "    ") << line;
    // The search starts where the function's address ended, which fixes the order of the two
    // values, and nothing may follow the last digit.
    EXPECT_EQ(hexAfter("thread:0x", fnEnd), line.size()) << line;
}

}  // namespace
}  // namespace pc::scripting::test
