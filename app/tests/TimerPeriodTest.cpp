/*
 * Checks TimerPeriodFromInterval against a table of interval texts and the periods in milliseconds
 * they must give. The text's leading decimal number is read as atof reads one, stopping at the
 * first character that cannot continue it, and counts as minutes, multiplied by 60000 with any
 * fraction cut. No number, zero or a negative gives 0, and anything past the 32-bit limit gives
 * 2147483647.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/TimerPeriod.h"

using corvane::app::TimerPeriodFromInterval;

namespace {

struct PeriodCase {
    std::string interval;
    int period;
};

// Names each parameter by its interval text alone in test output, so a failing case shows which
// input it was.
void PrintTo(const PeriodCase& c, std::ostream* os) { *os << "'" << c.interval << "'"; }

class TimerPeriodTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(TimerPeriodTest, FollowsTheAtofRule) {
    EXPECT_EQ(TimerPeriodFromInterval(GetParam().interval), GetParam().period)
        << "interval '" << GetParam().interval << "'";
}

// "1.5" traces as 1.5 × 60000 = 90000. "1,5" stops at the comma, which leaves 1 minute and 60000.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerPeriodTest,
    ::testing::Values(PeriodCase{"5", 300000}, PeriodCase{"1.5", 90000}, PeriodCase{"0.01", 600},
                      PeriodCase{"", 0}, PeriodCase{"abc", 0}, PeriodCase{"0", 0},
                      PeriodCase{"-3", 0}, PeriodCase{"10\xB7\xD6\xD6\xD3", 600000},  // 10分钟
                      PeriodCase{"  \t+2", 120000}, PeriodCase{".5", 30000},
                      PeriodCase{"5.", 300000}, PeriodCase{".", 0}, PeriodCase{"+", 0},
                      PeriodCase{"1e1", 600000}, PeriodCase{"1E-1", 6000}, PeriodCase{"2e", 120000},
                      PeriodCase{"2e+", 120000}, PeriodCase{"0.00001", 0},  // 0.6 ms is cut to 0
                      PeriodCase{"1.9999999", 119999},  // the fraction is cut, not rounded
                      PeriodCase{"35791", 2147460000}, PeriodCase{"35791.3941", 2147483645},
                      PeriodCase{"35792", 2147483647},  // beyond 32 bits: the largest period
                      PeriodCase{"1e300", 2147483647}, PeriodCase{"1e999", 2147483647},
                      PeriodCase{"-1e999", 0}, PeriodCase{"1e-999", 0},
                      PeriodCase{"0x10", 0},  // hexadecimal is not read: "0" then stop
                      PeriodCase{"inf", 0}, PeriodCase{"nan", 0}, PeriodCase{"1,5", 60000}));

}  // namespace
