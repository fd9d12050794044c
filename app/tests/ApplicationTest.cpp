/*
 * Drives `Application` with the terminal front in this process. A run that ends after its first
 * pass fails for want of an address, exits with status 1, releases the instance lock and prints
 * exactly four lines. A table fixes how a pass's report maps to the exit status. A start while
 * another holder has the lock returns `kOtherInstance`, creates no scheduler and prints nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/RunLog.h"
#include "app/SingleInstance.h"
#include "app/terminal/TerminalFront.h"
#include "tests/support/EnvironmentValue.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

using namespace corvane::app;
using namespace corvane::testkit;

namespace {

// Splits on newlines; a final newline adds no empty last element.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Start-up and exit with the front without a window, in this process. The
// program's folder: the built runtime, standard library and packages linked
// in, no settings file (the window front's own: app/window/tests).
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((folder / "Profiles").c_str(), 0700), 0);
        ASSERT_TRUE(LinkBuiltProfiles(folder.Path()));
        env.Set(nullptr);
    }

    EnvironmentValue env{"CORVANE_PROTECTION_KEY"};
    TempFolder folder;
    std::string lock = folder / "a9.lock";
    ProcessObjects objects;
};

TEST_F(ApplicationTest, ASingleRunTellsItsFrontAndEndsAfterItsFirstPass) {
    TerminalFront front;
    Application application(front, objects, folder.Path(), lock);
    application.CheckEveryPass();
    application.EndAfterFirstPass();
    ::testing::internal::CaptureStdout();
    // Once running, the lock file names the terminal front as its holder.
    ASSERT_EQ(application.StartUp(), Application::Start::kRunning);
    EXPECT_EQ(InstanceLock::RunningFront(lock), FrontKind::kTerminal);
    // The folder holds no settings file, so no interval arms the timer.
    EXPECT_EQ(front.TimerPeriod(), 0);

    // The loop ends on its own once the pass has: no page to read, a failed pass.
    EXPECT_EQ(front.Run(), 0);
    // A pass that could not read the address maps to status 1, as in the "an address unread" case
    // of the table below.
    EXPECT_EQ(application.LastPassOutcome(), corvane::update::PassOutcome::kFailed);
    EXPECT_EQ(application.LastOnceStatus(), 1);
    // Releases the lock; afterwards the lock file names no running front.
    application.ExitRoutine();
    EXPECT_FALSE(application.Lock().Held());
    EXPECT_EQ(InstanceLock::RunningFront(lock), std::nullopt);

    // The start-up block and the one pass's line, as the window would log them.
    ASSERT_TRUE(FlushLogEcho(std::chrono::seconds(10)));
    const std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStdout());
    // Two banners around the start-up line, whose interval is empty, then the pass's single line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(kLogBanner));
    EXPECT_EQ(lines[1], "程序会自动  分钟,自动运行更新 IP 一次");
    EXPECT_EQ(lines[2], std::string(kLogBanner));
    // The pass's line with the time it was made.
    EXPECT_TRUE(lines[3].substr(kLogStampSize).starts_with("× 获取IP失败 -> ")) << lines[3];
    EXPECT_EQ(lines[3].substr(0, 2), "20") << lines[3];
    // The status of that pass beside the settings file, for its owner alone.
    struct stat status {};
    ASSERT_EQ(::stat((folder / "Profiles/status.ini").c_str(), &status), 0);
    // Only the owner's read and write bits are set.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// The exit status is 0 when no record failed, even with no records at all. It is 1 when the
// address went unread or the settings file was refused, and 3 when a record failed with its
// address read, even if another record's address went unread.
TEST(OnceExitStatusTest, WhatFailedDecides) {
    using corvane::update::PassOutcome;
    using corvane::update::PassReport;
    using Outcome = corvane::update::RecordReport::Outcome;
    // Any failed record marks the whole report failed, wherever it sits in the list.
    const auto pass = [](std::vector<std::pair<Outcome, bool>> records) {
        PassReport report;
        for (const auto& [outcome, unread] : records) {
            corvane::update::RecordReport record;
            record.outcome = outcome;
            record.addressUnread = unread;
            report.records.push_back(record);
            if (outcome == Outcome::kFailed) report.outcome = PassOutcome::kFailed;
        }
        return report;
    };
    // A refused settings file gives a failed report with no records.
    PassReport refused;
    refused.outcome = PassOutcome::kFailed;
    refused.settingsRefused = true;
    const struct {
        const char* name;
        PassReport report;
        int status;
    } cases[] = {
        {"set and unchanged", pass({{Outcome::kSet, false}, {Outcome::kUnchanged, false}}), 0},
        {"no record at all", pass({}), 0},
        {"an address unread", pass({{Outcome::kSet, false}, {Outcome::kFailed, true}}), 1},
        {"the service failed one", pass({{Outcome::kFailed, false}, {Outcome::kSet, false}}), 3},
        {"both", pass({{Outcome::kFailed, true}, {Outcome::kFailed, false}}), 3},
        {"the settings file refused", refused, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(OnceExitStatus(c.report), c.status) << c.name;
}

TEST_F(ApplicationTest, AStartBesideARunningInstanceShowsNothingAndRunsNoPass) {
    // The lock is already held by another `InstanceLock` in this same process.
    InstanceLock running;
    ASSERT_EQ(running.Acquire(lock), InstanceLock::Result::kAcquired);
    TerminalFront front;
    Application application(front, objects, folder.Path(), lock);
    ::testing::internal::CaptureStdout();
    // Nothing at all is printed, not even the banner.
    EXPECT_EQ(application.StartUp(), Application::Start::kOtherInstance);
    EXPECT_EQ(application.Scheduler(), nullptr) << "no pass ever starts";
    application.ExitRoutine();
    ASSERT_TRUE(FlushLogEcho(std::chrono::seconds(10)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
