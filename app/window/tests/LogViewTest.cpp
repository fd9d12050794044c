#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <string>

#include "app/RunLog.h"
#include "app/window/MainWindow.h"
#include "tests/support/TestApp.h"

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

}  // namespace
