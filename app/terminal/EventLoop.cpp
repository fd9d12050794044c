#include "app/terminal/EventLoop.h"

#include <utility>

namespace corvane::app {

void EventLoop::Post(std::function<void()> task) {
    state_.Acquire()->tasks.push_back(std::move(task));
    changed_.notify_all();
}

void EventLoop::StartTimer(std::chrono::milliseconds period, std::function<void()> tick) {
    {
        auto state = state_.Acquire();
        state->tick = std::move(tick);
        state->period = period;
        state->due = Clock::now() + period;
    }
    changed_.notify_all();
}

void EventLoop::StopTimer() {
    auto state = state_.Acquire();
    state->tick = nullptr;
    state->period = std::chrono::milliseconds(0);
}

std::chrono::milliseconds EventLoop::TimerPeriod() const { return state_.Acquire()->period; }

int EventLoop::Run() {
    {
        auto state = state_.Acquire();
        state->running = true;
        state->quit = false;
    }
    // The work runs without the lock: it may post, quit or set the timer.
    while (const std::function<void()> work = NextWork()) work();
    auto state = state_.Acquire();
    state->running = false;
    return state->status;
}

std::function<void()> EventLoop::NextWork() {
    auto state = state_.Acquire();
    for (;;) {
        if (state->quit) return nullptr;
        if (!state->tasks.empty()) {
            std::function<void()> task = std::move(state->tasks.front());
            state->tasks.pop_front();
            return task;
        }
        const bool timing = state->period.count() > 0;
        if (timing && Clock::now() >= state->due) {
            // Due a period after the tick it follows; one that came too late
            // for that counts from now.
            state->due += state->period;
            if (state->due <= Clock::now()) state->due = Clock::now() + state->period;
            if (state->tick) return state->tick;
            continue;
        }
        // Until a post, Quit or a new timer, or until the tick is due.
        const auto changed = [period = state->period, due = state->due](const State& s) {
            return s.quit || !s.tasks.empty() || s.period != period || s.due != due;
        };
        if (timing) {
            static_cast<void>(state.WaitUntil(changed_, state->due, changed));
        } else {
            state.Wait(changed_, changed);
        }
    }
}

void EventLoop::Quit(int status) {
    {
        auto state = state_.Acquire();
        if (!state->running || state->quit) return;
        state->status = status;
        state->quit = true;
    }
    changed_.notify_all();
}

void EventLoop::RunPostedTasks() {
    std::deque<std::function<void()>> tasks;
    state_.Acquire()->tasks.swap(tasks);
    for (std::function<void()>& task : tasks) task();
}

}  // namespace corvane::app
