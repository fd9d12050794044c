/*
 * Paints each row's line itself into a scroll area's viewport. The vertical bar counts rows, so
 * its value is the index of the top row. Each Shown entry caches its elided text and the width it
 * was cut for. SetRows resets that cache (cutWidth -1) only for lines whose text changed, and
 * paintEvent cuts a line again when the width differs. Tooltips come from viewportEvent through
 * RowAt and Tip, and a font or style change makes every cached cut stale.
 */
#include "app/window/RecordList.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

namespace corvane::app {
namespace {

// The space an item view leaves between an item's edge and its text.
int TextMargin(const QWidget* widget) {
    return widget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
}

// A line is drawn on one line whatever it holds.
QString OnOneLine(QString line) {
    // Newlines and tabs would break or widen the single painted line, so they are replaced before
    // the line is elided.
    for (QChar& c : line) {
        if (c == u'\n' || c == u'\r' || c == u'\t') c = u' ';
    }
    return line;
}

}  // namespace

RecordList::RecordList(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // The bar moves one row per step; RowRect and RowAt multiply or divide by RowHeight to turn
    // its value into pixels.
    verticalScrollBar()->setSingleStep(1);
}

void RecordList::SetRows(const std::vector<Row>& rows) {
    bool changed = false;
    // A change in count alters the scroll range and can move every row, so the whole viewport is
    // repainted. Added entries start with an empty Row and a cutWidth of -1, and the loop below
    // then compares them like any other row.
    if (rows.size() != rows_.size()) {
        rows_.resize(rows.size());
        UpdateScrollRange();
        viewport()->update();
        changed = true;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Shown& shown = rows_[i];
        if (shown.row == rows[i]) continue;
        // A new tooltip alone changes nothing painted.
        if (shown.row.line != rows[i].line) {
            shown.cutWidth = -1;
            viewport()->update(RowRect(static_cast<int>(i)));
            changed = true;
        }
        shown.row = rows[i];
    }
    // The accessible text is rebuilt only when the count or a line changed; a change to a tooltip
    // alone leaves it as it was.
    if (changed) UpdateAccessibleText();
}

QString RecordList::Line(int row) const {
    return row >= 0 && row < Count() ? rows_[static_cast<std::size_t>(row)].row.line : QString();
}

QString RecordList::Tip(int row) const {
    if (row < 0 || row >= Count()) return QString();
    const Row& shown = rows_[static_cast<std::size_t>(row)].row;
    return shown.tip.isEmpty() ? shown.line : shown.tip;
}

int RecordList::RowHeight() const { return fontMetrics().height() + 4; }

// Example: a 13-pixel font height gives a RowHeight of 17, so three rows inside a 1-pixel frame
// need 3*17+2 = 53 pixels.
int RecordList::HeightFor(int rows) const { return rows * RowHeight() + 2 * frameWidth(); }

QSize RecordList::sizeHint() const {
    return {fontMetrics().averageCharWidth() * 60, HeightFor(std::max(1, Count()))};
}

QSize RecordList::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * 10, HeightFor(1)};
}

QRect RecordList::RowRect(int row) const {
    const int height = RowHeight();
    // With the bar at 5 and rows 17 high, row 7 is drawn at y 34, and rows above the bar's value
    // get a negative y.
    return {0, (row - verticalScrollBar()->value()) * height, viewport()->width(), height};
}

int RecordList::RowAt(int y) const {
    if (y < 0) return -1;
    // Integer division picks the row under y. For example, y 40 with rows 17 high and the bar at 5
    // gives row 7. A negative y, or a y past the last row, gives -1.
    const int row = verticalScrollBar()->value() + y / RowHeight();
    return row < Count() ? row : -1;
}

void RecordList::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Active, QPalette::Text));
    const int margin = TextMargin(this);
    const int textWidth = std::max(0, viewport()->width() - 2 * margin);
    const QRect exposed = event->rect();
    for (int row = std::max(0, RowAt(exposed.top())); row >= 0 && row < Count(); ++row) {
        const QRect rect = RowRect(row);
        // The loop stops at the first row that starts below the exposed area, so rows further down
        // are neither cut nor drawn.
        if (rect.top() > exposed.bottom()) break;
        Shown& shown = rows_[static_cast<std::size_t>(row)];
        // A cut is reused while the text width stays the same. A width of -1 never matches, since
        // textWidth is at least 0.
        if (shown.cutWidth != textWidth) {
            shown.cut =
                fontMetrics().elidedText(OnOneLine(shown.row.line), Qt::ElideRight, textWidth);
            shown.cutWidth = textWidth;
        }
        painter.drawText(rect.adjusted(margin, 0, -margin, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         shown.cut);
    }
}

void RecordList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
}

// Rows are placed from the bar's value at paint time, so a scroll needs a repaint rather than a
// shift of pixels.
void RecordList::scrollContentsBy(int, int) { viewport()->update(); }

bool RecordList::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::ToolTip: {
            auto* help = static_cast<QHelpEvent*>(event);
            const int row = RowAt(help->pos().y());
            // Over the empty space below the last row, any tooltip already shown is hidden and the
            // event is ignored.
            if (row < 0) {
                QToolTip::hideText();
                event->ignore();
            } else {
                QToolTip::showText(help->globalPos(), Tip(row), viewport(), RowRect(row));
            }
            // Returning true here keeps the base class from handling the tooltip event itself.
            return true;
        }
        case QEvent::FontChange:
        case QEvent::StyleChange:
            // A new font or style changes text widths, so every cut is marked stale; the base
            // handler still runs afterwards.
            for (Shown& shown : rows_) shown.cutWidth = -1;
            break;
        default:
            break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void RecordList::UpdateScrollRange() {
    // Example: a 60-pixel viewport with 17-pixel rows shows 3 whole rows. With 10 rows the bar
    // ranges from 0 to 7; with 2 rows it ranges from 0 to 0.
    const int visible = std::max(1, viewport()->height() / RowHeight());
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(visible);
    bar->setRange(0, std::max(0, Count() - visible));
}

// Screen readers read the lines, which are painted rather than items.
void RecordList::UpdateAccessibleText() {
    QStringList lines;
    for (const Shown& shown : rows_) lines << shown.row.line;
    setAccessibleDescription(lines.join(u'\n'));
}

}  // namespace corvane::app
