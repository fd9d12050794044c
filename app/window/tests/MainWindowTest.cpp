#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "app/RunLog.h"
#include "app/window/MainWindow.h"
#include "settings/SettingsTable.h"
#include "tests/support/TestApp.h"

using corvane::app::kLogBanner;
using corvane::app::MainWindow;
using corvane::testkit::TestApp;
namespace text = corvane::text;

namespace {

const text::Text kBanner(kLogBanner);

text::Text Gbk(const char* utf8) { return text::Utf8ToGbk(utf8); }

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        window = std::make_unique<MainWindow>();
    }
    template <typename T = QWidget>
    T* Find(const char16_t* name) {
        return window->findChild<T*>(QString::fromUtf16(name));
    }
    std::unique_ptr<MainWindow> window;
};

struct ControlCase {
    const char16_t* name;
    const char* className;
    int page;
    const char16_t* caption;
};

TEST_F(MainWindowTest, EveryControlHasItsKindPageCaptionAndTabOrder) {
    // In tab order on each page.
    const ControlCase cases[] = {
        {u"只看失败", "QCheckBox", 0, nullptr},
        {u"按钮7", "QPushButton", 0, u"清空"},
        {u"编辑框1", "QPlainTextEdit", 0, nullptr},
        {u"按钮4", "QPushButton", 0, u"手动更新"},
        {u"标签1", "QLabel", 1, u"主域名:"},
        {u"主域名", "QLineEdit", 1, u""},
        {u"标签2", "QLabel", 1, u"记录值:"},
        {u"记录", "QComboBox", 1, u""},
        {u"标签3", "QLabel", 1, u"二级域名:"},
        {u"二级", "QLineEdit", 1, u""},
        {u"标签4", "QLabel", 1, u"获取IP的网页:"},
        {u"ip网页", "QLineEdit", 1, u""},
        {u"标签6", "QLabel", 1, u"Ali-地域:"},
        {u"地域", "QComboBox", 1, u""},
        {u"标签7", "QLabel", 1, u"自动更新时间:"},
        {u"upt", "QLineEdit", 1, u""},
        {u"标签8", "QLabel", 1, u"分钟"},
        {u"标签12", "QLabel", 1, u"其他记录:"},
        {u"列表框1", "QListWidget", 1, nullptr},
        {u"按钮8", "QPushButton", 1, u"添加"},
        {u"按钮9", "QPushButton", 1, u"修改"},
        {u"按钮10", "QPushButton", 1, u"删除"},
        {u"标签13", "QLabel", 1, u"IPv4来源:"},
        {u"ipv4-sources", "QLineEdit", 1, u""},
        {u"标签14", "QLabel", 1, u"IPv6来源:"},
        {u"ipv6-sources", "QLineEdit", 1, u""},
        {u"标签15", "QLabel", 1, u""},
        {u"start-minimized", "QCheckBox", 1, nullptr},
        {u"login-start", "QCheckBox", 1, nullptr},
        {u"按钮5", "QPushButton", 1, u"保 存"},
        {u"按钮3", "QPushButton", 1, u"自动更新"},
        {u"标签10", "QLabel", 2, u"AccessKeyId"},
        {u"AccessKeyId", "QLineEdit", 2, u""},
        {u"标签9", "QLabel", 2, u"AccessKeySecret"},
        {u"AccessKeySecret", "QLineEdit", 2, u""},
        {u"标签5", "QLabel", 2, u"ali云的KEY保存之后会加密,以防KEY泄漏."},
        {u"标签11", "QLabel", 2, u"重新修改->需要重新填写原始KEY.然后保存"},
        {u"按钮6", "QPushButton", 2, u"保 存"},
    };
    auto* tabs = window->Tabs();
    std::vector<QWidget*> focusable[3];
    for (const ControlCase& c : cases) {
        const QString name = QString::fromUtf16(c.name);
        SCOPED_TRACE(name.toStdString());
        QWidget* w = Find(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), c.className);
        EXPECT_TRUE(tabs->Page(c.page)->isAncestorOf(w));
        if (c.caption) {
            EXPECT_EQ(window->FieldText(name),
                      text::Utf8ToGbk(QString::fromUtf16(c.caption).toStdString()));
        }
        if (w->focusPolicy() & Qt::TabFocus && !w->isHidden()) focusable[c.page].push_back(w);
    }
    EXPECT_EQ(window->FieldText(QStringLiteral("编辑框1")), kBanner);
    // Tab goes from each control to the next one of its page.
    for (const std::vector<QWidget*>& page : focusable) {
        for (std::size_t i = 0; i + 1 < page.size(); ++i) {
            QWidget* next = page[i]->nextInFocusChain();
            while (next != page[i + 1] &&
                   (!(next->focusPolicy() & Qt::TabFocus) || page[i]->isAncestorOf(next))) {
                next = next->nextInFocusChain();
            }
            EXPECT_EQ(next, page[i + 1]) << page[i]->objectName().toStdString();
        }
    }
}

TEST_F(MainWindowTest, WindowTabsAndSpecialControls) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Corvane"));
    EXPECT_FALSE(window->windowIcon().isNull());
    auto* tabs = window->Tabs();
    EXPECT_EQ(tabs->objectName(), QStringLiteral("选择夹1"));
    ASSERT_EQ(tabs->PageCount(), 3);
    EXPECT_EQ(tabs->PageCaption(0), QStringLiteral("运行日志"));
    EXPECT_EQ(tabs->PageCaption(1), QStringLiteral("解析设置"));
    EXPECT_EQ(tabs->PageCaption(2), QStringLiteral("AliKey设置"));
    EXPECT_EQ(tabs->CurrentPage(), 0);

    EXPECT_EQ(Find<QLineEdit>(u"AccessKeySecret")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Find(u"按钮3")->isHidden());
    EXPECT_EQ(Find(u"按钮1"), nullptr);
    EXPECT_EQ(Find(u"按钮2"), nullptr);
    auto* timer = window->findChild<QTimer*>(QStringLiteral("时钟1"));
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(Find<QPlainTextEdit>(u"编辑框1")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

double Luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(55, 55, 55));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    return dark;
}

// Field texts, refusals and failure entries against their backgrounds, in
// the default light palette and in a dark one set while the window runs.
TEST_F(MainWindowTest, EveryColouredTextKeepsItsContrastInLightAndDarkPalettes) {
    window->PrependToLog(Gbk("\u00D7 获取IP失败 -> timeout\r\n"));
    window->LogEntries();
    window->MarkRefused(u"upt", QStringLiteral("须是数字"));
    window->ShowSaveResult(u"按钮5", false, QStringLiteral("磁盘已满"));
    const QPalette light = QApplication::palette();
    for (const QPalette& palette : {light, DarkPalette()}) {
        QApplication::setPalette(palette);
        QApplication::processEvents();
        for (const char16_t* name :
             {u"主域名", u"记录", u"二级", u"ip网页", u"地域", u"upt", u"ipv4-sources",
              u"ipv6-sources", u"AccessKeyId", u"AccessKeySecret", u"列表框1"}) {
            QWidget* w = Find(name);
            EXPECT_GE(
                Contrast(w->palette().color(QPalette::Text), w->palette().color(QPalette::Base)),
                4.5)
                << QString::fromUtf16(name).toStdString();
        }
        for (QLabel* label :
             {Find<QLabel>(u"upt提示"), Find<QLabel>(u"标签16"), Find<QLabel>(u"标签15")}) {
            EXPECT_GE(Contrast(label->palette().color(QPalette::WindowText),
                               label->palette().color(QPalette::Window)),
                      4.5)
                << label->objectName().toStdString();
        }
        auto* log = Find<QPlainTextEdit>(u"编辑框1");
        const QTextBlock failure = log->document()->begin();
        const QColor red = failure.begin().fragment().charFormat().foreground().color();
        EXPECT_GE(Contrast(red, log->palette().color(QPalette::Base)), 4.5);
        EXPECT_GT(red.red(), red.green() + 60);
    }
    QApplication::setPalette(light);
}

TEST_F(MainWindowTest, FieldsUseTheirFontsAndAFontThatHasChinese) {
    for (const char16_t* name : {u"主域名", u"记录", u"二级", u"ip网页", u"地域", u"upt",
                                 u"ipv4-sources", u"ipv6-sources"}) {
        QWidget* w = Find(name);
        EXPECT_EQ(w->font().families().value(0), QStringLiteral("Verdana"));
    }
    for (const char16_t* name : {u"AccessKeyId", u"AccessKeySecret"}) {
        QWidget* w = Find(name);
        EXPECT_EQ(w->font().families().value(0), QStringLiteral("Trebuchet MS"));
    }
    EXPECT_EQ(Find(u"编辑框1")->font().families().value(0), QStringLiteral("微软雅黑 Light"));

    // Some family of every control's list is installed and has Chinese glyphs.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        bool chinese = false;
        for (const QString& family : w->font().families()) {
            chinese = chinese || QFontDatabase::writingSystems(family).contains(
                                     QFontDatabase::SimplifiedChinese);
        }
        EXPECT_TRUE(chinese) << w->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, FieldTextsRoundTripAsGbk) {
    const text::Text value = Gbk("例子.中国 ×");
    window->SetFieldText(QStringLiteral("主域名"), value);
    EXPECT_EQ(window->FieldText(QStringLiteral("主域名")), value);
    EXPECT_EQ(Find<QLineEdit>(u"主域名")->text(), QStringLiteral("例子.中国 ×"));
    window->SetFieldText(QStringLiteral("AccessKeySecret"), "secret");
    EXPECT_EQ(window->FieldText(QStringLiteral("AccessKeySecret")), "secret");
    EXPECT_EQ(window->FieldText(QStringLiteral("no such control")), "");
    window->SetFieldText(QStringLiteral("no such control"), "x");  // ignored
}

TEST_F(MainWindowTest, LogEntriesGoToTheirEndsWithCrLfAndClearLeavesTheBanner) {
    const QString name = QStringLiteral("编辑框1");
    window->AppendToLog("\r\nstart\r\n" + kBanner);
    window->PrependToLog(Gbk("第一\r\n"));
    window->PrependToLog("multi\r\nline report\r\n");
    EXPECT_EQ(window->FieldText(name),
              "multi\r\nline report\r\n" + Gbk("第一\r\n") + kBanner + "\r\nstart\r\n" + kBanner);
    EXPECT_EQ(Find<QPlainTextEdit>(u"编辑框1")->toPlainText().count(QChar(u'\r')), 0);

    // What the operator typed stays and is carried along.
    Find<QPlainTextEdit>(u"编辑框1")->setPlainText(QStringLiteral("typed"));
    window->PrependToLog("entry\r\n");
    EXPECT_EQ(window->FieldText(name), "entry\r\ntyped");

    QTest::mouseClick(Find<QPushButton>(u"按钮7"), Qt::LeftButton);
    EXPECT_EQ(window->FieldText(name), kBanner);
    window->PrependToLog("next\r\n");
    EXPECT_EQ(window->FieldText(name), "next\r\n" + kBanner);

    // Without a read, entries show in the shown box together within a short
    // delay.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->PrependToLog("one\r\n");
    window->PrependToLog("two\r\n");
    auto* box = Find<QPlainTextEdit>(u"编辑框1");
    EXPECT_TRUE(box->toPlainText().startsWith(QStringLiteral("next\n")));
    QTest::qWait(static_cast<int>(MainWindow::kLogShowDelay.count()) + 100);
    EXPECT_TRUE(box->toPlainText().startsWith(QStringLiteral("two\none\nnext\n")));
}

TEST_F(MainWindowTest, EveryLogEntryIsEchoedToStandardOutputAsUtf8) {
    ::testing::internal::CaptureStdout();
    window->AppendToLog(Gbk("\r\n程序会自动 5 分钟\r\n") + kBanner);
    window->PrependToLog(Gbk("× 失败\r\n"));
    window->ClearLog();  // not an entry
    ASSERT_TRUE(corvane::app::FlushLogEcho(std::chrono::seconds(10)));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "程序会自动 5 分钟\n" + kBanner + "\n× 失败\n");
}

TEST_F(MainWindowTest, WorkerThreadCallsAreServedByTheWindowThread) {
    window->SetFieldText(QStringLiteral("ip网页"), "http://127.0.0.1/ip");
    std::atomic<bool> done{false};
    text::Text seen;
    std::thread worker([&] {
        seen = window->FieldText(QStringLiteral("ip网页"));
        for (int i = 0; i < 50; ++i) window->PrependToLog(std::to_string(i) + "\r\n");
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    worker.join();
    QCoreApplication::sendPostedEvents();  // entries queued after the last visit
    EXPECT_EQ(seen, "http://127.0.0.1/ip");
    const text::Text log = window->FieldText(QStringLiteral("编辑框1"));
    EXPECT_EQ(log.substr(0, 4), "49\r\n");
    EXPECT_EQ(log.substr(log.size() - kBanner.size()), kBanner);
}

// A pass's thread goes on while the window's thread is busy: its entries
// wait in order for the window's next visit, and a read from that thread
// comes after them.
TEST_F(MainWindowTest, AWorkersEntriesNeverWaitForTheWindowThread) {
    std::atomic<bool> returned{false};
    text::Text readAfter;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) window->PrependToLog(std::to_string(i) + "\r\n");
        returned = true;
        readAfter = window->FieldText(QStringLiteral("编辑框1"));
    });
    // The window's thread serves nothing meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(returned);
    while (readAfter.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(readAfter.substr(0, 9), "2\r\n1\r\n0\r\n");
}

int CountLeadingEntries(std::string& log, const std::string& entry) {
    int n = 0;
    while (log.rfind(entry, 0) == 0) {
        log.erase(0, entry.size());
        ++n;
    }
    return n;
}

TEST_F(MainWindowTest, ClearBetweenPassEntriesIsNeverUndone) {
    std::atomic<int> written{0};
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            window->PrependToLog("pass\r\n");
            ++written;
        }
    });
    int servedAtClear = -1;
    while (written < 20 || servedAtClear < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (servedAtClear < 0 && written >= 10) {
            std::string log = window->FieldText(QStringLiteral("编辑框1"));
            servedAtClear = CountLeadingEntries(log, "pass\r\n");
            window->ClearLog();
        }
    }
    worker.join();
    QCoreApplication::sendPostedEvents();
    // Each entry is one whole step on the window's thread, so an entry never
    // brings back what the clear removed.
    std::string log = window->FieldText(QStringLiteral("编辑框1"));
    EXPECT_EQ(CountLeadingEntries(log, "pass\r\n"), 20 - servedAtClear);
    EXPECT_EQ(log, kBanner);
}

struct LogBoundCase {
    const char* what;
    std::size_t limit;
    std::vector<std::string> entries;  // put in front, oldest first
    bool clearFirst;                   // a clear before the entries
    std::string expectedFront;         // the entries the log keeps, newest first
};

TEST_F(MainWindowTest, LogKeepsTheNewestEntriesInFrontAndTheStartUpBlockBelow) {
    const text::Text block = corvane::app::StartupLogEntry("5");
    const LogBoundCase cases[] = {
        {"below the bound", 3, {"a\r\n", "b\r\n"}, false, "b\r\na\r\n"},
        {"at the bound", 3, {"a\r\n", "b\r\n", "c\r\n"}, false, "c\r\nb\r\na\r\n"},
        {"past the bound",
         3,
         {"a\r\n", "b\r\n", "c\r\n", "d\r\n", "e\r\n"},
         false,
         "e\r\nd\r\nc\r\n"},
        {"entries of several lines go whole",
         2,
         {"a1\r\na2\r\n", "b\r\n", "c1\r\nc2\r\nc3\r\n"},
         false,
         "c1\r\nc2\r\nc3\r\nb\r\n"},
        {"bound 0 keeps none", 0, {"a\r\n", "b\r\n"}, false, ""},
        {"after a clear the banner stays below",
         2,
         {"a\r\n", "b\r\n", "c\r\n"},
         true,
         "c\r\nb\r\n"},
    };
    for (const LogBoundCase& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindow w;
        w.SetLogEntryLimit(c.limit);
        w.AppendToLog(block);
        if (c.clearFirst) w.ClearLog();
        for (const std::string& entry : c.entries) w.PrependToLog(entry);
        const text::Text below = c.clearFirst ? kBanner : kBanner + block;
        EXPECT_EQ(w.FieldText(QStringLiteral("编辑框1")), c.expectedFront + below);
        EXPECT_EQ(w.LogEntries(), std::min(c.limit, c.entries.size()));
    }
    ASSERT_TRUE(corvane::app::FlushLogEcho(std::chrono::seconds(10)));
}

TEST_F(MainWindowTest, LogBoundSurvivesTheOperatorsEditsAndALowerBound) {
    const text::Text block = corvane::app::StartupLogEntry("5");
    window->SetLogEntryLimit(4);
    window->AppendToLog(block);
    for (const char* entry : {"a\r\n", "b\r\n", "c\r\n", "d\r\n"}) window->PrependToLog(entry);
    ASSERT_EQ(window->LogEntries(), 4u);  // in the box now
    // The operator types inside "c" and deletes across "b" into "a": the
    // entries touched become one entry.
    auto* log = Find<QPlainTextEdit>(u"编辑框1");
    QTextCursor cursor(log->document());
    cursor.setPosition(3);  // "d\nc|\n"
    cursor.insertText(QStringLiteral("X"));
    cursor.setPosition(6);                           // "d\ncX\nb|\na\n"
    cursor.setPosition(8, QTextCursor::KeepAnchor);  // "\na"
    cursor.removeSelectedText();
    EXPECT_EQ(window->FieldText(QStringLiteral("编辑框1")), "d\r\ncX\r\nb\r\n" + kBanner + block);
    EXPECT_EQ(window->LogEntries(), 3u);

    window->PrependToLog("e\r\n");
    window->PrependToLog("f\r\n");  // drops the merged "b" + "a"
    EXPECT_EQ(window->FieldText(QStringLiteral("编辑框1")),
              "f\r\ne\r\nd\r\ncX\r\n" + kBanner + block);
    window->SetLogEntryLimit(1);
    EXPECT_EQ(window->FieldText(QStringLiteral("编辑框1")), "f\r\n" + kBanner + block);
    ASSERT_TRUE(corvane::app::FlushLogEcho(std::chrono::seconds(10)));
}

TEST_F(MainWindowTest, TimerAndButtonRequestAnUpdatePass) {
    QTest::mouseClick(Find<QPushButton>(u"按钮4"), Qt::LeftButton);  // nobody listens: nothing
    int started = 0;
    QObject::connect(window.get(), &MainWindow::updatePassRequested, [&] { ++started; });
    QTest::mouseClick(Find<QPushButton>(u"按钮4"), Qt::LeftButton);
    EXPECT_EQ(started, 1);
    window->StartUpdatePass();
    EXPECT_EQ(started, 2);
    window->SetTimerPeriod(1);
    EXPECT_TRUE(window->UpdateTimer()->isActive());
    EXPECT_EQ(window->UpdateTimer()->interval(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return started >= 4; }, 30000));
    window->SetTimerPeriod(0);
    EXPECT_FALSE(window->UpdateTimer()->isActive());
    window->SetTimerPeriod(-5);
    EXPECT_FALSE(window->UpdateTimer()->isActive());
}

// Each button announces its own request and no other; 按钮3 and 按钮7
// (which the window handles itself) announce nothing.
TEST_F(MainWindowTest, EachButtonRequestsItsOwnAction) {
    QSignalSpy passes(window.get(), &MainWindow::updatePassRequested);
    QSignalSpy resolution(window.get(), &MainWindow::saveResolutionRequested);
    QSignalSpy keys(window.get(), &MainWindow::saveKeysRequested);
    QSignalSpy closes(window.get(), &MainWindow::closeRequested);
    struct Case {
        const char16_t* button;
        int passes, resolution, keys;
    };
    const Case cases[] = {
        {u"按钮5", 0, 1, 0}, {u"按钮6", 0, 0, 1}, {u"按钮4", 1, 0, 0},
        {u"按钮7", 0, 0, 0}, {u"按钮3", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.button).toStdString());
        passes.clear();
        resolution.clear();
        keys.clear();
        auto* button = Find<QPushButton>(c.button);
        ASSERT_NE(button, nullptr);
        button->click();  // also the hidden 按钮3
        EXPECT_EQ(passes.count(), c.passes);
        EXPECT_EQ(resolution.count(), c.resolution);
        EXPECT_EQ(keys.count(), c.keys);
    }
    EXPECT_EQ(closes.count(), 0);
}

TEST_F(MainWindowTest, CloseRequestRunsFirst) {
    bool handled = false;
    QObject::connect(window.get(), &MainWindow::closeRequested,
                     [&] { handled = window->isVisible(); });
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(handled);
}

// With a tray icon, closing only hides the window; the tray's 退出 closes it
// for good.
TEST_F(MainWindowTest, ClosingHidesWhileATrayKeepsTheProgram) {
    int closeRequests = 0, hidden = 0;
    QObject::connect(window.get(), &MainWindow::closeRequested, [&] { ++closeRequests; });
    QObject::connect(window.get(), &MainWindow::hiddenOnClose, [&] { ++hidden; });
    window->SetHideOnClose(true);
    window->show();
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(closeRequests, 0);
    window->show();
    window->CloseForGood();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(closeRequests, 1);
    EXPECT_EQ(hidden, 1);
}

// The names the program reads and sets are the names the window gives its
// controls.
TEST_F(MainWindowTest, TheNamedControlsAreTheWindowsOwn) {
    namespace control = corvane::app::control;
    const char16_t* const fields[] = {
        control::kDomain, control::kRecordType, control::kHost,        control::kIpPage,
        control::kRegion, control::kInterval,   control::kAccessKeyId, control::kAccessKeySecret};
    for (const char16_t* name : fields) {
        SCOPED_TRACE(QString::fromUtf16(name).toStdString());
        ASSERT_NE(Find(name), nullptr);
        window->SetFieldText(name, Gbk("值"));
        EXPECT_EQ(window->FieldText(name), Gbk("值"));
    }
    EXPECT_NE(Find<QPlainTextEdit>(control::kLog), nullptr);
    EXPECT_NE(window->findChild<QTimer*>(QString::fromUtf16(control::kTimer)), nullptr);
    EXPECT_EQ(window->FieldText(u"没有"), "");
    // Every field the settings table names is one of the window's fields,
    // and gives back what was put in it ("1" for a check box).
    for (const corvane::settings::Setting& setting : corvane::settings::SettingsTable()) {
        if (setting.control.empty()) continue;
        const QString name = QString::fromUtf8(setting.control.data(), setting.control.size());
        QWidget* field = window->findChild<QWidget*>(name);
        ASSERT_NE(field, nullptr) << setting.control;
        const bool checkBox = qobject_cast<QCheckBox*>(field) != nullptr;
        EXPECT_TRUE(checkBox || qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field))
            << setting.control;
        const text::Text value = checkBox ? "1" : Gbk("值");
        window->SetFieldText(name, value);
        EXPECT_EQ(window->FieldText(name), value) << setting.control;
    }
}

TEST_F(MainWindowTest, FurtherRecordsAreListedAndTheSelectionFollowsItsSection) {
    using corvane::app::ListedRecord;
    auto* list = Find<QListWidget>(u"列表框1");
    ASSERT_NE(list, nullptr);
    const std::vector<ListedRecord> records = {
        {Gbk("记录2"), {"example.com", "@", "A", 600}, ""},
        {Gbk("记录3"), {"example.com", "www", "AAAA", std::nullopt}, ""},
        {Gbk("记录5"), {"", "mx", "MX", std::nullopt}, "no main domain (主域名)"},
    };
    window->SetFurtherRecords(records);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("A  example.com  TTL 600"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("AAAA  www.example.com"));
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("[记录5] 已跳过: no main domain (主域名)"));
    EXPECT_FALSE(window->SelectedFurtherRecord());

    list->setCurrentRow(1);
    ASSERT_TRUE(window->SelectedFurtherRecord());
    EXPECT_EQ(window->SelectedFurtherRecord()->section, Gbk("记录3"));
    // Listed again with one record less above it: still the same section.
    window->SetFurtherRecords({records[1], records[2]});
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(window->SelectedFurtherRecord()->value.host, "www");

    QSignalSpy add(window.get(), &MainWindow::addRecordRequested);
    QSignalSpy edit(window.get(), &MainWindow::editRecordRequested);
    QSignalSpy remove(window.get(), &MainWindow::removeRecordRequested);
    QSignalSpy shown(window.get(), &MainWindow::settingsPageShown);
    for (const char16_t* button : {u"按钮8", u"按钮9", u"按钮10"}) {
        QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
    }
    EXPECT_EQ(add.count(), 1);
    EXPECT_EQ(edit.count(), 1);
    EXPECT_EQ(remove.count(), 1);
    window->Tabs()->SetCurrentPage(1);
    window->Tabs()->SetCurrentPage(1);
    window->Tabs()->SetCurrentPage(2);
    EXPECT_EQ(shown.count(), 1);
}

}  // namespace
