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
// will read the same page a moment later.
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

    struct State {
        std::thread thread;  // made by the first StartUpdatePass
        int pending = 0;
        bool accepting = true;
        bool skipWaiting = false;
        bool ending = false;
    };

    std::function<void()> runPass_;
    // Guards no data: it orders the passes, each holding it from its first
    // step to its last, whatever they touch.
    std::mutex updateLock_;
    sync::OwningLock<State> state_;
    std::condition_variable wake_;  // a pass is pending, or the thread must end
};

}  // namespace corvane::update
