#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "app/RunLog.h"
#include "app/terminal/TerminalFront.h"
#include "settings/ResolutionSettings.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "update/PassScheduler.h"

using namespace corvane;
using settings::SettingId;

namespace {

text::Text Gbk(const char* utf8) { return text::Utf8ToGbk(utf8); }

// Triggers that count the passes started at once and keep the repeating
// period they were last given.
app::PassTriggers Counting(int& started, std::chrono::milliseconds& repeating) {
    return {[&started] { ++started; },
            [&repeating](std::chrono::milliseconds period) { repeating = period; }};
}

class TerminalFrontTest : public ::testing::Test {
protected:
    // A pass's read of its inputs, on a thread of its own as passes run.
    void ReadAsAPass() {
        std::thread pass([this] { static_cast<void>(front.PassPort().ReadInputs({})); });
        pass.join();
    }
    // As a file may hold it: also below what a save accepts (6 ms).
    void SetInterval(const char* interval) {
        const settings::Item items[] = {{settings::SettingOf(SettingId::kInterval).key, interval}};
        ASSERT_TRUE(settings::WriteItems(ini, "Config", items));
    }

    testkit::TempFolder folder;
    std::string ini = folder / "velmora.ini";
    app::TerminalFront front;
    int passes = 0;
};

const std::string kBanner(app::kLogBanner);

TEST_F(TerminalFrontTest, ShowAndStartPrintTheStartUpBlockArmTheTimerAndStartAPass) {
    struct Case {
        const char* name;
        std::string file;  // empty: none
        int period;        // the timer's, in ms
        std::string printed;
    };
    const Case cases[] = {
        {"an interval", Gbk("[Config]\r\n自动更新时间=0.5\r\n"), 30000,
         kBanner + "\n程序会自动 0.5 分钟,自动运行更新 IP 一次\n" + kBanner + "\n"},
        {"no settings file", "", 0,
         kBanner + "\n程序会自动  分钟,自动运行更新 IP 一次\n" + kBanner + "\n"},
        {"a file too large to read", std::string(2 << 20, ';'), 0,
         kBanner + "\n程序会自动  分钟,自动运行更新 IP 一次\n" + kBanner +
             "\n× 读取设置失败 -> the settings file is larger than 1 MiB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::TerminalFront each;
        if (!c.file.empty()) testkit::WriteFile(ini, c.file);
        int started = 0;
        std::chrono::milliseconds repeating{0};
        bool closeRequested = false;
        ::testing::internal::CaptureStdout();
        each.Show([&] { closeRequested = true; });
        each.Start(ini, {}, Counting(started, repeating));
        ASSERT_TRUE(app::FlushLogEcho(std::chrono::seconds(10)));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(started, 1) << "the first pass starts at once";
        EXPECT_EQ(each.TimerPeriod(), c.period);
        EXPECT_EQ(repeating.count(), c.period);
        EXPECT_FALSE(closeRequested);
        std::remove(ini.c_str());
    }
}

TEST_F(TerminalFrontTest, TheTimerFollowsTheIntervalTheFileHoldsFromTheNextPassOn) {
    SetInterval("1");
    std::chrono::milliseconds repeating{0};
    ::testing::internal::CaptureStdout();
    front.Start(ini, {}, Counting(passes, repeating));
    ASSERT_TRUE(app::FlushLogEcho(std::chrono::seconds(10)));
    static_cast<void>(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(front.TimerPeriod(), 60000);

    SetInterval("2");
    EXPECT_EQ(front.TimerPeriod(), 60000) << "nothing changes before a pass reads the file";
    ReadAsAPass();
    EXPECT_EQ(front.TimerPeriod(), 120000);
    EXPECT_EQ(repeating, std::chrono::minutes(2)) << "the pass itself re-arms the timer";

    // The same period written otherwise changes nothing.
    SetInterval("2.0");
    ReadAsAPass();
    EXPECT_EQ(front.TimerPeriod(), 120000);

    // An interval that would stop the timer waits for the next start: no pass
    // would come to read a later one. So does a file that cannot be read.
    for (const char* stopping : {"", "0", "-1"}) {
        SetInterval(stopping);
        ReadAsAPass();
        EXPECT_EQ(front.TimerPeriod(), 120000) << stopping;
    }
    testkit::WriteFile(ini, std::string(2 << 20, ';'));
    ReadAsAPass();
    EXPECT_EQ(front.TimerPeriod(), 120000);
    ASSERT_EQ(std::remove(ini.c_str()), 0);

    // Once the triggers have stopped, no interval starts the timer again.
    SetInterval("3");
    front.StopTriggers();
    EXPECT_EQ(repeating.count(), 0);
    ReadAsAPass();
    EXPECT_EQ(front.TimerPeriod(), 0);
    EXPECT_EQ(repeating.count(), 0);
}

TEST_F(TerminalFrontTest, TicksStartPassesUntilTheTriggersStop) {
    SetInterval("0.0001");  // 6 ms
    std::atomic<int> ran{0};
    update::PassScheduler scheduler([&] { ++ran; });
    app::PassTriggers triggers;
    triggers.startPass = [&] { static_cast<void>(scheduler.StartUpdatePass()); };
    triggers.repeatPasses = [&](std::chrono::milliseconds period) {
        static_cast<void>(scheduler.RepeatEvery(period));
    };
    ::testing::internal::CaptureStdout();
    front.Start(ini, {}, triggers);
    ASSERT_TRUE(app::FlushLogEcho(std::chrono::seconds(10)));
    static_cast<void>(::testing::internal::GetCapturedStdout());
    // The ticks come on the pass thread: the front's loop never runs here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ran < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(ran, 4);

    front.StopTriggers();
    while (scheduler.PendingPasses() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int stoppedAt = ran;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ran, stoppedAt);
}

TEST_F(TerminalFrontTest, CloseRunsTheCloseRequestAndLeavesTheEventLoop) {
    bool closeRequested = false;
    ::testing::internal::CaptureStdout();
    front.Show([&] { closeRequested = true; });
    ASSERT_TRUE(app::FlushLogEcho(std::chrono::seconds(10)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kBanner + "\n");
    // From another thread, as a stop signal's handler posts it.
    std::thread([this] { front.Post([this] { front.Close(); }); }).join();
    EXPECT_EQ(front.Run(), 0);
    EXPECT_TRUE(closeRequested);
}

TEST_F(TerminalFrontTest, APythonErrorGoesToStandardErrorAndWaitsForNobody) {
    const pybridge::ErrorHandler handler = front.PythonErrorHandler();
    ::testing::internal::CaptureStderr();
    pybridge::PythonError error;
    error.text = Gbk("ModuleNotFoundError: 没有 aliyunsdkcore");
    std::thread pass([&] { handler(error); });
    pass.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "错误: ModuleNotFoundError: 没有 aliyunsdkcore\n");
}

}  // namespace
