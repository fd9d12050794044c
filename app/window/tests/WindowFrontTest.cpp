/*
 * Tests that run Application in this process with a WindowFront, covering start-up, saving
 * settings from the window's buttons, start-minimized, and the single-instance lock with its
 * socket. Each test builds a WindowFront, hands its window and a ProcessObjects to an Application,
 * and calls StartUp. It ends by closing the window and calling ExitRoutine, which is what releases
 * the lock. The fixture gives every test a fresh temp folder with the built profiles linked under
 * Profiles. Passes run on worker threads, so checks on their results pump this thread's events
 * while they wait.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/Application.h"
#include "app/SingleInstance.h"
#include "app/window/WindowFront.h"
#include "files/ProgramFolder.h"
#include "pybridge/PythonHost.h"
#include "settings/IniFile.h"
#include "tests/support/EnvironmentValue.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestApp.h"

using namespace corvane::app;
using namespace corvane::testkit;
namespace text = corvane::text;

namespace {

// Start-up and exit with the window front, in this process. The program's
// folder: the built runtime, standard library and packages linked in, the
// settings file its own.
class WindowFrontTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temp folder is new for each test, so mkdir must succeed; if it fails, the assert
        // ends the test before any Application is made.
        ASSERT_EQ(mkdir((folder / "Profiles").c_str(), 0700), 0);
        ASSERT_TRUE(LinkBuiltProfiles(folder.Path()));
        // This runs before any Application exists, so StartUp always sees the protection key
        // variable as Set(nullptr) leaves it.
        env.Set(nullptr);
    }
    // Passes run on workers: waits (serving their calls) until the log holds
    // `count` entries of passes that found no IP page to read.
    static bool WaitForPageFailures(MainWindow& w, int count) {
        // Converted with Utf8ToGbk so the marker matches the bytes FieldText returns from the log.
        const std::string marker = text::Utf8ToGbk("获取IP失败");
        return QTest::qWaitFor(
            [&] {
                const std::string log = w.FieldText(QStringLiteral("编辑框1"));
                int found = 0;
                // Counts non-overlapping hits; the wait needs exactly `count`, so a pass beyond
                // that makes qWaitFor time out after 30 s.
                for (std::size_t at = log.find(marker); at != std::string::npos;
                     at = log.find(marker, at + 1))
                    ++found;
                return found == count;
            },
            30000);
    }
    void Click(MainWindow& w, const char16_t* name) {
        QTest::mouseClick(w.findChild<QPushButton*>(QString::fromUtf16(name)), Qt::LeftButton);
    }

    // Members are built in declaration order, so the QApplication exists before the temp folder,
    // the lock path and every widget a test makes.
    QApplication& app = TestApp();
    EnvironmentValue env{"CORVANE_PROTECTION_KEY"};
    TempFolder folder;
    // The lock lies inside the per-test folder, so instances from different tests never meet.
    std::string lock = folder / "a9.lock";
    ProcessObjects objects;
};

TEST_F(WindowFrontTest, StartUpRunsItsStepsAndWiresTheSaveButtons) {
    WindowFront front;
    MainWindow& window = front.Window();
    Application application(front, objects, folder.Path(), lock);
    ASSERT_EQ(application.StartUp(), Application::Start::kRunning);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(application.Lock().Held());
    EXPECT_EQ(InstanceLock::RunningFront(lock), FrontKind::kWindow);
    EXPECT_EQ(application.SettingsPath(), folder / "Profiles/velmora.ini");
    EXPECT_EQ(application.ProtectionKey(), "q4");
    ASSERT_TRUE(objects.PythonSearchPath().IsSet());
    EXPECT_EQ(*objects.PythonSearchPath().Get(), corvane::files::StartupSearchPath(folder.Path()));
    // With no reachable IP page, the pass made at start-up logs exactly one failure.
    EXPECT_TRUE(WaitForPageFailures(window, 1)) << "the first pass runs at start-up";

    window.SetFieldText(QStringLiteral("地域"), "cn-shanghai");
    // Only the region is filled in, so this click is refused and nothing should be written yet.
    Click(window, u"按钮5");  // refused: the domain is required
    EXPECT_FALSE(window.Refusal(u"主域名").isEmpty());
    window.SetFieldText(QStringLiteral("主域名"), "example.cn");
    Click(window, u"按钮5");
    EXPECT_EQ(
        corvane::settings::ReadItem(application.SettingsPath(), "Config", text::Utf8ToGbk("地域")),
        "cn-shanghai");

    window.SetFieldText(QStringLiteral("AccessKeyId"), "plain-id");
    // After the save, the field shows a stored form of the id rather than the typed text, and the
    // file holds that same form.
    Click(window, u"按钮6");
    const text::Text stored = window.FieldText(QStringLiteral("AccessKeyId"));
    EXPECT_NE(stored, "plain-id");
    EXPECT_EQ(corvane::settings::ReadItem(application.SettingsPath(), "Config", "AccessKeyId"),
              stored);

    // This click starts one more pass, which raises the failure count to 2.
    Click(window, u"按钮4");
    EXPECT_TRUE(WaitForPageFailures(window, 2));

    window.close();
    EXPECT_TRUE(application.Lock().Held()) << "a pass may still run: the lock stays held";
    application.ExitRoutine();
    EXPECT_FALSE(application.Lock().Held()) << "no pass can run any more";
    EXPECT_FALSE(window.UpdateTimer()->isActive());
}

// Every state the window was shown in during start-up.
class ShowWatch : public QObject {
public:
    // The filter must be installed before StartUp so it records the first Show event.
    explicit ShowWatch(QWidget& w) { w.installEventFilter(this); }
    std::vector<Qt::WindowStates> shownStates;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            shownStates.push_back(static_cast<QWidget*>(watched)->windowState());
        // Returning false lets the Show event reach the window as usual.
        return false;
    }
};

TEST_F(WindowFrontTest, StartMinimizedNeverShowsTheWindowOpenFirst) {
    struct Case {
        const char* settings;
        bool minimized;
    } const cases[] = {{"[Config]\r\nstart-minimized=1\r\n", true}, {"[Config]\r\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_TRUE(WriteFile(folder / "Profiles/velmora.ini", c.settings));
        WindowFront front;
        ShowWatch watch(front.Window());
        // ExitRoutine ends the objects it was given, so each loop round needs its own rather than
        // the fixture's.
        ProcessObjects caseObjects;  // the exit routine ends them
        Application application(front, caseObjects, folder.Path(), lock);
        ASSERT_EQ(application.StartUp(), Application::Start::kRunning);
        // Without a tray (offscreen): minimized on the task bar, never open
        // before that.
        ASSERT_EQ(watch.shownStates.size(), 1u);
        EXPECT_EQ(watch.shownStates[0].testFlag(Qt::WindowMinimized), c.minimized);
        EXPECT_TRUE(front.Window().isVisible());
        front.Window().close();
        application.ExitRoutine();
    }
}

TEST_F(WindowFrontTest, SecondInstanceNeverShowsItsWindowAndAThirdStartsAfterClose) {
    WindowFront firstFront;
    MainWindow& firstWindow = firstFront.Window();
    Application first(firstFront, objects, folder.Path(), lock);
    ASSERT_EQ(first.StartUp(), Application::Start::kRunning);

    WindowFront secondFront;
    MainWindow& secondWindow = secondFront.Window();
    ProcessObjects secondObjects;
    Application second(secondFront, secondObjects, folder.Path(), lock);
    // The lock is already held by `first`, so this start stops without showing its window.
    EXPECT_EQ(second.StartUp(), Application::Start::kOtherInstance);
    EXPECT_FALSE(secondWindow.isVisible());
    EXPECT_EQ(second.Scheduler(), nullptr) << "no pass ever starts";

    // The second start asks the running window to come forward, as a
    // second program would over the socket beside the lock.
    firstWindow.hide();
    // The value -1 means no answer yet. The ask runs on a thread because the first window answers
    // from this thread's event loop, which qWaitFor keeps running.
    std::atomic<int> answered = -1;
    std::thread asking(
        [&] { answered = AskRunningWindowToShow(lock, std::chrono::seconds(5)) ? 1 : 0; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered != -1; }, 10000));
    asking.join();
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(firstWindow.isVisible());
    EXPECT_FALSE(secondWindow.isVisible());
    // Anything else on the socket is not answered and shows nothing.
    firstWindow.hide();
    // No instance listens beside this lock, so the ask fails and the hidden window stays hidden.
    EXPECT_FALSE(AskRunningWindowToShow(folder / "no-such.lock", std::chrono::seconds(1)));
    EXPECT_FALSE(firstWindow.isVisible());

    firstWindow.close();
    first.ExitRoutine();
    // The closed window answers no more.
    EXPECT_FALSE(AskRunningWindowToShow(lock, std::chrono::seconds(1)));
    WindowFront thirdFront;
    MainWindow& thirdWindow = thirdFront.Window();
    ProcessObjects thirdObjects;
    Application third(thirdFront, thirdObjects, folder.Path(), lock);
    EXPECT_EQ(third.StartUp(), Application::Start::kRunning);
    EXPECT_TRUE(thirdWindow.isVisible());
    thirdWindow.close();
    third.ExitRoutine();
    // `second` never started a pass, but its ExitRoutine still runs so its objects are ended.
    second.ExitRoutine();
}

}  // namespace
