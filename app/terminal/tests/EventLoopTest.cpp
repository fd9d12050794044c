/*
 * Checks two things about `EventLoop`. First, tasks posted from several threads all run on the
 * thread calling `Run`, each thread's tasks in the order they were posted. Second, `Quit` counts
 * only while `Run` runs, and tasks posted after the quitting task stay queued for
 * `RunPostedTasks`.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/terminal/EventLoop.h"

using corvane::app::EventLoop;
using namespace std::chrono_literals;

namespace {

TEST(EventLoopTest, TasksPostedFromAnyThreadRunOnTheLoopsThreadInTheirOrder) {
    EventLoop loop;
    const std::thread::id loopThread = std::this_thread::get_id();
    // 3 threads of 200 tasks each give 600 tasks; the 600th one to run quits with status 7.
    constexpr int kThreads = 3, kTasks = 200;
    std::vector<std::vector<int>> seen(kThreads);
    int ran = 0;
    bool elsewhere = false;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                loop.Post([&, t, i] {
                    elsewhere |= std::this_thread::get_id() != loopThread;
                    seen[t].push_back(i);
                    if (++ran == kThreads * kTasks) loop.Quit(7);
                });
            }
        });
    }
    EXPECT_EQ(loop.Run(), 7);
    // Joined only after `Run` returns, which needs all 600 tasks, so every `Post` has finished by
    // then.
    for (std::thread& poster : posters) poster.join();
    EXPECT_FALSE(elsewhere);
    for (const std::vector<int>& one : seen) {
        ASSERT_EQ(one.size(), static_cast<std::size_t>(kTasks));
        // Only each thread's own order is checked; how the threads interleave is free.
        for (int i = 0; i < kTasks; ++i) EXPECT_EQ(one[i], i);
    }
}

TEST(EventLoopTest, QuitCountsOnlyInsideRunAndLeavesLaterTasksWaiting) {
    EventLoop loop;
    loop.Quit(3);  // nothing runs: no effect
    std::vector<int> order;
    loop.Post([&] {
        order.push_back(1);
        loop.Quit(5);
    });
    loop.Post([&] { order.push_back(2); });
    // The second task is still queued when `Quit(5)` makes `Run` return after the first.
    EXPECT_EQ(loop.Run(), 5);
    EXPECT_EQ(order, std::vector<int>{1});
    loop.RunPostedTasks();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
