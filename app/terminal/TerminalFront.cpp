#include "app/terminal/TerminalFront.h"

#include <cstdio>

#include "app/RunLog.h"
#include "app/TimerPeriod.h"
#include "settings/IniFile.h"
#include "settings/ResolutionSettings.h"
#include "update/UpdatePass.h"

namespace corvane::app {

TerminalFront::TerminalFront()
    : port_([this](const text::Text& interval) { FollowInterval(interval); }) {}

void TerminalFront::Show(std::function<void()> closeRequested) {
    closeRequested_ = std::move(closeRequested);
    // The log as the window starts with it, so that both fronts print the same.
    port_.PrependToLog(text::Text(kLogBanner));
}

pybridge::ErrorHandler TerminalFront::PythonErrorHandler() {
    return [](const pybridge::PythonError& error) {
        const std::string line = "错误: " + text::GbkToUtf8(error.text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        pybridge::PythonHost::RequestShutdown();
    };
}

void TerminalFront::Start(const std::string& settingsPath, const text::Text& /*protectionKey*/,
                          std::function<void()> startPass) {
    port_.UseSettingsFile(settingsPath);
    startPass_ = std::move(startPass);
    const settings::SettingsFile file = settings::ReadSettingsFile(settingsPath);
    const text::Text interval =
        settings::ReadSettingValues(file.document)[settings::SettingId::kInterval];
    port_.PrependToLog(StartupLogEntry(interval));
    if (file.status == settings::SettingsFile::Status::kTooLarge) {
        port_.PrependToLog(update::SettingsRefusedLogEntry(std::string(settings::kTooLargeReason)));
    }
    const StartPeriod start = PeriodAtStart(interval);
    if (!start.logEntry.empty()) port_.PrependToLog(start.logEntry);
    const int period = start.milliseconds;
    *period_.Acquire() = period;
    SetTimerPeriod(period);
    startPass_();
}

// On a pass's thread: a new period re-arms the timer on the front's thread.
// An interval that would stop the timer waits for the next start, as it
// would have without a window: no pass would come to read a later one.
void TerminalFront::FollowInterval(const text::Text& interval) {
    const int period = TimerPeriodFromInterval(interval);
    if (period <= 0) return;
    {
        auto last = period_.Acquire();
        if (period == *last) return;
        *last = period;
    }
    loop_.Post([this, period] { SetTimerPeriod(period); });
}

void TerminalFront::SetTimerPeriod(int milliseconds) {
    if (stopped_ || milliseconds <= 0) {
        loop_.StopTimer();
        return;
    }
    loop_.StartTimer(std::chrono::milliseconds(milliseconds), [this] { startPass_(); });
}

void TerminalFront::StopTriggers() {
    stopped_ = true;
    loop_.StopTimer();
}

void TerminalFront::Close() {
    if (closeRequested_) closeRequested_();
    loop_.Quit(0);
}

}  // namespace corvane::app
