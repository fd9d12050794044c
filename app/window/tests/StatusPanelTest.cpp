/*
 * Drives the status panel under gtest with a live QApplication. Each test builds a Status, mostly
 * by passing a PassReport from MixedPass or Report through StatusAfterPass. It hands that Status
 * to ShowStatus or ShowLastRunStatus, then polls the event loop until the RecordList rows and
 * labels show the expected text, because the panel fills them later rather than inside the call.
 * Children are found by their control names, so those names tie the panel to these tests. Other
 * tests cover a hidden panel, line placement as content changes, and a status that ends on a
 * worker thread.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <thread>
#include <vector>

#include "app/window/RecordList.h"
#include "app/window/StatusPanel.h"
#include "app/window/WindowFront.h"
#include "status/Status.h"
#include "tests/support/TestApp.h"
#include "text/TextCodec.h"

using namespace corvane::app;
using corvane::status::Status;
using corvane::update::FamilyReport;
using corvane::update::PassReport;
using corvane::update::RecordReport;
namespace text = corvane::text;

namespace {

constexpr std::time_t kPassEnd = 1797500000;  // 2026-12-17
// One hour before the pass end, so a line's set time and check time are different and both can be
// checked.
constexpr std::time_t kSetBefore = kPassEnd - 3600;

// Formats like the panel does, in the machine's local zone, so expected text holds in any time
// zone.
QString Local(std::time_t when) {
    return QDateTime::fromSecsSinceEpoch(when).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Every record is an A record under example.com whose set time is kSetBefore; tests pass GBK bytes
// as reason, so the panel's decoding of it is what gets checked.
RecordReport Report(const char* host, RecordReport::Outcome outcome, const char* address,
                    const char* previous, const std::string& reason = {}) {
    RecordReport report;
    report.record = {"example.com", host, "A", {}};
    report.outcome = outcome;
    report.address = address;
    report.previous = previous;
    report.reason = reason;
    report.setAt = corvane::settings::SetTimeText(kSetBefore);
    return report;
}

// A pass over three records: one set to a new address, one unchanged, one
// the service refused, with the reason the log gave (GBK, two lines).
PassReport MixedPass() {
    PassReport pass;
    pass.outcome = corvane::update::PassOutcome::kSet;
    pass.records = {
        Report("@", RecordReport::Outcome::kSet, "203.0.113.7", "203.0.113.1",
               text::Utf8ToGbk("更新成功 203.0.113.7")),
        Report("www", RecordReport::Outcome::kUnchanged, "203.0.113.7", "203.0.113.7"),
        Report("mail", RecordReport::Outcome::kFailed, "203.0.113.7", "198.51.100.4",
               text::Utf8ToGbk("服务拒绝了密钥对\r\nInvalidAccessKeyId.NotFound")),
    };
    // One IPv4 family: the address read and the page it came from, both expected in the families
    // label.
    pass.families = {{corvane::update::IpFamily::kIPv4, "203.0.113.7", "http://127.0.0.1/ip"}};
    return pass;
}

class StatusPanelTest : public ::testing::Test {
protected:
    QString Line(int row) { return Records()->Line(row); }
    QString Tip(int row) { return Records()->Tip(row); }
    // findChild looks the list up by its control name on every call.
    RecordList* Records() {
        return panel.findChild<RecordList*>(QString::fromUtf16(control::kStatusRecords));
    }
    QString Label(const char16_t* name) {
        return panel.findChild<QLabel*>(QString::fromUtf16(name))->text();
    }
    // Polls for up to 5000 ms and returns false on timeout, so ASSERT_TRUE ends the test there.
    bool WaitForRows(int rows) {
        return QTest::qWaitFor([&] { return Records()->Count() == rows; }, 5000);
    }

    // Members are built in declaration order, so the QApplication exists before the panel widget.
    QApplication& app = corvane::testkit::TestApp();
    StatusPanel panel;
};

TEST_F(StatusPanelTest, ShowsEachRecordOfAPassWithItsResult) {
    panel.show();
    panel.ShowStatus(corvane::status::StatusAfterPass({}, MixedPass(), kPassEnd, kPassEnd + 600));
    ASSERT_TRUE(WaitForRows(3));

    // The tail shared by every row: set time kSetBefore, then check time kPassEnd, each after two
    // spaces.
    const QString set = "  设置于 " + Local(kSetBefore) + "  检查于 " + Local(kPassEnd);
    struct Row {
        QString line, tip;
    };
    const Row rows[] = {
        // A set record: the service's answer on hovering.
        {"example.com (A)  已更新  203.0.113.7" + set, "更新成功 203.0.113.7"},
        {"www.example.com (A)  未改变  203.0.113.7" + set, ""},
        // A refused record keeps the address set before; its reason on one line.
        {"mail.example.com (A)  失败  198.51.100.4" + set +
             "  原因: 服务拒绝了密钥对 InvalidAccessKeyId.NotFound",
         "服务拒绝了密钥对 InvalidAccessKeyId.NotFound"},
    };
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Line(row), rows[row].line);
        // An empty tip in the table means the tooltip must equal the whole line; otherwise it is
        // the decoded reason with its CRLF turned into a single space.
        EXPECT_EQ(Tip(row), rows[row].tip.isEmpty() ? rows[row].line : rows[row].tip);
    }
    // The read time shown is the pass end time given to StatusAfterPass.
    EXPECT_EQ(Label(control::kStatusFamilies),
              "IPv4 203.0.113.7, 来源 http://127.0.0.1/ip, 读取于 " + Local(kPassEnd));
    EXPECT_EQ(Label(control::kStatusNextPass), "下次更新: " + Local(kPassEnd + 600));
}

TEST_F(StatusPanelTest, ANextPassShowsItsRecordsOnly) {
    panel.show();
    // With std::nullopt as the next pass time, the label says no pass is scheduled.
    Status first = corvane::status::StatusAfterPass({}, MixedPass(), kPassEnd, std::nullopt);
    panel.ShowStatus(first);
    ASSERT_TRUE(WaitForRows(3));
    EXPECT_EQ(Label(control::kStatusNextPass), "下次更新: 未安排 (自动更新未开启)");

    // One failed record with an empty address: its line shows the previous address, and its single
    // row replaces the first pass's three.
    PassReport second;
    second.records = {Report("www", RecordReport::Outcome::kFailed, "", "203.0.113.7",
                             text::Utf8ToGbk("获取IP失败"))};
    panel.ShowStatus(corvane::status::StatusAfterPass(first, second, kPassEnd + 60, std::nullopt));
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_TRUE(Line(0).startsWith("www.example.com (A)  失败  203.0.113.7"));
    EXPECT_TRUE(Line(0).endsWith("  检查于 " + Local(kPassEnd + 60) + "  原因: 获取IP失败"));
    // The family read by the first pass stays the last one read.
    EXPECT_TRUE(Label(control::kStatusFamilies).startsWith("IPv4 203.0.113.7"));
}

// Kept times show in local time whatever offset they were kept with; a text
// of another form shows as Qt reads it, or as it is.
TEST_F(StatusPanelTest, KeptTimesShowInLocalTime) {
    panel.show();
    // Offsets differ, +14:00 moves the date, and the last text is not a time at all.
    const char* const kept[] = {"2026-12-17T16:11:37+08:00", "2026-12-17T03:11:37-05:30",
                                "2026-07-01T00:00:00+00:00", "2026-12-17T16:11:37Z",
                                "2026-12-31T23:59:59+14:00", "not a time"};
    Status status;
    for (const char* at : kept)
        status.records.push_back({"example.com", "@", "A", "", "", at, "unchanged", ""});
    panel.ShowStatus(status);
    ASSERT_TRUE(WaitForRows(static_cast<int>(std::size(kept))));
    for (int row = 0; row < static_cast<int>(std::size(kept)); ++row) {
        SCOPED_TRACE(kept[row]);
        // The expected text is derived like the panel's: parsed as ISO 8601 and shown in local
        // time, or the raw text if Qt cannot parse it.
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(kept[row]), Qt::ISODate);
        const QString shown =
            when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                           : QString::fromLatin1(kept[row]);
        EXPECT_TRUE(Line(row).endsWith("  检查于 " + shown)) << Line(row).toStdString();
    }
}

TEST_F(StatusPanelTest, ARecordWithoutItsMainDomainSaysSo) {
    panel.show();
    Status status;
    // With every domain field empty, the line opens with a placeholder instead of a host name.
    status.records.push_back({"", "", "", "", "", "2026-12-17T16:11:37+08:00", "failed",
                              text::Utf8ToGbk("× 获取IP失败 -> 未设置 IP 网页")});
    panel.ShowStatus(status);
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_TRUE(Line(0).startsWith("(未设置主域名)  失败  检查于 ")) << Line(0).toStdString();
}

TEST_F(StatusPanelTest, TheLastRunsStatusShowsUntilAPassOfThisRunEnds) {
    panel.show();
    Status kept = corvane::status::StatusAfterPass({}, MixedPass(), kPassEnd, kPassEnd + 600);
    // The kept records show as they were, but the next-pass label ignores the kept kPassEnd + 600
    // and shows that the first pass is in progress.
    panel.ShowLastRunStatus(kept);
    ASSERT_TRUE(WaitForRows(3));
    EXPECT_TRUE(Line(2).endsWith("  原因: 服务拒绝了密钥对 InvalidAccessKeyId.NotFound"));
    // The last run's next pass is not this run's.
    EXPECT_EQ(Label(control::kStatusNextPass), "下次更新: 首次更新进行中");

    PassReport pass;
    pass.records = {Report("@", RecordReport::Outcome::kUnchanged, "203.0.113.7", "203.0.113.7")};
    panel.ShowStatus(corvane::status::StatusAfterPass(kept, pass, kPassEnd + 900, kPassEnd + 1500));
    ASSERT_TRUE(WaitForRows(1));
    // A kept status read late does not hide the newer one.
    panel.ShowLastRunStatus(kept);
    QTest::qWait(static_cast<int>(StatusPanel::kShowDelay.count()) * 2);
    EXPECT_EQ(Records()->Count(), 1);
    EXPECT_EQ(Label(control::kStatusNextPass), "下次更新: " + Local(kPassEnd + 1500));
}

TEST_F(StatusPanelTest, AHiddenPanelShowsTheNewestStatusWhenItShows) {
    Status status;
    // Three statuses with 1, 2 and 3 records and check times kPassEnd + 1 to + 3, all sent while
    // the panel is hidden.
    for (int pass = 1; pass <= 3; ++pass) {
        PassReport report;
        for (int n = 0; n < pass; ++n)
            report.records.push_back(
                Report("www", RecordReport::Outcome::kUnchanged, "203.0.113.7", "203.0.113.7"));
        status = corvane::status::StatusAfterPass(status, report, kPassEnd + pass, std::nullopt);
        panel.ShowStatus(status);
    }
    QTest::qWait(static_cast<int>(StatusPanel::kShowDelay.count()) * 2);
    EXPECT_EQ(Records()->Count(), 0) << "nothing is laid out while hidden";
    panel.show();
    ASSERT_TRUE(WaitForRows(3));
    // The third row carries kPassEnd + 3, so the rows come from the newest status only.
    EXPECT_TRUE(Line(2).endsWith("  检查于 " + Local(kPassEnd + 3)));
}

// The panel places its lines itself: whatever a pass changes, no line
// covers another, and the panel takes the height its lines need from what
// lies below it.
TEST(StatusPanelLinesTest, LinesNeverOverlapAsTheyGrowAndShrink) {
    QApplication& app = corvane::testkit::TestApp();
    static_cast<void>(app);
    QWidget page;
    // The editor has stretch 1 and the panel 0, so the panel gets only the height it asks for and
    // the editor takes the rest.
    auto* layout = new QVBoxLayout(&page);
    auto* panel = new StatusPanel(&page);
    auto* below = new QPlainTextEdit(&page);
    layout->addWidget(panel);
    layout->addWidget(below, 1);
    // At 360 pixels wide the long IPv6 source page wraps, which gives the families label more than
    // one line of height.
    page.resize(360, 500);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    PassReport one = MixedPass();
    PassReport two = MixedPass();
    two.families.push_back({corvane::update::IpFamily::kIPv6, "2001:db8::7",
                            "http://[::1]/a-long-page-name-that-wraps-in-a-narrow-panel"});
    PassReport fewer;
    fewer.records = {Report("@", RecordReport::Outcome::kUnchanged, "203.0.113.7", "203.0.113.7")};
    Status status;
    std::time_t at = kPassEnd;
    // Records grow from none to three, shrink to one and grow back, so each line's height has to
    // change both ways.
    for (const PassReport* pass : {&one, &two, &fewer, &one}) {
        ++at;
        status = corvane::status::StatusAfterPass(status, *pass, at, at + 600);
        panel->ShowStatus(status);
        const QString next = "下次更新: " + Local(at + 600);
        auto* nextPass = panel->findChild<QLabel*>(QString::fromUtf16(control::kStatusNextPass));
        // Each step has its own next-pass time, so this text shows when the new status has been
        // laid out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return nextPass->text() == next; }, 5000));
        SCOPED_TRACE(nextPass->text().toStdString());
        const auto lines = [&] {
            std::vector<QWidget*> shown;
            for (const char16_t* name :
                 {control::kStatusRecords, control::kStatusFamilies, control::kStatusNextPass})
                shown.push_back(panel->findChild<QWidget*>(QString::fromUtf16(name)));
            return shown;
        }();
        const auto wanted = [](QWidget* line) {
            // A line's wanted height at its current width: heightForWidth when the widget has one,
            // else its size hint, clamped to its minimum and maximum.
            const int height = line->hasHeightForWidth() ? line->heightForWidth(line->width())
                                                         : line->sizeHint().height();
            return std::clamp(height, line->minimumHeight(), line->maximumHeight());
        };
        // The panel places its lines, then the page lays the panel out.
        const auto settled = [&] {
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (lines[i]->height() != wanted(lines[i])) return false;
                // QRect::bottom is top + height - 1, so a line at y 0 of height 20 ends at 19 and
                // the next must start at 22.
                if (i > 0 && lines[i]->y() != lines[i - 1]->geometry().bottom() + 3) return false;
            }
            // The last line must fit in the panel, and the editor must start below the panel.
            return lines.back()->geometry().bottom() < panel->height() &&
                   below->geometry().top() > panel->geometry().bottom();
        };
        // Placement takes several event loop turns, so this waits; the checks that follow report
        // each mismatch on its own.
        EXPECT_TRUE(QTest::qWaitFor(settled, 2000));
        QRect above;
        for (QWidget* line : lines) {
            const QRect r = line->geometry();
            EXPECT_EQ(r.height(), wanted(line));
            if (!above.isNull()) {
                // Right below the line above: no overlap, no gap.
                EXPECT_EQ(r.top(), above.bottom() + 3);
            }
            above = r;
        }
        // Bottom is inclusive, so height - 1 is the last row inside the panel.
        EXPECT_LE(above.bottom(), panel->height() - 1);
        EXPECT_GE(below->geometry().top(), panel->geometry().bottom());
    }
}

// A pass ends on a worker thread; the window shows its status on its own.
TEST(WindowFrontStatusTest, APassOnAnotherThreadReachesThePanel) {
    QApplication& app = corvane::testkit::TestApp();
    static_cast<void>(app);
    WindowFront front;
    front.Window().show();
    const Status status = corvane::status::StatusAfterPass({}, MixedPass(), kPassEnd, std::nullopt);
    // The worker is joined before any check, so the rows can only arrive through the window's
    // event loop.
    std::thread pass([&] { front.PassEnded(status, {}); });
    pass.join();
    auto* records =
        front.Window().findChild<RecordList*>(QString::fromUtf16(control::kStatusRecords));
    ASSERT_NE(records, nullptr);
    // Nothing has run on the window's thread yet, so the list is still empty here.
    EXPECT_EQ(records->Count(), 0) << "shown on the window's thread, not the pass's";
    ASSERT_TRUE(QTest::qWaitFor([&] { return records->Count() == 3; }, 5000));
    EXPECT_TRUE(records->Line(2).endsWith("原因: 服务拒绝了密钥对 InvalidAccessKeyId.NotFound"));
    EXPECT_TRUE(records->isVisible());
}

}  // namespace
