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
                          PassTriggers triggers) {
    port_.UseSettingsFile(settingsPath);
    triggers_ = std::move(triggers);
    const settings::SettingsFile file = settings::ReadSettingsFile(settingsPath);
    const text::Text interval =
        settings::ReadSettingValues(file.document)[settings::SettingId::kInterval];
    port_.PrependToLog(StartupLogEntry(interval));
    if (file.status == settings::SettingsFile::Status::kTooLarge) {
        port_.PrependToLog(update::SettingsRefusedLogEntry(std::string(settings::kTooLargeReason)));
    }
    const StartPeriod start = PeriodAtStart(interval);
    if (!start.logEntry.empty()) port_.PrependToLog(start.logEntry);
    {
        auto timer = timer_.Acquire();
        if (!timer->stopped && start.milliseconds > 0) {
            timer->period = start.milliseconds;
            triggers_.repeatPasses(std::chrono::milliseconds(start.milliseconds));
        }
    }
    triggers_.startPass();
}

// On a pass's thread: a new period counts from now. An interval that would
// stop the timer waits for the next start, as it would have without a window:
// no pass would come to read a later one.
void TerminalFront::FollowInterval(const text::Text& interval) {
    const int period = TimerPeriodFromInterval(interval);
    if (period <= 0) return;
    auto timer = timer_.Acquire();
    if (timer->stopped || period == timer->period) return;
    timer->period = period;
    triggers_.repeatPasses(std::chrono::milliseconds(period));
}

void TerminalFront::StopTriggers() {
    auto timer = timer_.Acquire();
    timer->stopped = true;
    timer->period = 0;
    if (triggers_.repeatPasses) triggers_.repeatPasses(std::chrono::milliseconds(0));
}

void TerminalFront::Close() {
    if (closeRequested_) closeRequested_();
    loop_.Quit(0);
}

}  // namespace corvane::app
