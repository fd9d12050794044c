/*
 * A task queue for one thread. Post appends a task and wakes the loop, Run takes tasks one by one
 * until Quit, and RunPostedTasks drains the queue without waiting.
 */
#include "app/terminal/EventLoop.h"

#include <utility>

namespace corvane::app {

void EventLoop::Post(std::function<void()> task) {
    state_.Acquire()->tasks.push_back(std::move(task));
    changed_.notify_all();
}

int EventLoop::Run() {
    {
        auto state = state_.Acquire();
        state->running = true;
        state->quit = false;
    }
    // The task runs without the lock: it may post or quit.
    while (const std::function<void()> task = NextTask()) task();
    auto state = state_.Acquire();
    state->running = false;
    return state->status;
}

std::function<void()> EventLoop::NextTask() {
    auto state = state_.Acquire();
    state.Wait(changed_, [](const State& s) { return s.quit || !s.tasks.empty(); });
    // Quit wins over queued tasks: any still queued stay unrun when Run returns.
    if (state->quit) return nullptr;
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    return task;
}

void EventLoop::Quit(int status) {
    {
        auto state = state_.Acquire();
        // A Quit before Run starts, or a second Quit, is ignored, so the first status set while
        // running is the one Run returns.
        if (!state->running || state->quit) return;
        state->status = status;
        state->quit = true;
    }
    changed_.notify_all();
}

void EventLoop::RunPostedTasks() {
    std::deque<std::function<void()>> tasks;
    // Taken out under the lock and run without it, so tasks posted meanwhile wait for the next
    // call.
    state_.Acquire()->tasks.swap(tasks);
    for (std::function<void()>& task : tasks) task();
}

}  // namespace corvane::app
