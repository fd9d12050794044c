#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <vector>

#include "app/window/RecordList.h"
#include "tests/support/TestApp.h"

using corvane::app::RecordList;

namespace {

const QString kLong = QStringLiteral(
    "www.example.com (A)  失败  203.0.113.7  设置于 2026-12-17 16:11:37  检查于 2026-12-17 "
    "16:21:37  原因: 服务拒绝了密钥对 InvalidAccessKeyId.NotFound");

class RecordListTest : public ::testing::Test {
protected:
    RecordListTest() {
        list.resize(320, list.HeightFor(4));
        list.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
    }

    // The tooltip shown on hovering `y` pixels below the top of the lines.
    QString TipAt(int y) {
        // A tooltip fades out rather than go at once.
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
        QWidget* lines = list.viewport();
        const QPoint at(10, y);
        QHelpEvent help(QEvent::ToolTip, at, lines->mapToGlobal(at));
        QApplication::sendEvent(lines, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    // What the lines look like now, painted afresh.
    QImage Painted() {
        QApplication::processEvents();
        return list.viewport()->grab().toImage();
    }

    QImage Band(const QImage& painted, int row) {
        return painted.copy(0, row * list.RowHeight(), painted.width(), list.RowHeight());
    }

    QApplication& app = corvane::testkit::TestApp();
    RecordList list;
};

TEST_F(RecordListTest, EachLineShowsItsOwnTooltip) {
    list.SetRows({{"example.com (A)  已更新", "更新成功 203.0.113.7"},
                  {"www.example.com (A)  未改变", ""},
                  {kLong, "服务拒绝了密钥对 InvalidAccessKeyId.NotFound"}});
    const int row = list.RowHeight();
    struct Case {
        int y;
        QString tip;
    };
    const Case cases[] = {
        {row / 2, "更新成功 203.0.113.7"},
        // No reason of its own: the whole line.
        {row + row / 2, "www.example.com (A)  未改变"},
        {2 * row + 1, "服务拒绝了密钥对 InvalidAccessKeyId.NotFound"},
        // Below the last line: nothing.
        {3 * row + row / 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(TipAt(c.y), c.tip);
    }
}

TEST_F(RecordListTest, MoreLinesThanItIsHighForScroll) {
    std::vector<RecordList::Row> rows;
    for (int n = 0; n < 6; ++n) rows.push_back({QStringLiteral("line %1").arg(n), {}});
    list.SetRows(rows);
    QScrollBar* bar = list.verticalScrollBar();
    EXPECT_EQ(bar->maximum(), 2);
    bar->setValue(bar->maximum());
    EXPECT_EQ(TipAt(1), "line 2");
    EXPECT_EQ(TipAt(3 * list.RowHeight() + 1), "line 5");

    // Fewer lines again: nothing left to scroll, the first line on top.
    rows.resize(2);
    list.SetRows(rows);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(TipAt(1), "line 0");
}

// A changed line shows as a list that never showed the old one shows it
// (a line is cut to fit once, and kept cut until it changes).
TEST_F(RecordListTest, AChangedLineShowsItsNewText) {
    list.SetRows({{"example.com  检查于 16:21:37", {}}, {kLong, {}}, {"mail  未改变", {}}});
    const QImage before = Painted();
    const std::vector<RecordList::Row> changed = {
        {"example.com  检查于 16:22:37", {}}, {"www  " + kLong, {}}, {"mail  未改变", {}}};
    list.SetRows(changed);
    const QImage after = Painted();
    EXPECT_NE(Band(after, 0), Band(before, 0));

    RecordList fresh;
    fresh.resize(list.size());
    fresh.SetRows(changed);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    QApplication::processEvents();
    EXPECT_EQ(after, fresh.viewport()->grab().toImage());
}

// A line cut to fit is cut again when the list grows wider: more of it
// shows, as in a list that was that wide from the start.
TEST_F(RecordListTest, ALineCutToFitIsCutAgainWhenWidthChanges) {
    list.SetRows({{kLong, {}}});
    const QImage narrow = Painted();
    list.resize(900, list.height());
    QApplication::processEvents();
    const QImage wide = Painted();

    RecordList fresh;
    fresh.resize(list.size());
    fresh.SetRows({{kLong, {}}});
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    QApplication::processEvents();
    EXPECT_EQ(wide, fresh.viewport()->grab().toImage());
    EXPECT_NE(Band(wide, 0).copy(0, 0, narrow.width(), list.RowHeight()), Band(narrow, 0));
}

}  // namespace
