#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <string>
#include <vector>

#include "app/RunLog.h"
#include "app/window/MainWindow.h"
#include "tests/support/TestApp.h"
#include "update/UpdatePass.h"

using corvane::app::MainWindow;
using corvane::testkit::TestApp;
namespace text = corvane::text;

namespace {

text::Text Gbk(const std::string& utf8) { return text::Utf8ToGbk(utf8); }

class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(600, 500);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        log = window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
        window.AppendToLog(corvane::app::StartupLogEntry("5"));
    }
    // Entries as passes make them, shown at once.
    void Passes(int from, int to) {
        for (int i = from; i < to; ++i)
            window.PrependToLog(Gbk("pass " + std::to_string(i) + "\r\n"));
        window.LogEntries();
        QApplication::processEvents();
    }
    QString FirstShownLine() const { return log->cursorForPosition(QPoint(2, 2)).block().text(); }

    QApplication& app = TestApp();  // before any widget
    MainWindow window;
    QPlainTextEdit* log = nullptr;
};

TEST_F(LogViewTest, TheOperatorCannotEditTheLogButCanSelectAndCopyIt) {
    EXPECT_TRUE(log->isReadOnly());
    const text::Text before = window.FieldText(QStringLiteral("编辑框1"));
    log->setFocus();
    QTest::keyClicks(log, "typed");
    QTest::keyClick(log, Qt::Key_Backspace);
    EXPECT_EQ(window.FieldText(QStringLiteral("编辑框1")), before);
    EXPECT_TRUE(log->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(LogViewTest, ContextMenuIsChineseAndItsActionsWork) {
    Passes(0, 3);
    std::unique_ptr<QMenu> menu = window.MakeLogMenu();
    QStringList captions;
    QAction* copy = nullptr;
    QAction* selectAll = nullptr;
    QAction* clear = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        captions << action->text();
        if (action->text() == QStringLiteral("复制")) copy = action;
        if (action->text() == QStringLiteral("全选")) selectAll = action;
        if (action->text() == QStringLiteral("清空")) clear = action;
    }
    EXPECT_EQ(captions, (QStringList{QStringLiteral("复制"), QStringLiteral("全选"),
                                     QStringLiteral("清空")}));
    ASSERT_TRUE(copy && selectAll && clear);
    EXPECT_FALSE(copy->isEnabled());  // nothing selected
    selectAll->trigger();
    EXPECT_TRUE(log->textCursor().hasSelection());
    EXPECT_TRUE(window.MakeLogMenu()->actions().front()->isEnabled());
    clear->trigger();
    EXPECT_EQ(window.FieldText(QStringLiteral("编辑框1")), text::Text(corvane::app::kLogBanner));
}

TEST_F(LogViewTest, TheViewStaysWhereTheOperatorScrolledAndFollowsTheNewestAtTheTop) {
    Passes(0, 200);
    QScrollBar* bar = log->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 50);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(FirstShownLine(), QStringLiteral("pass 199"));

    // At the top, the newest entry shows.
    Passes(200, 203);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(FirstShownLine(), QStringLiteral("pass 202"));

    // Scrolled down to older entries, they stay in view while new ones come.
    bar->setValue(40);
    QApplication::processEvents();
    const QString reading = FirstShownLine();
    ASSERT_NE(reading, QStringLiteral("pass 202"));
    Passes(203, 213);
    EXPECT_EQ(FirstShownLine(), reading);
    // A caret the operator placed stays on its line too.
    QTextCursor caret = log->cursorForPosition(QPoint(2, 2));
    log->setTextCursor(caret);
    Passes(213, 215);
    EXPECT_EQ(log->textCursor().block().text(), reading);
    EXPECT_EQ(FirstShownLine(), reading);
}

TEST_F(LogViewTest, FailuresAreRedAndCanBeShownAlone) {
    window.PrependToLog(Gbk("pass ok\r\n"));
    // As passes log them: with the time in front.
    window.PrependToLog(corvane::app::StampLogEntry(Gbk("\u00D7 获取IP失败 -> timeout\r\n"), 0));
    window.PrependToLog(corvane::app::StampLogEntry(Gbk("pass ok again\r\n"), 0));
    window.LogEntries();
    const QTextBlock newest = log->document()->begin();
    const QTextBlock failure = newest.next();
    ASSERT_TRUE(failure.text().endsWith(QStringLiteral("\u00D7 获取IP失败 -> timeout")));
    const QColor red = failure.begin().fragment().charFormat().foreground().color();
    EXPECT_GT(red.red(), 150);
    EXPECT_LT(red.green(), 60);
    EXPECT_NE(newest.begin().fragment().charFormat().foreground().color(), red);

    auto* only = window.findChild<QCheckBox*>(QStringLiteral("只看失败"));
    ASSERT_NE(only, nullptr);
    only->setChecked(true);
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        EXPECT_EQ(block.isVisible(), block.text().contains(QChar(0x00D7)))
            << block.text().toStdString();
    }
    // Entries arriving while the filter is on follow it.
    window.PrependToLog(Gbk("pass later\r\n"));
    window.PrependToLog(Gbk("\u00D7 调用 velmora 失败 -> boom\r\n"));
    window.LogEntries();
    EXPECT_TRUE(log->document()->begin().isVisible());
    EXPECT_FALSE(log->document()->begin().next().isVisible());
    // The log's text is all of it, whatever shows.
    EXPECT_NE(window.FieldText(QStringLiteral("编辑框1")).find("pass later"), std::string::npos);
    only->setChecked(false);
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        EXPECT_TRUE(block.isVisible());
    }
}

// An unchanged entry as a pass makes it, at `second` past the epoch.
text::Text Unchanged(std::time_t second) {
    return corvane::app::StampLogEntry(corvane::update::UnchangedLogEntry(), second);
}

// What the box shows for `count` unchanged entries in a row, the newest at `second`.
text::Text Folded(std::time_t second, int count) {
    text::Text line = Unchanged(second);
    line.insert(line.size() - 2, Gbk(" (\u00D7" + std::to_string(count) + ")"));
    return line;
}

TEST_F(LogViewTest, UnchangedEntriesInARowShowAsOneLineWithTheirNumber) {
    const text::Text set = Gbk("解析成功 -> 域名:example.cn 记录值:198.51.100.7\r\n");
    const text::Text failed = Gbk("\u00D7 获取IP失败 -> timeout\r\n");
    // `shown`: the box shows what came so far before the next entry comes.
    struct Step {
        text::Text entry;
        bool shown;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        text::Text front;  // the log's entries, newest first
    } const cases[] = {
        {"one stays as it is", {{Unchanged(1), true}}, Unchanged(1)},
        {"several shown together",
         {{Unchanged(1), false}, {Unchanged(2), false}, {Unchanged(3), true}},
         Folded(3, 3)},
        {"each shown as it comes",
         {{Unchanged(1), true}, {Unchanged(2), true}, {Unchanged(3), true}},
         Folded(3, 3)},
        {"some waiting, some shown",
         {{Unchanged(1), true}, {Unchanged(2), false}, {Unchanged(3), true}},
         Folded(3, 3)},
        {"another entry starts a new count",
         {{Unchanged(1), true},
          {Unchanged(2), true},
          {set, true},
          {Unchanged(3), false},
          {Unchanged(4), true}},
         Folded(4, 2) + set + Folded(2, 2)},
        {"a failure between them too",
         {{Unchanged(1), false}, {failed, false}, {Unchanged(2), true}},
         Unchanged(2) + failed + Unchanged(1)},
        {"other entries alike never fold", {{set, true}, {set, true}}, set + set},
    };
    const text::Text below = window.FieldText(QStringLiteral("编辑框1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.ClearLog();
        window.AppendToLog(corvane::app::StartupLogEntry("5"));
        for (const Step& step : c.steps) {
            window.PrependToLog(step.entry);
            if (step.shown) window.LogEntries();
        }
        EXPECT_EQ(window.FieldText(QStringLiteral("编辑框1")), c.front + below);
    }
    // A clear ends the count: the next unchanged entry stands alone.
    window.ClearLog();
    window.PrependToLog(Unchanged(9));
    EXPECT_EQ(window.FieldText(QStringLiteral("编辑框1")),
              Unchanged(9) + text::Text(corvane::app::kLogBanner));
    EXPECT_EQ(window.LogEntries(), 1u);
}

TEST_F(LogViewTest, AFoldedLineKeepsTheOperatorsPlaceAndTheFailureFilter) {
    Passes(0, 200);
    QScrollBar* bar = log->verticalScrollBar();
    window.PrependToLog(Unchanged(1));
    window.LogEntries();
    bar->setValue(40);
    QApplication::processEvents();
    const QString reading = FirstShownLine();
    for (std::time_t t = 2; t < 12; ++t) {
        window.PrependToLog(Unchanged(t));
        window.LogEntries();
        QApplication::processEvents();
    }
    EXPECT_EQ(FirstShownLine(), reading);
    EXPECT_TRUE(log->document()->begin().text().endsWith(QStringLiteral("(\u00D711)")));

    // At the top the newest line shows; hidden while only failures show.
    bar->setValue(0);
    window.findChild<QCheckBox*>(QStringLiteral("只看失败"))->setChecked(true);
    window.PrependToLog(Unchanged(12));
    window.LogEntries();
    EXPECT_FALSE(log->document()->begin().isVisible());
    window.findChild<QCheckBox*>(QStringLiteral("只看失败"))->setChecked(false);
    EXPECT_TRUE(log->document()->begin().text().endsWith(QStringLiteral("(\u00D712)")));
    EXPECT_EQ(bar->value(), 0);
}

// A quiet pass rewrites the newest line only: the lines below it keep their
// layout, and nothing but that line is painted again.
TEST_F(LogViewTest, RewritingTheNewestLineLeavesTheLinesBelowAlone) {
    Passes(0, 30);
    window.PrependToLog(Unchanged(1));
    window.LogEntries();
    QApplication::processEvents();
    struct PaintedArea : QObject {
        int height = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                height += static_cast<QPaintEvent*>(event)->region().boundingRect().height();
            return false;
        }
    } painted;
    log->viewport()->installEventFilter(&painted);
    for (std::time_t t = 2; t < 5; ++t) {
        window.PrependToLog(Unchanged(t));
        window.LogEntries();
        QApplication::processEvents();
        const QTextBlock below = log->document()->begin().next();
        EXPECT_GT(below.layout()->lineCount(), 0) << "at " << t;
    }
    log->viewport()->removeEventFilter(&painted);
    const int lineHeight = log->fontMetrics().lineSpacing();
    EXPECT_GT(painted.height, 0);
    EXPECT_LE(painted.height, 3 * 2 * lineHeight);
    EXPECT_TRUE(log->document()->begin().text().endsWith(QStringLiteral("(\u00D74)")));
}

TEST_F(LogViewTest, EntriesWaitWhileTheLogIsNotShownAndShowWithIt) {
    Passes(0, 1);
    window.hide();
    window.PrependToLog(Gbk("pass while hidden\r\n"));
    QTest::qWait(3 * static_cast<int>(MainWindow::kLogShowDelay.count()));
    EXPECT_EQ(log->document()->begin().text(), QStringLiteral("pass 0"));
    window.show();
    EXPECT_EQ(log->document()->begin().text(), QStringLiteral("pass while hidden"));

    // Another page in front hides the log as well.
    auto* tabs = window.Tabs();
    tabs->SetCurrentPage(1);
    window.PrependToLog(Gbk("pass on another page\r\n"));
    QTest::qWait(3 * static_cast<int>(MainWindow::kLogShowDelay.count()));
    EXPECT_EQ(log->document()->begin().text(), QStringLiteral("pass while hidden"));
    tabs->SetCurrentPage(0);
    EXPECT_EQ(log->document()->begin().text(), QStringLiteral("pass on another page"));

    // Reading the log sees every entry, shown or not.
    window.hide();
    window.PrependToLog(Gbk("pass read while hidden\r\n"));
    EXPECT_EQ(window.FieldText(QStringLiteral("编辑框1")).rfind("pass read while hidden", 0), 0u);
}

}  // namespace
