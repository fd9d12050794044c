#pragma once

// The run log's texts and the conversions at its edges. The log is the whole
// text of the multi-line box `编辑框1`; as the program reads and writes it,
// its lines end in CR LF.

#include <QString>
#include <string_view>

#include "text/TextCodec.h"

namespace corvane::app {

// The separator line: the log's text when the window is created and after a
// clear; 90 characters.
inline constexpr std::string_view kLogBanner =
    "---------- ------------------ ------------- ---------------- ---------------- ------ -----";
static_assert(kLogBanner.size() == 90);

// The start-up entry, appended by LoadSettings: a line naming the interval
// exactly as typed, then the banner again.
text::Text StartupLogEntry(const text::Text& intervalText);

// Log text (GBK, CR LF) to what the box holds (LF), and back.
QString LogTextToControl(const text::Text& logText);
text::Text LogTextFromControl(const QString& controlText);

// Writes one log entry to standard output as UTF-8, line ends as LF, without
// the entry's own leading and trailing line ends, followed by one line end,
// and flushes; so a terminal shows every entry the moment it is logged.
void EchoLogEntry(const text::Text& entry);

}  // namespace corvane::app
