/*
 * Runs passes on one thread that is made when first needed. StartUpdatePass and RepeatEvery change
 * the shared State under its lock and wake the thread. WaitForAPass turns a trigger or a due tick
 * into a pending pass, and RunPasses runs each pass under updateLock_ before lowering pending.
 * Shutdown refuses new passes and skips waiting ones while aborting the running one.
 */
#include "update/PassScheduler.h"

#include <chrono>
#include <system_error>

namespace corvane::update {

PassScheduler::PassScheduler(std::function<void()> runPass) : runPass_(std::move(runPass)) {}

PassScheduler::~PassScheduler() {
    std::thread thread;
    {
        auto state = state_.Acquire();
        state->accepting = false;
        state->ending = true;
        // The thread is moved out so it is joined after the state lock is released, since the pass
        // thread needs that lock to finish.
        thread = std::move(state->thread);
    }
    wake_.notify_one();
    if (thread.joinable()) thread.join();
}

bool PassScheduler::EnsureThread(State& state) {
    if (state.thread.joinable()) return true;
    try {
        state.thread = std::thread([this] { RunPasses(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool PassScheduler::StartUpdatePass() {
    {
        auto state = state_.Acquire();
        // pending counts the running pass and the waiting one, so at 2 both are taken and a
        // further trigger is refused.
        if (!state->accepting || state->pending >= 2) return false;
        if (!EnsureThread(*state)) return false;
        ++state->pending;
    }
    wake_.notify_one();
    return true;
}

bool PassScheduler::RepeatEvery(std::chrono::milliseconds period) {
    {
        auto state = state_.Acquire();
        if (period.count() <= 0) {
            state->period = std::chrono::milliseconds(0);
            return true;
        }
        if (!EnsureThread(*state)) return false;
        state->period = period;
        state->due = Clock::now() + period;
    }
    wake_.notify_one();
    return true;
}

std::chrono::milliseconds PassScheduler::RepeatPeriod() const { return state_.Acquire()->period; }

int PassScheduler::PendingPasses() const { return state_.Acquire()->pending; }

bool PassScheduler::WaitForAPass() {
    auto state = state_.Acquire();
    for (;;) {
        if (state->pending > 0) return true;
        if (state->ending) return false;
        const bool repeating = state->period.count() > 0 && state->accepting;
        if (repeating && Clock::now() >= state->due) {
            // Due a period after the tick it follows; one that came too late
            // for that counts from now.
            state->due += state->period;
            // For example, with a period of 10 s and due at 100 s, waking at 103 s makes the next
            // due 110 s. Waking at 125 s after a long pass finds 110 s already past, so the next
            // due is 135 s.
            if (state->due <= Clock::now()) state->due = Clock::now() + state->period;
            ++state->pending;
            return true;
        }
        // Until a trigger, a new period or the end, or until the tick is due.
        const auto changed = [period = state->period, due = state->due](const State& s) {
            // A wait ends as soon as any of these values differs from what was seen, so a
            // RepeatEvery that moves due also ends a timed wait.
            return s.pending > 0 || s.ending || s.period != period || s.due != due;
        };
        if (repeating) {
            static_cast<void>(state.WaitUntil(wake_, state->due, changed));
        } else {
            state.Wait(wake_, changed);
        }
    }
}

void PassScheduler::RunPasses() {
    while (WaitForAPass()) {
        {
            std::lock_guard pass(updateLock_);
            // A waiting pass is not started once the program ends.
            const bool skip = state_.Acquire()->skipWaiting;
            if (!skip) runPass_();
        }
        // pending drops only after the pass has ended, and Shutdown's loop waits on exactly this.
        --state_.Acquire()->pending;
    }
}

bool PassScheduler::Shutdown(const std::function<void()>& abortInFlight,
                             const std::function<void()>& serve,
                             std::chrono::steady_clock::time_point deadline) {
    {
        auto state = state_.Acquire();
        state->accepting = false;
        state->skipWaiting = true;
    }
    // Aborting again on every round also ends a request that the running
    // pass starts only after the first abort.
    while (PendingPasses() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (abortInFlight) abortInFlight();
        if (serve) serve();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace corvane::update
