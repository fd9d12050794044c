#pragma once

// The run log's texts and its copy on standard output, which both fronts
// write: the window besides its box `编辑框1`, the terminal alone. As the
// program writes the log, its lines end in CR LF.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "text/TextCodec.h"
#include "update/PassPorts.h"

namespace corvane::app {

// The separator line: the log's text when the window is created and after a
// clear; 90 characters.
inline constexpr std::string_view kLogBanner =
    "---------- ------------------ ------------- ---------------- ---------------- ------ -----";
static_assert(kLogBanner.size() == 90);

// The start-up entry, appended by LoadSettings: a line naming the interval
// exactly as typed, then the banner again.
text::Text StartupLogEntry(const text::Text& intervalText);

// `entry` with the local time `when` to the second ("2026-12-17 16:11:37 ")
// in front of its first line (after the line ends it starts with).
text::Text StampLogEntry(const text::Text& entry, std::time_t when);
inline constexpr std::size_t kLogStampSize = 20;

// A port whose log entries carry the time they were made; the inputs are
// the port's own.
class StampedLog : public update::PassWindow {
public:
    explicit StampedLog(update::PassWindow& port) : port_(port) {}
    [[nodiscard]] update::PassInputs ReadInputs(settings::SettingSet wanted) override {
        return port_.ReadInputs(wanted);
    }
    void PrependToLog(const text::Text& entry) override {
        port_.PrependToLog(StampLogEntry(entry, std::time(nullptr)));
    }
    [[nodiscard]] settings::SettingsFile ReadSettingsFile(const std::string& path) override {
        return port_.ReadSettingsFile(path);
    }
    void PassBegins() override { port_.PassBegins(); }
    void PassEnds() override { port_.PassEnds(); }

private:
    update::PassWindow& port_;
};

// Whether standard output is the journal's stream (JOURNAL_STREAM names its
// device and inode): the journal stamps each line itself and reads a
// line's priority from a "<N>" in front of it.
bool StandardOutputIsJournal();

// An entry as standard output shows it (see EchoLogEntry). For the journal
// without its time stamp, and a failure line ("×" first) with the error
// priority "<3>" in front.
std::string EchoLines(const text::Text& entry, bool journal);

// Hands one log entry to standard output as UTF-8, line ends as LF, without
// the entry's own leading and trailing line ends, followed by one line end;
// a terminal shows it the moment it is logged. Never waits: an entry goes
// out at once only to a pipe or socket with room for it and nothing waiting
// before it; otherwise a thread of its own writes, and while the reader does
// not keep up, entries beyond kEchoQueueEntries waiting ones are dropped;
// once the waiting ones are written, EchoDroppedLine tells how many were
// dropped. Entries keep their order.
void EchoLogEntry(const text::Text& entry);
inline constexpr std::size_t kEchoQueueEntries = 1000;

// The line that stands in for `dropped` entries on standard output.
std::string EchoDroppedLine(std::size_t dropped);

// Waits at most `timeout` for the entries handed over so far to be written;
// false when they were not.
[[nodiscard]] bool FlushLogEcho(std::chrono::milliseconds timeout);

}  // namespace corvane::app
