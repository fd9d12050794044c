#include "update/PassScheduler.h"

#include <chrono>
#include <system_error>

namespace corvane::update {

PassScheduler::PassScheduler(std::function<void()> runPass) : runPass_(std::move(runPass)) {}

PassScheduler::~PassScheduler() {
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        ending_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool PassScheduler::StartUpdatePass() {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_ || pending_ >= 2) return false;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { RunPasses(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        ++pending_;
    }
    wake_.notify_one();
    return true;
}

int PassScheduler::PendingPasses() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void PassScheduler::RunPasses() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ > 0 || ending_; });
        if (pending_ == 0) return;
        lock.unlock();
        {
            std::lock_guard pass(updateLock_);
            bool skip;
            {
                std::lock_guard state(mutex_);
                skip = skipWaiting_;  // a waiting pass is not started once the program ends
            }
            if (!skip) runPass_();
        }
        lock.lock();
        --pending_;
    }
}

bool PassScheduler::Shutdown(const std::function<void()>& abortInFlight,
                             const std::function<void()>& serve,
                             std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        skipWaiting_ = true;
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
