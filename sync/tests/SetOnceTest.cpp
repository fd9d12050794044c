/*
 * Checks SetOnce on one thread, where the first value stays and every later Set is refused, and on
 * four threads released together, where exactly one Set wins and any value a loser reads is the
 * winner's whole string.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "sync/SetOnce.h"

using corvane::sync::SetOnce;

namespace {

TEST(SetOnceTest, TheFirstValueStaysAndASecondSetIsRefused) {
    SetOnce<std::string> value;
    EXPECT_EQ(value.Get(), nullptr);
    EXPECT_FALSE(value.IsSet());
    EXPECT_TRUE(value.Set("first"));
    EXPECT_FALSE(value.Set("second"));
    // Refusal depends only on the state, not on the value: even an empty string is refused.
    EXPECT_FALSE(value.Set(""));
    ASSERT_TRUE(value.IsSet());
    EXPECT_EQ(*value.Get(), "first");
}

// Threads that set at the same moment: one wins, the others are refused,
// and every reader that sees a value sees the winner's whole.
TEST(SetOnceTest, OfThreadsSettingAtOnceExactlyOneWins) {
    // Fifty rounds give the race more chances to show a second winner or a partial value.
    for (int round = 0; round < 50; ++round) {
        SetOnce<std::string> value;
        constexpr int kThreads = 4;
        // The latch releases all four threads at the same moment, so their Sets overlap.
        std::latch start(kThreads);
        std::atomic<int> winner{-1};
        std::atomic<int> wins{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // Each thread offers 64 copies of its own letter, 'a' to 'd', so a partly written
                // value would show a wrong size or mixed letters.
                const std::string mine(64, static_cast<char>('a' + t));
                if (value.Set(mine)) {
                    ++wins;
                    winner = t;
                } else if (const std::string* seen = value.Get()) {
                    EXPECT_EQ(seen->size(), 64u);
                    EXPECT_EQ(*seen, std::string(64, seen->front()));
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(wins.load(), 1) << "round " << round;
        // The stored value is the string of the thread whose Set returned true.
        EXPECT_EQ(*value.Get(), std::string(64, static_cast<char>('a' + winner.load())));
    }
}

}  // namespace
