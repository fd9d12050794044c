#include "app/TimerPeriod.h"

#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "settings/FieldChecks.h"
#include "settings/FieldText.h"
#include "text/Bytes.h"

namespace corvane::app {
namespace {

using text::IsAsciiDigit;
using text::IsAsciiSpace;

}  // namespace

double ReadLeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsAsciiSpace(text[i])) ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && IsAsciiDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsAsciiDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    std::size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && IsAsciiDigit(text[j])) {
            while (j < text.size() && IsAsciiDigit(text[j])) ++j;
            end = j;
        }
    }
    // Only a plain decimal number reaches strtod, read in the "C" locale so
    // the operator's locale cannot change the decimal point.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    const std::string number(text.substr(start, end - start));
    return strtod_l(number.c_str(), nullptr, cLocale);
}

int TimerPeriodFromInterval(std::string_view intervalText) {
    const double ms = std::trunc(ReadLeadingNumber(intervalText) * 60000.0);
    if (!(ms > 0.0)) return 0;
    if (ms >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<int>(ms);
}

StartPeriod PeriodAtStart(const text::Text& intervalText) {
    const text::Text interval = settings::TrimFieldText(intervalText);
    if (interval.empty()) return {};
    // A file's interval counts as the timer has always read it ("10分钟" is
    // 10 minutes, 0.0001 is 6 ms); only one that would stop the timer for
    // good is replaced.
    const int period = TimerPeriodFromInterval(interval);
    if (period > 0) return {period, {}};
    const std::string entry = "\u00D7 自动更新时间 \"" + text::GbkToUtf8(interval) + "\" 无效 (" +
                              settings::CheckInterval("0") + "), 按 " +
                              std::to_string(kDefaultIntervalMinutes) + " 分钟自动更新\r\n";
    return {kDefaultIntervalMinutes * 60000, text::Utf8ToGbk(entry)};
}

}  // namespace corvane::app
