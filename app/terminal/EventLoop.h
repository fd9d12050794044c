#pragma once

// The event loop of the front without a window: tasks posted from any thread,
// run on the thread that runs the loop. It is all that front needs of an
// event loop (its timer runs on the pass thread), so the program without a
// window loads no GUI toolkit at all, not even its core library.

#include <condition_variable>
#include <deque>
#include <functional>

#include "sync/OwningLock.h"

namespace corvane::app {

class EventLoop {
public:
    // Runs `task` on the loop's thread, after the tasks posted before it.
    // Any thread; a task posted to a loop that never runs again never runs.
    void Post(std::function<void()> task);

    // Runs tasks until Quit; returns Quit's status.
    int Run();
    // Makes Run return `status` once the task at work returns. Any thread;
    // outside Run it does nothing (a task posted now runs in Run).
    void Quit(int status = 0);

    // Runs the tasks posted so far, for work that waits on this thread
    // outside Run.
    void RunPostedTasks();

private:
    struct State {
        std::deque<std::function<void()>> tasks;
        bool running = false;
        bool quit = false;
        int status = 0;
    };
    // What Run finds next: a task, or nothing once Quit was called.
    std::function<void()> NextTask();

    sync::OwningLock<State> state_;
    std::condition_variable changed_;
};

}  // namespace corvane::app
