#pragma once

// The run log's texts and its copy on standard output, which both fronts
// write: the window besides its box `编辑框1`, the terminal alone. As the
// program writes the log, its lines end in CR LF.

#include <chrono>
#include <cstddef>
#include <string>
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

// Hands one log entry to standard output as UTF-8, line ends as LF, without
// the entry's own leading and trailing line ends, followed by one line end;
// a terminal shows it the moment it is logged. Never waits: a thread of its
// own writes, and while the reader does not keep up, entries beyond
// kEchoQueueEntries waiting ones are dropped; once the waiting ones are
// written, EchoDroppedLine tells how many were dropped.
void EchoLogEntry(const text::Text& entry);
inline constexpr std::size_t kEchoQueueEntries = 1000;

// The line that stands in for `dropped` entries on standard output.
std::string EchoDroppedLine(std::size_t dropped);

// Waits at most `timeout` for the entries handed over so far to be written;
// false when they were not.
[[nodiscard]] bool FlushLogEcho(std::chrono::milliseconds timeout);

}  // namespace corvane::app
