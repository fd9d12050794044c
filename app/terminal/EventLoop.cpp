#include "app/terminal/EventLoop.h"

#include <utility>

namespace corvane::app {

void EventLoop::Post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    changed_.notify_all();
}

void EventLoop::StartTimer(std::chrono::milliseconds period, std::function<void()> tick) {
    std::lock_guard lock(mutex_);
    tick_ = std::move(tick);
    period_ = period;
    due_ = Clock::now() + period;
    changed_.notify_all();
}

void EventLoop::StopTimer() {
    std::lock_guard lock(mutex_);
    tick_ = nullptr;
    period_ = std::chrono::milliseconds(0);
}

std::chrono::milliseconds EventLoop::TimerPeriod() const {
    std::lock_guard lock(mutex_);
    return period_;
}

int EventLoop::Run() {
    std::unique_lock lock(mutex_);
    running_ = true;
    quit_ = false;
    while (!quit_) {
        if (!tasks_.empty()) {
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (period_.count() > 0 && Clock::now() >= due_) {
            // Due a period after the tick it follows; one that came too late
            // for that counts from now.
            due_ += period_;
            if (due_ <= Clock::now()) due_ = Clock::now() + period_;
            const std::function<void()> tick = tick_;
            lock.unlock();
            tick();
            lock.lock();
            continue;
        }
        if (period_.count() > 0) {
            changed_.wait_until(lock, due_);
        } else {
            changed_.wait(lock);
        }
    }
    running_ = false;
    return status_;
}

void EventLoop::Quit(int status) {
    std::lock_guard lock(mutex_);
    if (!running_ || quit_) return;
    status_ = status;
    quit_ = true;
    changed_.notify_all();
}

void EventLoop::RunPostedTasks() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
    }
    for (std::function<void()>& task : tasks) task();
}

}  // namespace corvane::app
