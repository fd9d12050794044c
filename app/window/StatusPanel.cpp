#include "app/window/StatusPanel.h"

#include <QDateTime>
#include <QEvent>
#include <QResizeEvent>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include "app/window/QtText.h"
#include "app/window/RecordList.h"
#include "settings/Records.h"

namespace corvane::app {
namespace {

using status::FamilyStatus;
using status::RecordStatus;

// The form the program keeps its times in ("2026-12-17T16:11:37+08:00"), as
// local time to the second; nothing when `kept` has another form. Read with
// the C library: a status shows a few times at every pass, and QDateTime's
// parse and time-zone lookup cost more than the rest of the panel's text.
std::optional<QString> KeptTimeText(const text::Text& kept) {
    std::tm parts{};
    int offsetHours = 0, offsetMinutes = 0, consumed = 0;
    char sign = 0;
    if (kept.size() != 25 ||
        std::sscanf(kept.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d%n", &parts.tm_year,
                    &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                    &sign, &offsetHours, &offsetMinutes, &consumed) != 9 ||
        consumed != 25 || (sign != '+' && sign != '-')) {
        return std::nullopt;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const long offset = (sign == '-' ? -1L : 1L) * (offsetHours * 3600L + offsetMinutes * 60L);
    const std::time_t when = ::timegm(&parts) - offset;
    std::tm local{};
    char shown[24];
    if (::localtime_r(&when, &local) == nullptr ||
        std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        return std::nullopt;
    }
    return QString::fromLatin1(shown);
}

// A kept time as the log shows its times: local, to the second; a text that
// is not such a time shows as it is.
QString TimeText(const text::Text& kept) {
    if (std::optional<QString> shown = KeptTimeText(kept)) return *std::move(shown);
    const QString s = QStringFromGbk(kept);
    const QDateTime when = QDateTime::fromString(s, Qt::ISODate);
    if (!when.isValid()) return s;
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A record before its main domain is set (a first start) says so, rather
// than show a bare "." for its name.
QString RecordName(const RecordStatus& record) {
    if (record.domain.empty()) return QStringLiteral("(未设置主域名)");
    QString name =
        QStringFromGbk(settings::FullName({record.domain, record.host, record.type, {}}));
    if (!record.type.empty())
        name += QStringLiteral(" (") + QStringFromGbk(record.type) + QChar(u')');
    return name;
}

QString ResultText(const RecordStatus& record) {
    if (record.result == "set") return QStringLiteral("已更新");
    if (record.result == "unchanged") return QStringLiteral("未改变");
    if (record.result == "failed") return QStringLiteral("失败");
    return QStringLiteral("尚未检查");
}

QString FamilyLine(const QString& name, const FamilyStatus& family) {
    if (family.address.empty()) return QString();
    QString line = name + QChar(u' ') + QStringFromGbk(family.address);
    if (!family.source.empty()) line += QStringLiteral(", 来源 ") + QStringFromGbk(family.source);
    if (!family.readAt.empty()) line += QStringLiteral(", 读取于 ") + TimeText(family.readAt);
    return line;
}

// A record's line: its name, the address set, when, the last check and its
// result. A set record's reason (the service's answer) and a failure's
// whole reason show on hovering.
// The result comes right after the name, where a narrow window still shows
// it; a failure's reason, the longest part, comes last.
QString RecordLine(const RecordStatus& record) {
    QString line = RecordName(record) + QStringLiteral("  ") + ResultText(record);
    if (!record.address.empty()) line += QStringLiteral("  ") + QStringFromGbk(record.address);
    if (!record.setAt.empty()) line += QStringLiteral("  设置于 ") + TimeText(record.setAt);
    if (!record.checkedAt.empty()) line += QStringLiteral("  检查于 ") + TimeText(record.checkedAt);
    if (record.result == "failed" && !record.reason.empty())
        line += QStringLiteral("  原因: ") + QStringFromGbk(record.reason);
    return line;
}

void SetLabel(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

constexpr int kLineSpacing = 2;

// What a line asks for, within its own bounds (the records' list has a fixed
// height, whatever its size hint says).
int LineHeight(const QWidget* line, int width) {
    const int wanted =
        line->hasHeightForWidth() ? line->heightForWidth(width) : line->sizeHint().height();
    return std::clamp(wanted, line->minimumHeight(), line->maximumHeight());
}

}  // namespace

StatusPanel::StatusPanel(QWidget* parent)
    : QWidget(parent),
      heading_(new QLabel(this)),
      records_(new RecordList(this)),
      families_(new QLabel(this)),
      nextPass_(new QLabel(this)),
      showTimer_(new QTimer(this)) {
    setObjectName(QString::fromUtf16(control::kStatusPanel));
    records_->setObjectName(QString::fromUtf16(control::kStatusRecords));
    families_->setObjectName(QString::fromUtf16(control::kStatusFamilies));
    nextPass_->setObjectName(QString::fromUtf16(control::kStatusNextPass));

    families_->setWordWrap(true);
    // Selectable under the mouse (and while it holds a selection): a
    // selectable label lays its text out as a document at every change.
    families_->installEventFilter(this);

    showTimer_->setSingleShot(true);
    showTimer_->setInterval(kShowDelay);
    connect(showTimer_, &QTimer::timeout, this, [this] { ShowWaiting(); });

    ShowRecords({});
    heading_->setText(QStringLiteral("状态: 尚无记录的状态 (首次更新结束后显示)"));
    nextPass_->setText(QStringLiteral("下次更新: 首次更新进行中"));
}

void StatusPanel::ShowStatus(const status::Status& status) {
    passEnded_ = true;
    waiting_ = status;
    waitingFromLastRun_ = false;
    if (isVisible() && !showTimer_->isActive()) showTimer_->start();
}

void StatusPanel::ShowLastRunStatus(const status::Status& status) {
    if (passEnded_) return;  // this run's own status is newer
    waiting_ = status;
    waitingFromLastRun_ = true;
    if (isVisible() && !showTimer_->isActive()) showTimer_->start();
}

void StatusPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (waiting_ && !showTimer_->isActive()) showTimer_->start();
}

bool StatusPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == families_) {
        if (event->type() == QEvent::Enter) {
            families_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        } else if ((event->type() == QEvent::Leave || event->type() == QEvent::FocusOut) &&
                   !families_->underMouse() && !families_->hasSelectedText()) {
            families_->setTextInteractionFlags(Qt::NoTextInteraction);
        }
    }
    return QWidget::eventFilter(watched, event);
}

std::array<QWidget*, 4> StatusPanel::Lines() const {
    return {heading_, records_, families_, nextPass_};
}

int StatusPanel::heightForWidth(int width) const {
    int height = -kLineSpacing;
    for (const QWidget* line : Lines()) height += LineHeight(line, width) + kLineSpacing;
    return height;
}

QSize StatusPanel::sizeHint() const {
    int width = 0;
    for (const QWidget* line : Lines()) width = std::max(width, line->sizeHint().width());
    return {width, heightForWidth(width)};
}

QSize StatusPanel::minimumSizeHint() const {
    QSize minimum(0, -kLineSpacing);
    for (const QWidget* line : Lines()) {
        const QSize least = line->minimumSizeHint().expandedTo(line->minimumSize());
        minimum.rwidth() = std::max(minimum.width(), least.width());
        minimum.rheight() += least.height() + kLineSpacing;
    }
    return minimum;
}

void StatusPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceLines();
}

// A line asks for a new layout when its text changes: the panel places its
// lines again, and asks the window for another height only when it needs one.
bool StatusPanel::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        PlaceLines();
        return true;
    }
    return QWidget::event(event);
}

void StatusPanel::PlaceLines() {
    int y = 0;
    for (QWidget* line : Lines()) {
        const int height = LineHeight(line, width());
        line->setGeometry(0, y, width(), height);
        y += height + kLineSpacing;
    }
    const int needed = y - kLineSpacing;
    if (needed != placedHeight_) {
        placedHeight_ = needed;
        updateGeometry();
    }
}

void StatusPanel::ShowWaiting() {
    if (!waiting_) return;
    const status::Status status = std::move(*waiting_);
    waiting_.reset();

    SetLabel(heading_, waitingFromLastRun_ ? QStringLiteral("状态 (上次运行时, 首次更新进行中):")
                                           : QStringLiteral("状态:"));
    ShowRecords(status.records);

    QStringList families;
    for (const QString& line : {FamilyLine(QStringLiteral("IPv4"), status.ipv4),
                                FamilyLine(QStringLiteral("IPv6"), status.ipv6)}) {
        if (!line.isEmpty()) families << line;
    }
    SetLabel(families_,
             families.isEmpty() ? QStringLiteral("尚未读取到地址") : families.join(QChar(u'\n')));

    QString next;
    if (waitingFromLastRun_) {
        // The last run's schedule is gone with it.
        next = QStringLiteral("下次更新: 首次更新进行中");
    } else if (status.nextPass.empty()) {
        next = QStringLiteral("下次更新: 未安排 (自动更新未开启)");
    } else {
        next = QStringLiteral("下次更新: ") + TimeText(status.nextPass);
    }
    SetLabel(nextPass_, next);
}

void StatusPanel::ShowRecords(const std::vector<status::RecordStatus>& records) {
    std::vector<RecordList::Row> rows;
    rows.reserve(records.size());
    for (const RecordStatus& record : records)
        rows.push_back({RecordLine(record), QStringFromGbk(record.reason)});
    records_->SetRows(rows);
    // As high as its lines, up to kShownRecords; more scroll inside the list.
    const int height = records_->HeightFor(std::clamp(records_->Count(), 1, kShownRecords));
    if (records_->height() != height) records_->setFixedHeight(height);
}

}  // namespace corvane::app
