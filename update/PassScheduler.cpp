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
        thread = std::move(state->thread);
    }
    wake_.notify_one();
    if (thread.joinable()) thread.join();
}

bool PassScheduler::StartUpdatePass() {
    {
        auto state = state_.Acquire();
        if (!state->accepting || state->pending >= 2) return false;
        if (!state->thread.joinable()) {
            try {
                state->thread = std::thread([this] { RunPasses(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        ++state->pending;
    }
    wake_.notify_one();
    return true;
}

int PassScheduler::PendingPasses() const { return state_.Acquire()->pending; }

void PassScheduler::RunPasses() {
    for (;;) {
        {
            auto state = state_.Acquire();
            state.Wait(wake_, [](const State& s) { return s.pending > 0 || s.ending; });
            if (state->pending == 0) return;
        }
        {
            std::lock_guard pass(updateLock_);
            // A waiting pass is not started once the program ends.
            const bool skip = state_.Acquire()->skipWaiting;
            if (!skip) runPass_();
        }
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
