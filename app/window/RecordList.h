#pragma once

// The records' lines of the status panel: one line per record, cut with
// "…" where the window is too narrow, each with its own tooltip; more lines
// than it is high for scroll inside it. Shown, never worked with.
//
// Painted here rather than kept as items of a list view: every pass
// rewrites a line (its check time), and a list view lays out and draws an
// item through its style's item machinery, which shapes the same text
// several times. Here a changed line is shaped once to cut it and once to
// draw it, and only its own rectangle is repainted.

#include <QAbstractScrollArea>
#include <QString>
#include <vector>

namespace corvane::app {

class RecordList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit RecordList(QWidget* parent = nullptr);

    struct Row {
        QString line;
        QString tip;  // shown on hovering; the line itself when empty
        bool operator==(const Row&) const = default;
    };

    // Only the lines that differ from those shown are repainted.
    void SetRows(const std::vector<Row>& rows);

    int Count() const { return static_cast<int>(rows_.size()); }
    // The whole line and the tooltip of `row`; empty past the last.
    QString Line(int row) const;
    QString Tip(int row) const;

    // A line's height, and the frame's height around `rows` lines.
    int RowHeight() const;
    int HeightFor(int rows) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Shown {
        Row row;
        QString cut;        // the line as it fits the width below
        int cutWidth = -1;  // the width it was cut for
    };

    int RowAt(int y) const;
    QRect RowRect(int row) const;
    void UpdateScrollRange();
    void UpdateAccessibleText();

    std::vector<Shown> rows_;
};

}  // namespace corvane::app
