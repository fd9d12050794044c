#pragma once

// The front without a window (--headless, --once): no window, no box, no
// font, no GUI toolkit. The run log goes to standard output, the passes read
// their inputs from the settings file at each pass, Python's errors go to
// standard error and wait for nobody, and the interval's timer follows the
// file too: a new interval counts from the next pass on (one that would stop
// the timer from the next start). The timer runs on the pass thread, so a
// quiet pass wakes no other thread.

#include <functional>
#include <string>

#include "app/Front.h"
#include "app/terminal/EventLoop.h"
#include "app/terminal/FilePassPort.h"
#include "sync/OwningLock.h"

namespace corvane::app {

class TerminalFront : public Front {
public:
    TerminalFront();

    [[nodiscard]] FrontKind Kind() const override { return FrontKind::kTerminal; }
    void Post(std::function<void()> task) override { loop_.Post(std::move(task)); }
    int Run() override { return loop_.Run(); }
    void ServePosted() override { loop_.RunPostedTasks(); }
    void Hide() override {}
    void Show(std::function<void()> closeRequested) override;
    pybridge::ErrorHandler PythonErrorHandler() override;
    // The fatal error's text is on standard error already.
    void ShowFatalErrors() override {}
    // The key is not needed: nothing is saved from this front.
    void Start(const std::string& settingsPath, const text::Text& protectionKey,
               PassTriggers triggers) override;
    update::PassWindow& PassPort() override { return port_; }
    void StopTriggers() override;
    void Close() override;

    // The timer's period now, in milliseconds (0: stopped).
    [[nodiscard]] int TimerPeriod() const { return timer_.Acquire()->period; }

private:
    void FollowInterval(const text::Text& interval);

    struct Timer {
        int period = 0;  // ms, as last handed to the triggers; 0: stopped
        bool stopped = false;
    };

    EventLoop loop_;
    FilePassPort port_;
    std::function<void()> closeRequested_;
    PassTriggers triggers_;
    // Passes follow the interval on their thread while the front's thread
    // may stop the triggers: one lock orders the two, so a pass never
    // starts the timer again once it stopped.
    sync::OwningLock<Timer> timer_;
};

}  // namespace corvane::app
