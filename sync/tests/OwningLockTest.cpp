/*
 * Checks OwningLock with real threads. Guards must exclude one another, so that no
 * read-modify-write is lost. Wait must give the mutex up while it sleeps and hold it again on
 * return. The timed waits must return false when the condition never holds, and true at once when
 * it already does.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "sync/OwningLock.h"

using corvane::sync::OwningLock;

namespace {

// A read, a pause, a write: without mutual exclusion the threads' updates
// are lost, with it none is.
TEST(OwningLockTest, GuardsExcludeEachOther) {
    // The 0 is forwarded to the int's constructor.
    OwningLock<int> counter(0);
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // The guard lives until the end of the loop body, so the read, the yield and the
                // write all happen under one lock; the yield widens the gap in which an unguarded
                // thread would lose an update.
                auto value = counter.Acquire();
                const int seen = *value;
                std::this_thread::yield();
                *value = seen + 1;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Four threads of 100 rounds each give 400; any lost update would leave less.
    EXPECT_EQ(*counter.Acquire(), kThreads * kRounds);
}

TEST(OwningLockTest, WaitReleasesTheLockAndWakesOnTheCondition) {
    OwningLock<std::deque<int>> queue;
    std::condition_variable changed;
    std::thread producer([&] {
        // The sleep lets the main thread reach Wait first; if the push came earlier, the predicate
        // would already hold and Wait would return at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.Acquire()->push_back(3);  // would never get the lock if Wait kept it
        changed.notify_all();
    });
    auto q = queue.Acquire();
    q.Wait(changed, [](const std::deque<int>& s) { return !s.empty(); });
    EXPECT_EQ(q->front(), 3);
    producer.join();
}

TEST(OwningLockTest, TimedWaitsGiveUpWhenTheConditionNeverHolds) {
    OwningLock<bool> ready(false);
    std::condition_variable changed;
    auto r = ready.Acquire();
    // Nothing notifies and the value stays false, so both waits run out after 10 ms and return
    // false.
    EXPECT_FALSE(r.WaitFor(changed, std::chrono::milliseconds(10), [](bool b) { return b; }));
    EXPECT_FALSE(r.WaitUntil(changed,
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(10),
                             [](bool b) { return b; }));
    *r = true;
    // The guard still holds the mutex and the value is now true, so the predicate holds at its
    // first check and no notify is needed.
    EXPECT_TRUE(r.WaitFor(changed, std::chrono::milliseconds(10), [](bool b) { return b; }));
}

}  // namespace
