#pragma once

// The period of the update timer from the interval the operator typed.

#include <string>
#include <string_view>

#include "text/TextCodec.h"

namespace corvane::app {

// Reads the longest decimal number at the start of `text` the way the C
// function atof does in the "C" locale: blanks skipped, an optional sign,
// digits with an optional decimal point, an optional exponent. A text with no
// number in front reads as 0. Hexadecimal forms, "inf" and "nan" are not
// numbers here.
double ReadLeadingNumber(std::string_view text);

// The timer period in milliseconds for an interval text in minutes: the number
// times 60,000, its fraction cut off toward zero. 0 means stopped (also for
// anything at or below 0); a period beyond the largest signed 32-bit count
// becomes that count (2,147,483,647 ms, just under 25 days).
int TimerPeriodFromInterval(std::string_view intervalText);

// The period the timer starts with for the interval the settings file holds:
// an empty interval leaves it stopped (0), as on a first start; one that
// would stop the timer ("abc", 0, -5) runs every kDefaultIntervalMinutes, and
// `logEntry` says so (else it is empty). Any other is read as
// TimerPeriodFromInterval reads it, also below what a save accepts.
inline constexpr int kDefaultIntervalMinutes = 10;
struct StartPeriod {
    int milliseconds = 0;
    text::Text logEntry;
};
StartPeriod PeriodAtStart(const text::Text& intervalText);

}  // namespace corvane::app
