#pragma once

// The event loop of the front without a window: tasks posted from any thread
// and one repeating timer, run on the thread that runs the loop. It is all
// that front needs of an event loop, so the program without a window loads
// no GUI toolkit at all, not even its core library.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>

#include "sync/OwningLock.h"

namespace corvane::app {

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;

    // Runs `task` on the loop's thread, after the tasks posted before it.
    // Any thread; a task posted to a loop that never runs again never runs.
    void Post(std::function<void()> task);

    // Runs `tick` every `period` from now on (a timer already running starts
    // over); each tick is due `period` after the one before, and ticks missed
    // while the thread was busy are not made up. On the loop's thread.
    void StartTimer(std::chrono::milliseconds period, std::function<void()> tick);
    void StopTimer();
    // The running timer's period; zero when stopped.
    [[nodiscard]] std::chrono::milliseconds TimerPeriod() const;

    // Runs tasks and ticks until Quit; returns Quit's status.
    int Run();
    // Makes Run return `status` once the task or tick at work returns. Any
    // thread; outside Run it does nothing (a task posted now runs in Run).
    void Quit(int status = 0);

    // Runs the tasks posted so far (no tick), for work that waits on this
    // thread outside Run.
    void RunPostedTasks();

private:
    struct State {
        std::deque<std::function<void()>> tasks;
        std::function<void()> tick;
        std::chrono::milliseconds period{0};
        Clock::time_point due;
        bool running = false;
        bool quit = false;
        int status = 0;
    };
    // What Run finds next: a task, a tick, or that it must wait.
    std::function<void()> NextWork();

    sync::OwningLock<State> state_;
    std::condition_variable changed_;
};

}  // namespace corvane::app
