#pragma once

// The status at a glance, above the run log: one line per record (its
// address, when it was set, the last check and its result, with the reason
// of a failure), the address each family read last and where from, and when
// the next pass is due. Until this run's first pass ends it shows what the
// status file kept from the last run.

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <optional>

#include "status/Status.h"

namespace corvane::app {

class RecordList;

namespace control {
inline constexpr char16_t kStatusPanel[] = u"status-panel";
inline constexpr char16_t kStatusRecords[] = u"status-records";
inline constexpr char16_t kStatusFamilies[] = u"status-families";
inline constexpr char16_t kStatusNextPass[] = u"status-next-pass";
}  // namespace control

// The panel places its lines itself rather than through a layout: a line
// whose text changes (every pass changes the times) then moves nothing else
// in the window unless the panel's height changes, where a layout would lay
// out the whole window again each time.
class StatusPanel : public QWidget {
    Q_OBJECT
public:
    explicit StatusPanel(QWidget* parent = nullptr);

    // Passes may come every few milliseconds: the panel shows the newest
    // status at most this long after it came, and none while it is hidden.
    static constexpr std::chrono::milliseconds kShowDelay{200};
    // Records shown without scrolling.
    static constexpr int kShownRecords = 4;

    // The status after a pass of this run.
    void ShowStatus(const status::Status& status);
    // The status the last run left, until a pass of this run ends.
    void ShowLastRunStatus(const status::Status& status);

    // Its lines one below the other, as high as they need at `width`.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowWaiting();
    void ShowRecords(const std::vector<status::RecordStatus>& records);
    void PlaceLines();
    // Top to bottom.
    std::array<QWidget*, 4> Lines() const;

    QLabel* heading_;
    RecordList* records_;
    QLabel* families_;
    QLabel* nextPass_;
    QTimer* showTimer_;
    std::optional<status::Status> waiting_;
    bool waitingFromLastRun_ = false;
    bool passEnded_ = false;
    int placedHeight_ = -1;  // what the lines took when last placed
};

}  // namespace corvane::app
