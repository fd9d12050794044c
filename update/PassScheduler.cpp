#include "update/PassScheduler.h"

#include <chrono>
#include <system_error>

namespace corvane::update {

PassScheduler::PassScheduler(std::function<void()> runPass) : runPass_(std::move(runPass)) {}

PassScheduler::~PassScheduler() {
    std::list<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        if (worker->thread.joinable()) worker->thread.join();
}

bool PassScheduler::StartUpdatePass() {
    std::lock_guard lock(mutex_);
    ReapFinished();
    if (!accepting_ || pending_ >= 2) return false;
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    try {
        worker->thread = std::thread([this, raw] { RunOne(raw); });
    } catch (const std::system_error&) {
        return false;
    }
    workers_.push_back(std::move(worker));
    ++pending_;
    return true;
}

int PassScheduler::PendingPasses() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void PassScheduler::RunOne(Worker* worker) {
    {
        std::lock_guard pass(updateLock_);
        bool skip;
        {
            std::lock_guard lock(mutex_);
            skip = skipWaiting_;  // a waiting pass is not started once the program ends
        }
        if (!skip) runPass_();
    }
    std::lock_guard lock(mutex_);
    worker->finished = true;
    --pending_;
}

void PassScheduler::ReapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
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
    std::lock_guard lock(mutex_);
    ReapFinished();
    return true;
}

}  // namespace corvane::update
