#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "sync/OwningLock.h"

namespace corvane::update {

// Runs update passes one at a time under `UpdateLock`, on one pass thread of
// its own (made at the first pass and kept: a thread per pass would cost
// more than a quiet pass itself). At most one pass runs and one waits: a
// trigger while a pass already waits starts nothing, since the waiting pass
// will read the same page a moment later. Repeating passes are timed on the
// pass thread too, so a tick wakes that thread alone.
class PassScheduler {
public:
    explicit PassScheduler(std::function<void()> runPass);
    // Waits for the passes (call Shutdown first to end them early). After a
    // Shutdown that gave a pass up, the process must end without destroying
    // the scheduler: that pass may never return.
    ~PassScheduler();
    PassScheduler(const PassScheduler&) = delete;
    PassScheduler& operator=(const PassScheduler&) = delete;

    // Starts a pass; false when none was started (one already waits, the
    // scheduler is shutting down, or no thread could be made).
    bool StartUpdatePass();

    // Starts a pass every `period` from now on (zero or less: none; a period
    // already running starts over). Each is due `period` after the one
    // before; one due while a pass runs starts once it ends, as a trigger
    // would, and ticks missed meanwhile are not made up. Any thread; false
    // when no thread could be made.
    bool RepeatEvery(std::chrono::milliseconds period);
    // The repeating period now; zero when none.
    [[nodiscard]] std::chrono::milliseconds RepeatPeriod() const;

    // Passes started and not yet finished.
    int PendingPasses() const;

    // Refuses new passes, calls `abortInFlight` (it must make the running
    // pass end soon; it is called repeatedly), and waits for the passes to
    // finish, calling `serve` between short waits so that the passes' calls to
    // the caller's thread are answered meanwhile. True once no pass runs or
    // can run any more; false when a pass still ran at `deadline` (one inside
    // a call nothing can abort): it is given up, and may still be running.
    bool Shutdown(const std::function<void()>& abortInFlight, const std::function<void()>& serve,
                  std::chrono::steady_clock::time_point deadline =
                      std::chrono::steady_clock::time_point::max());

private:
    // The pass thread: runs the pending passes in turn; ends once nothing is
    // pending and the scheduler is being destroyed.
    void RunPasses();
    // Waits until a pass is pending, counting a repeating pass that falls
    // due meanwhile, or until the thread must end; false for the latter.
    bool WaitForAPass();

    using Clock = std::chrono::steady_clock;
    struct State {
        std::thread thread;  // made by the first StartUpdatePass or RepeatEvery
        int pending = 0;
        std::chrono::milliseconds period{0};  // of the repeating passes; 0: none
        Clock::time_point due;                // of the next repeating pass
        bool accepting = true;
        bool skipWaiting = false;
        bool ending = false;
    };
    // Makes the pass thread unless it runs; false when it cannot be made.
    bool EnsureThread(State& state);

    std::function<void()> runPass_;
    // Guards no data: it orders the passes, each holding it from its first
    // step to its last, whatever they touch.
    std::mutex updateLock_;
    sync::OwningLock<State> state_;
    std::condition_variable wake_;  // a pass is pending, the period changed, or the thread must end
};

}  // namespace corvane::update
