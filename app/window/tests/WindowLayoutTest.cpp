#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/window/MainWindow.h"
#include "app/window/RecordList.h"
#include "tests/support/TestApp.h"

using corvane::app::MainWindow;
using corvane::testkit::TestApp;

namespace {

// The controls the operator sees and uses, not the frames that hold them.
bool IsControl(const QWidget* w) {
    return !w->objectName().isEmpty() &&
           (qobject_cast<const QLabel*>(w) || qobject_cast<const QLineEdit*>(w) ||
            qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
            qobject_cast<const QListWidget*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
            qobject_cast<const corvane::app::RecordList*>(w)) &&
           w->parentWidget() != nullptr && !qobject_cast<QComboBox*>(w->parentWidget());
}

std::string NameOf(const QWidget* w) { return w->objectName().toStdString(); }

// On page `page`: no two visible controls overlap, none is cut off by the
// window (on the scrolling settings page: by what it scrolls), and every
// caption fits its control.
void ExpectPageLaidOut(MainWindow& window, int page, const std::string& when) {
    SCOPED_TRACE(when + ", page " + std::to_string(page));
    window.Tabs()->SetCurrentPage(page);
    QApplication::processEvents();
    std::vector<QWidget*> shown;
    for (QWidget* w : window.Tabs()->Page(page)->findChildren<QWidget*>()) {
        if (IsControl(w) && w->isVisible()) shown.push_back(w);
    }
    ASSERT_GT(shown.size(), 3u);
    auto* scroll = window.Tabs()->Page(page)->findChild<QScrollArea*>();
    QWidget* frame = scroll != nullptr ? scroll->widget() : &window;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        QWidget* w = shown[i];
        const QRect rect(w->mapTo(frame, QPoint(0, 0)), w->size());
        EXPECT_TRUE(frame->rect().contains(rect)) << NameOf(w) << " lies outside what holds it";
        EXPECT_FALSE(rect.isEmpty()) << NameOf(w);
        const bool wraps = qobject_cast<QLabel*>(w) && qobject_cast<QLabel*>(w)->wordWrap();
        if (qobject_cast<QAbstractButton*>(w) || (qobject_cast<QLabel*>(w) && !wraps)) {
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << NameOf(w) << " cut off";
            EXPECT_GE(w->height(), w->minimumSizeHint().height()) << NameOf(w) << " cut off";
        }
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const QRect other(shown[j]->mapTo(frame, QPoint(0, 0)), shown[j]->size());
            EXPECT_FALSE(rect.intersects(other)) << NameOf(w) << " overlaps " << NameOf(shown[j]);
        }
    }
    if (scroll != nullptr) {
        // What the settings page holds is reachable: wider or taller than the
        // view only with a scroll bar to get there.
        const QSize view = scroll->viewport()->size();
        if (frame->height() > view.height()) {
            EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
        }
        if (frame->width() > view.width()) {
            EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
        }
    }
}

// With CORVANE_SCREENSHOTS naming a folder, each page as laid out is saved
// there as a picture, to be looked at.
void ExpectEveryPageLaidOut(MainWindow& window, const std::string& when) {
    const char* pictures = std::getenv("CORVANE_SCREENSHOTS");
    for (int page = 0; page < window.Tabs()->PageCount(); ++page) {
        ExpectPageLaidOut(window, page, when);
        if (pictures != nullptr && pictures[0] != '\0') {
            const QString name = QStringLiteral("%1/%2, page %3, scale %4.png")
                                     .arg(QString::fromUtf8(pictures), QString::fromStdString(when))
                                     .arg(page)
                                     .arg(window.devicePixelRatio());
            EXPECT_TRUE(window.grab().save(name)) << name.toStdString();
        }
    }
}

class WindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QApplication& app = TestApp();  // before any widget
    MainWindow window;
};

// Run under QT_SCALE_FACTOR=2 on a 1280 x 800 screen as well (see the test
// list): the window then opens within the available area.
TEST_F(WindowLayoutTest, OpensWithinTheScreenWithEveryControlShown) {
    const QRect available = window.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window.frameGeometry()))
        << "window " << window.frameGeometry().width() << "x" << window.frameGeometry().height()
        << " on " << available.width() << "x" << available.height();
    EXPECT_TRUE(available.contains(
        QRect(window.minimumSize().width() > 0 ? window.pos() : QPoint(), window.minimumSize())));
    ExpectEveryPageLaidOut(window, "default size");
}

TEST_F(WindowLayoutTest, NoControlOverlapsAnotherAtTheSmallestAndALargeSize) {
    window.resize(window.minimumSize());
    QApplication::processEvents();
    ExpectEveryPageLaidOut(window, "minimum size");
    window.resize(1600, 1100);
    QApplication::processEvents();
    ExpectEveryPageLaidOut(window, "large size");
    // Growing the window grows the log and the fields, not the margins.
    window.Tabs()->SetCurrentPage(0);
    QApplication::processEvents();
    EXPECT_GT(window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"))->width(), 1400);
    window.Tabs()->SetCurrentPage(1);
    QApplication::processEvents();
    EXPECT_GT(window.findChild<QLineEdit*>(QStringLiteral("主域名"))->width(), 1000);
}

TEST_F(WindowLayoutTest, RefusalsAndSaveResultsTakeTheirOwnPlace) {
    for (const char16_t* field : {u"主域名", u"记录", u"二级", u"ip网页", u"地域", u"upt",
                                  u"ipv4-sources", u"ipv6-sources"}) {
        window.MarkRefused(field, QStringLiteral("这个值不能保存, 原因写得很长很长很长很长很长"));
    }
    window.ShowSaveResult(u"按钮5", false, QStringLiteral("无法写入设置文件"));
    window.ShowSaveResult(u"按钮6", true);
    window.SetFieldText(QStringLiteral("标签15"), corvane::text::Utf8ToGbk("ipv4-sources: bad"));
    ExpectEveryPageLaidOut(window, "every field refused");
    window.resize(window.minimumSize());
    ExpectEveryPageLaidOut(window, "every field refused, minimum size");
}

}  // namespace
