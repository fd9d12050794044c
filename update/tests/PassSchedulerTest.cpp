/*
 * Drives PassScheduler with passes the test can hold open. It checks that passes run one at a time
 * on a single kept thread other than the caller's, and that at most one more pass waits behind the
 * running one. It also checks how Shutdown aborts, serves and gives up at a deadline, and how
 * RepeatEvery spaces passes without catching up missed ones. GatedPass blocks each pass until
 * released and records starts, finishes and the most passes running at once. WaitUntil polls for
 * up to 10 s, so a condition that never comes shows as a failed expectation after it, not as a
 * hang.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "update/PassScheduler.h"

using namespace corvane::update;
using namespace std::chrono_literals;

namespace {

// A pass that blocks until released, recording how many run at once.
class GatedPass {
public:
    void operator()() {
        int now = ++running_;
        int seen = maxRunning_.load();
        // Raises maxRunning_ to now only if now is larger. A failed compare_exchange_weak reloads
        // seen with the stored maximum, so the loop ends once that maximum is at least now; for
        // example, now 2 over seen 1 stores 2.
        while (now > seen && !maxRunning_.compare_exchange_weak(seen, now)) {
        }
        {
            std::unique_lock lock(mutex_);
            ++started_;
            // Notifying before waiting lets WaitStarted see the start. Each pass then takes one
            // release, so Release(2) lets two passes through in turn.
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_ > 0; });
            --released_;
        }
        --running_;
        ++finished_;
    }
    void Release(int n = 1) {
        std::lock_guard lock(mutex_);
        released_ += n;
        changed_.notify_all();
    }
    bool WaitStarted(int n) {
        std::unique_lock lock(mutex_);
        // Returns false when fewer than n passes have started within 10 s.
        return changed_.wait_for(lock, 10s, [&] { return started_ >= n; });
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::atomic<int> finished_{0};
    std::atomic<int> maxRunning_{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int released_ = 0;
    std::atomic<int> running_{0};
};

void WaitUntil(const std::function<bool()>& condition) {
    // Returns at the deadline without saying so, so callers follow it with their own assertion.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !condition() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
}

TEST(PassSchedulerTest, PassesRunOneAfterAnotherAndAtMostOneWaits) {
    GatedPass pass;
    PassScheduler scheduler([&] { pass(); });
    EXPECT_TRUE(scheduler.StartUpdatePass());
    ASSERT_TRUE(pass.WaitStarted(1));
    EXPECT_TRUE(scheduler.StartUpdatePass());   // waits for the first
    EXPECT_FALSE(scheduler.StartUpdatePass());  // one already waits
    // PendingPasses counts the running pass and the waiting one.
    EXPECT_EQ(scheduler.PendingPasses(), 2);

    pass.Release();
    ASSERT_TRUE(pass.WaitStarted(2));
    // The first pass's thread gives its slot up just after the second starts.
    WaitUntil([&] { return scheduler.PendingPasses() == 1; });
    EXPECT_TRUE(scheduler.StartUpdatePass());  // the waiting slot is free again
    pass.Release(2);
    WaitUntil([&] { return scheduler.PendingPasses() == 0; });
    EXPECT_EQ(pass.finished_.load(), 3);
    EXPECT_EQ(pass.maxRunning_.load(), 1);
}

// Passes run off the caller's thread, all on the one kept pass thread (the
// kernel's thread ids, unlike std::thread's, are not handed out again at once).
TEST(PassSchedulerTest, PassesRunOffTheCallersThreadOnOneKeptThread) {
    std::mutex mutex;
    std::set<pid_t> threads;
    PassScheduler scheduler([&] {
        std::lock_guard lock(mutex);
        threads.insert(gettid());
    });
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(scheduler.StartUpdatePass());
        // Each pass ends before the next starts, so one id across five passes means one thread was
        // kept.
        WaitUntil([&] { return scheduler.PendingPasses() == 0; });
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), gettid());
}

TEST(PassSchedulerTest, ShutdownAbortsServesAndSkipsTheWaitingPass) {
    GatedPass pass;
    PassScheduler scheduler([&] { pass(); });
    ASSERT_TRUE(scheduler.StartUpdatePass());
    ASSERT_TRUE(pass.WaitStarted(1));
    ASSERT_TRUE(scheduler.StartUpdatePass());

    int aborts = 0;
    int serves = 0;
    EXPECT_TRUE(scheduler.Shutdown(
        [&] {
            // Shutdown may call abort more than once, and only the first call releases, so the
            // pass gets exactly one release.
            if (aborts++ == 0) pass.Release();  // the abort ends the running pass
        },
        [&] { ++serves; }, std::chrono::steady_clock::now() + 10s));
    EXPECT_GE(aborts, 1);
    // Shutdown called serve at least once before returning.
    EXPECT_GE(serves, 1);
    EXPECT_EQ(pass.started(), 1);  // the waiting pass never ran
    EXPECT_EQ(scheduler.PendingPasses(), 0);
    EXPECT_FALSE(scheduler.StartUpdatePass());
}

TEST(PassSchedulerTest, ShutdownGivesUpAPassThatIgnoresTheAbortAtTheDeadline) {
    GatedPass pass;
    PassScheduler scheduler([&] { pass(); });
    ASSERT_TRUE(scheduler.StartUpdatePass());
    ASSERT_TRUE(pass.WaitStarted(1));
    ASSERT_TRUE(scheduler.StartUpdatePass());

    int aborts = 0;
    const auto began = std::chrono::steady_clock::now();
    // Shutdown returns false because the deadline passed while the pass still held its slot. The
    // {} passes an empty serve callback.
    EXPECT_FALSE(scheduler.Shutdown([&] { ++aborts; }, {}, began + 200ms));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 200ms);
    // Shutdown returns at the deadline, not long after it.
    EXPECT_LT(took, 2s);
    EXPECT_GE(aborts, 1);
    EXPECT_EQ(scheduler.PendingPasses(), 2) << "the running pass is given up, not ended";
    EXPECT_FALSE(scheduler.StartUpdatePass());

    pass.Release();  // lets the destructor join; the waiting pass still never runs
    WaitUntil([&] { return scheduler.PendingPasses() == 0; });
    EXPECT_EQ(pass.started(), 1);
}

TEST(PassSchedulerTest, ShutdownWithNoPassReturnsAtOnce) {
    PassScheduler scheduler([] {});
    int aborts = 0;
    // A deadline already reached still gives true, since nothing runs, and abort is never called.
    EXPECT_TRUE(scheduler.Shutdown([&] { ++aborts; }, {}, std::chrono::steady_clock::now()));
    EXPECT_EQ(aborts, 0);
    EXPECT_FALSE(scheduler.StartUpdatePass());
}

TEST(PassSchedulerTest, DestructionWaitsForTheRunningPass) {
    std::atomic<bool> done{false};
    {
        PassScheduler scheduler([&] {
            std::this_thread::sleep_for(50ms);
            done = true;
        });
        ASSERT_TRUE(scheduler.StartUpdatePass());
    }
    // The scheduler's destructor waited for the 50 ms pass, so done was set before the scope
    // closed.
    EXPECT_TRUE(done.load());
}

TEST(PassSchedulerTest, RepeatedPassesComeAPeriodApartOnThePassThreadWithoutMakingUpMissedOnes) {
    using Clock = std::chrono::steady_clock;
    const auto period = 20ms;
    std::mutex mutex;
    std::vector<Clock::time_point> ticks;
    std::set<pid_t> threads;
    PassScheduler scheduler([&] {
        std::size_t n = 0;
        {
            std::lock_guard lock(mutex);
            ticks.push_back(Clock::now());
            threads.insert(gettid());
            n = ticks.size();
        }
        if (n == 3) std::this_thread::sleep_for(3 * period);  // a slow pass
    });
    const auto started = Clock::now();
    ASSERT_TRUE(scheduler.RepeatEvery(period));
    EXPECT_EQ(scheduler.RepeatPeriod(), period);
    WaitUntil([&] {
        std::lock_guard lock(mutex);
        return ticks.size() >= 6;
    });
    ASSERT_TRUE(scheduler.RepeatEvery(0ms));
    EXPECT_EQ(scheduler.RepeatPeriod(), 0ms);
    WaitUntil([&] { return scheduler.PendingPasses() == 0; });

    std::lock_guard lock(mutex);
    ASSERT_GE(ticks.size(), 6u);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(gettid()), 0u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Nothing runs before the first period: tick i comes at least (i + 1) periods after
        // RepeatEvery, that is 20, 40 and 60 ms.
        EXPECT_GE(ticks[i] - started, (i + 1) * period) << "tick " << i << " came early";
    }
    // The one due during the slow pass runs once it ends, as a trigger
    // would; the next is a period after that, not two more at once.
    EXPECT_GE(ticks[3] - ticks[2], 3 * period);
    // This allows half a period of slack above the slow pass's 60 ms.
    EXPECT_LT(ticks[3] - ticks[2], 3 * period + period / 2);
    // A tick may come up to one millisecond short of a period.
    EXPECT_GE(ticks[4] - ticks[3], period - 1ms);
    EXPECT_GE(ticks[5] - ticks[4], period - 1ms);
}

TEST(PassSchedulerTest, RepeatingStopsWithAZeroPeriodAndAtShutdown) {
    std::atomic<int> ran{0};
    PassScheduler scheduler([&] { ++ran; });
    // A period set again starts over: a tick is never due before it.
    ASSERT_TRUE(scheduler.RepeatEvery(30ms));
    ASSERT_TRUE(scheduler.RepeatEvery(0ms));
    // Three of the old 30 ms periods pass without a tick.
    std::this_thread::sleep_for(90ms);
    EXPECT_EQ(ran, 0) << "a stopped repetition does not tick";

    ASSERT_TRUE(scheduler.RepeatEvery(5ms));
    WaitUntil([&] { return ran >= 2; });
    // With no pass held open, Shutdown with empty callbacks returns true before the deadline.
    EXPECT_TRUE(scheduler.Shutdown({}, {}, std::chrono::steady_clock::now() + 10s));
    const int stoppedAt = ran;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ran, stoppedAt) << "no tick after shutdown";
    EXPECT_EQ(scheduler.PendingPasses(), 0);
}

}  // namespace
