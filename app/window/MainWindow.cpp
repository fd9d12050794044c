/*
 * Builds the main window's three tab pages and registers each named control in controls_, so other
 * code reads and writes controls by object name. Those calls go through OnWindowThread, which
 * makes a caller on another thread wait. Pass entries wait in waitingEntries_ and go to the top of
 * the log in one edit. frontEntries_ and frontLength_ hold the lengths of those top entries, so
 * the log can be trimmed to logEntryLimit_, a repeated unchanged line rewritten in place, and the
 * operator's edits followed. Buttons, the timer, Enter and closing become signals for the owner.
 */
#include "app/window/MainWindow.h"

#include <malloc.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/RunLog.h"
#include "app/window/LogDocumentLayout.h"
#include "app/window/ProgramIcon.h"
#include "app/window/QtText.h"
#include "settings/FieldChecks.h"
#include "settings/FieldText.h"
#include "settings/Records.h"
#include "sync/HandOff.h"
#include "update/UpdatePass.h"

namespace corvane::app {
namespace {

// Fonts that render Chinese stand in for the designed ones where those are
// not installed. WenQuanYi Micro Hei comes first: each of its characters'
// outlines lies in one place, so the window keeps in memory only the pages
// of the characters it lays out (3.2 MB, where Noto Sans CJK's compact
// outlines kept 5.8 MB of its file resident).
const QStringList kChineseFallback = {QStringLiteral("WenQuanYi Micro Hei"),
                                      QStringLiteral("Noto Sans CJK SC"),
                                      QStringLiteral("Noto Sans CJK")};

// The given family is tried first, then each Chinese fallback in order. The size is set in pixels,
// not points.
QFont FontOf(const QString& family, int pixelSize) {
    QFont font;
    font.setFamilies(QStringList{family} + kChineseFallback);
    font.setPixelSize(pixelSize);
    return font;
}

// Text colours that keep at least 4.5:1 against the field's background in a
// light palette and in a dark one.
struct Colours {
    QColor field;    // the resolution page's fields (blue)
    QColor key;      // the key fields (grey)
    QColor failure;  // refusals and failure entries (red)
};

// Base lightness runs from 0 to 255, so a palette whose base lies below the middle counts as dark
// and gets the lighter text colours.
Colours ColoursFor(const QPalette& palette) {
    const bool dark = palette.color(QPalette::Base).lightness() < 128;
    if (dark) return {QColor(108, 180, 255), QColor(190, 190, 190), QColor(255, 128, 128)};
    return {QColor(0, 90, 180), QColor(89, 89, 89), QColor(176, 0, 32)};
}

// Copies the widget's palette and changes one role, so every other role the widget had stays as it
// was.
void SetRoleColour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = w->palette();
    palette.setColor(role, colour);
    w->setPalette(palette);
}

// An entry's first line after the time stamp pass entries carry
// ("2026-12-17 16:11:37 ") and the line ends before it.
QStringView UnstampedEntry(const QString& entry) {
    // Line ends before the first line are skipped, so an entry that starts with a blank line is
    // still recognised.
    qsizetype at = 0;
    while (at < entry.size() && (entry[at] == u'\n' || entry[at] == u'\r')) ++at;
    const QStringView line = QStringView(entry).mid(at);
    constexpr qsizetype kStamp = static_cast<qsizetype>(kLogStampSize);
    // The stamp is recognised by its separators at fixed places, a leading digit and a closing
    // space. The line must be longer than the stamp, so a stamp with nothing after it is left in
    // place.
    const bool stamped = line.size() > kStamp && line[4] == u'-' && line[7] == u'-' &&
                         line[10] == u' ' && line[13] == u':' && line[16] == u':' &&
                         line[kStamp - 1] == u' ' && line[0].isDigit();
    return line.mid(stamped ? kStamp : 0);
}

// An entry is a failure when its first line starts with the failure mark.
bool IsFailureEntry(const QString& entry) {
    return UnstampedEntry(entry).startsWith(QChar(0x00D7));
}

// The line of a pass that found the address unchanged, stamped or not.
bool IsUnchangedEntry(const QString& entry) {
    // Converted once, on the first call, and compared against for every later entry.
    static const QString unchanged = LogTextToControl(update::UnchangedLogEntry());
    return UnstampedEntry(entry) == unchanged;
}

// The entry as the box shows it: `repeats` unchanged entries in a row as
// the newest with their number.
QString ShownEntry(const QString& entry, int repeats) {
    // A count of 0 or 1 shows the entry as it is.
    if (repeats <= 1) return entry;
    QString shown = entry;
    // The count goes in before a closing line end, so the line end stays last and the entry is
    // still one line followed by its line end.
    shown.insert(shown.endsWith(QChar(u'\n')) ? shown.size() - 1 : shown.size(),
                 QStringLiteral(" (\u00D7%1)").arg(repeats));
    return shown;
}

// The block user state of failure lines; all other lines get 0. ApplyColours, SetFailuresOnly and
// PutWaitingEntriesInFront find and set failure lines by it.
constexpr int kFailureBlock = 1;

// The smallest size that shows the designed window's controls.
constexpr QSize kDesignedSize(487, 385);

}  // namespace

// ApplyColours and ClearRefusals find these labels by the name's suffix alone.
QString RefusalLabelName(QStringView field) { return field.toString() + QStringLiteral("提示"); }

// The bar and the stack are kept on the same index, and the bar's own changes come back through
// SetCurrentPage.
TabControl::TabControl(QWidget* parent)
    : QWidget(parent), bar_(new QTabBar(this)), stack_(new QStackedWidget(this)) {
    bar_->setDrawBase(true);
    bar_->setExpanding(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addWidget(stack_, 1);
    connect(bar_, &QTabBar::currentChanged, this, [this](int index) { SetCurrentPage(index); });
}

QWidget* TabControl::AddPage(const QString& caption) {
    auto* page = new QWidget(stack_);
    pages_.push_back(page);
    stack_->addWidget(page);
    bar_->addTab(caption);
    // The first tab added becomes the bar's current one; this call puts the stack on the same
    // index.
    SetCurrentPage(bar_->currentIndex());
    return page;
}

QString TabControl::PageCaption(int index) const { return bar_->tabText(index); }

// An index outside the pages gives nullptr.
QWidget* TabControl::Page(int index) const {
    return index >= 0 && index < PageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

int TabControl::CurrentPage() const { return bar_->currentIndex(); }

void TabControl::SetCurrentPage(int index) {
    if (index < 0 || index >= PageCount()) return;
    if (bar_->currentIndex() != index) bar_->setCurrentIndex(index);
    // Setting the bar's index re-enters this method through currentChanged, and that inner call
    // switches the stack and emits. Back here the stack is already on the index, so pageShown is
    // emitted once for each real change.
    const bool shown = stack_->currentIndex() != index;
    stack_->setCurrentIndex(index);
    if (shown) emit pageShown(index);
}

// Names the control and enters it in controls_. Insert replaces, so a second control with the same
// name would take the first one's place in every lookup.
template <typename T>
T* MainWindow::Add(T* w, const char16_t* name) {
    w->setObjectName(QString::fromUtf16(name));
    controls_.insert(w->objectName(), w);
    return w;
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Corvane"));
    setWindowIcon(ProgramIcon());
    setFont(FontOf(QStringLiteral("WenQuanYi Micro Hei"), 12));

    tabs_ = Add(new TabControl(this), control::kTabs);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->addWidget(tabs_);
    QWidget* pages[] = {tabs_->AddPage(QStringLiteral("运行日志")),
                        tabs_->AddPage(QStringLiteral("解析设置")),
                        tabs_->AddPage(QStringLiteral("AliKey设置"))};
    BuildLogPage(pages[0]);
    BuildResolutionPage(pages[1]);
    BuildKeyPage(pages[2]);
    // ApplyColours runs only after all pages exist, because it walks controls_ and every label.
    tabs_->SetCurrentPage(0);
    ApplyColours();

    timer_ = new QTimer(this);
    timer_->setObjectName(QString::fromUtf16(control::kTimer));
    // A precise timer keeps the period to the millisecond, where a coarse one may fire early or
    // late by a share of a long period.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &MainWindow::StartUpdatePass);
    connect(updateNow_, &QPushButton::clicked, this, &MainWindow::StartUpdatePass);
    connect(clearLog_, &QPushButton::clicked, this, &MainWindow::ClearLog);
    connect(saveResolution_, &QPushButton::clicked, this, &MainWindow::saveResolutionRequested);
    connect(saveKeys_, &QPushButton::clicked, this, &MainWindow::saveKeysRequested);
    connect(Built<QPushButton>(control::kAddRecord), &QPushButton::clicked, this,
            &MainWindow::addRecordRequested);
    connect(Built<QPushButton>(control::kEditRecord), &QPushButton::clicked, this,
            &MainWindow::editRecordRequested);
    connect(Built<QPushButton>(control::kRemoveRecord), &QPushButton::clicked, this,
            &MainWindow::removeRecordRequested);
    connect(furtherRecords_, &QListWidget::itemDoubleClicked, this,
            &MainWindow::editRecordRequested);
    // Index 1 is the resolution settings page, the second page added.
    connect(tabs_, &TabControl::pageShown, this, [this](int index) {
        if (index == 1) emit settingsPageShown();
    });
    // Enter in a field saves the field's page.
    for (QWidget* w : controls_) {
        QLineEdit* edit = qobject_cast<QLineEdit*>(w);
        if (auto* box = qobject_cast<QComboBox*>(w)) edit = box->lineEdit();
        if (edit == nullptr) continue;
        // Fields on the key page save the keys; every other field saves the resolution page.
        const bool keyField = pages[2]->isAncestorOf(edit);
        // A combo box hands its Enter to its edit line a second time: one
        // save per key press, run once the press has been handled.
        connect(edit, &QLineEdit::returnPressed, this, [this, keyField] {
            // std::exchange sets the flag and returns its old value, so the second returnPressed
            // of the same press finds it set and returns. The queued call clears the flag once the
            // press has been handled.
            if (std::exchange(saveOnEnterPending_, true)) return;
            QMetaObject::invokeMethod(
                this,
                [this, keyField] {
                    saveOnEnterPending_ = false;
                    if (keyField) {
                        emit saveKeysRequested();
                    } else {
                        emit saveResolutionRequested();
                    }
                },
                Qt::QueuedConnection);
        });
    }
    // Runs last, once every page's layout is complete, because it measures them.
    FitToScreen();
}

void MainWindow::BuildLogPage(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* top = new QHBoxLayout;
    auto* failuresOnly =
        Add(new QCheckBox(QStringLiteral("只看失败"), page), control::kFailuresOnly);
    top->addWidget(failuresOnly);
    top->addStretch(1);
    clearLog_ = Add(new QPushButton(QStringLiteral("清空"), page), control::kClearLog);
    top->addWidget(clearLog_);
    layout->addLayout(top);

    log_ = Add(new QPlainTextEdit(page), control::kLog);
    // The log gets a document of its own with LogDocumentLayout, so rewriting the newest line in
    // place lays out only that line again.
    auto* logDocument = new QTextDocument(log_);
    logDocument->setDocumentLayout(new LogDocumentLayout(logDocument));
    log_->setDocument(logDocument);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_->setFont(FontOf(QStringLiteral("微软雅黑 Light"), 12));
    // No undo history is kept for the log's frequent edits.
    log_->setUndoRedoEnabled(false);
    log_->setReadOnly(true);
    log_->setMinimumSize(200, 120);
    log_->setPlainText(LogTextToControl(text::Text(kLogBanner)));
    log_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The menu is deleted when exec returns and the unique_ptr goes out of scope.
        const std::unique_ptr<QMenu> menu = MakeLogMenu();
        menu->exec(log_->viewport()->mapToGlobal(at));
    });
    layout->addWidget(log_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    updateNow_ = Add(new QPushButton(QStringLiteral("手动更新"), page), control::kUpdateNow);
    bottom->addWidget(updateNow_);
    layout->addLayout(bottom);

    logFlush_ = new QTimer(this);
    // Single shot: entries that arrive while it runs are gathered and put in with one edit when it
    // fires.
    logFlush_->setSingleShot(true);
    logFlush_->setInterval(kLogShowDelay);
    connect(logFlush_, &QTimer::timeout, this, [this] { PutWaitingEntriesInFront(); });
    log_->installEventFilter(this);  // entries waiting while it was not shown
    connect(log_->document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) {
                // writingLog_ is set around the window's own edits, so only edits made by the
                // operator are folded into frontEntries_.
                if (!writingLog_) FollowOperatorEdit(position, removed, added);
            });
    connect(failuresOnly, &QCheckBox::toggled, this, &MainWindow::SetFailuresOnly);
}

void MainWindow::BuildResolutionPage(QWidget* page) {
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    resolutionScroll_ = new QScrollArea(page);
    resolutionScroll_->setFrameShape(QFrame::NoFrame);
    resolutionScroll_->setWidgetResizable(true);
    resolutionScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pageLayout->addWidget(resolutionScroll_);
    auto* content = new QWidget;
    resolutionContent_ = content;
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);

    const QFont fieldFont = FontOf(QStringLiteral("Verdana"), 14);
    int row = 0;
    // The helpers capture row by reference and each moves it on, so controls go down the grid in
    // the order they are added.
    const auto label = [&](const char16_t* name, const char16_t* caption) {
        auto* w = Add(new QLabel(QString::fromUtf16(caption), content), name);
        grid->addWidget(w, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        return w;
    };
    // The label below a field that says why a save refused it; hidden while
    // there is nothing to say.
    const auto refusal = [&](QWidget* field) {
        auto* why = new QLabel(content);
        why->setObjectName(RefusalLabelName(field->objectName()));
        why->setTextFormat(Qt::PlainText);  // it may quote what was typed
        why->setWordWrap(true);
        why->setVisible(false);
        // Each refusal label takes its own grid row, directly under its field.
        ++row;
        grid->addWidget(why, row, 1, 1, 2);
    };
    const auto edit = [&](const char16_t* labelName, const char16_t* caption,
                          const char16_t* name) {
        label(labelName, caption);
        auto* field = Add(new QLineEdit(content), name);
        field->setMaxLength(32767);
        field->setFont(fieldFont);
        grid->addWidget(field, row, 1, 1, 2);
        refusal(field);
        ++row;
        return field;
    };
    const auto choice = [&](const char16_t* labelName, const char16_t* caption,
                            const char16_t* name, std::span<const std::string_view> items) {
        label(labelName, caption);
        auto* box = Add(new QComboBox(content), name);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setFont(fieldFont);
        box->lineEdit()->setMaxLength(32767);
        for (const std::string_view item : items) box->addItem(QStringFromUtf8(item));
        // No item is chosen and the edit line is empty, so the box starts empty instead of showing
        // its first item.
        box->setCurrentIndex(-1);
        box->setEditText({});
        grid->addWidget(box, row, 1, 1, 2);
        refusal(box);
        ++row;
    };
    edit(u"标签1", u"主域名:", control::kDomain);
    choice(u"标签2", u"记录值:", control::kRecordType, settings::RecordTypes());
    edit(u"标签3", u"二级域名:", control::kHost);
    edit(u"标签4", u"获取IP的网页:", control::kIpPage);
    choice(u"标签6", u"Ali-地域:", control::kRegion, settings::KnownRegions());

    label(u"标签7", u"自动更新时间:");
    auto* interval = Add(new QLineEdit(content), control::kInterval);
    interval->setMaxLength(32767);
    interval->setFont(fieldFont);
    grid->addWidget(interval, row, 1);
    // The interval field takes column 1 only, which leaves column 2 for the unit label.
    grid->addWidget(Add(new QLabel(QStringLiteral("分钟"), content), u"标签8"), row, 2);
    refusal(interval);
    ++row;

    label(u"标签12", u"其他记录:");
    furtherRecords_ = Add(new QListWidget(content), control::kFurtherRecords);
    furtherRecords_->setFont(fieldFont);
    furtherRecords_->setMinimumHeight(80);
    furtherRecords_->setMaximumHeight(160);
    grid->addWidget(furtherRecords_, row, 1, 1, 2);
    ++row;
    auto* recordButtons = new QHBoxLayout;
    recordButtons->addWidget(
        Add(new QPushButton(QStringLiteral("添加"), content), control::kAddRecord));
    recordButtons->addWidget(
        Add(new QPushButton(QStringLiteral("修改"), content), control::kEditRecord));
    recordButtons->addWidget(
        Add(new QPushButton(QStringLiteral("删除"), content), control::kRemoveRecord));
    recordButtons->addStretch(1);
    grid->addLayout(recordButtons, row, 1, 1, 2);
    ++row;

    edit(u"标签13", u"IPv4来源:", control::kIpv4Sources);
    edit(u"标签14", u"IPv6来源:", control::kIpv6Sources);
    auto* sourcesProblem = Add(new QLabel(content), control::kSourcesProblem);
    sourcesProblem->setWordWrap(true);
    sourcesProblem->setTextFormat(Qt::PlainText);  // it quotes what was typed
    grid->addWidget(sourcesProblem, row, 1, 1, 2);
    ++row;

    auto* options = new QHBoxLayout;
    options->addWidget(
        Add(new QCheckBox(QStringLiteral("启动时最小化"), content), control::kStartMinimized));
    options->addWidget(
        Add(new QCheckBox(QStringLiteral("登录时启动"), content), control::kLoginStart));
    options->addStretch(1);
    grid->addLayout(options, row, 1, 1, 2);
    ++row;

    auto* save = new QHBoxLayout;
    saveResolution_ =
        Add(new QPushButton(QStringLiteral("保 存"), content), control::kSaveResolution);
    saveResolution_->setMinimumWidth(112);
    save->addWidget(saveResolution_);
    auto* saved = Add(new QLabel(content), control::kResolutionSaved);
    saved->setTextFormat(Qt::PlainText);
    saved->setWordWrap(true);
    save->addWidget(saved, 1);
    grid->addLayout(save, row, 1, 1, 2);
    ++row;
    grid->setRowStretch(row, 1);

    // Designed without a role; kept hidden, as before.
    autoUpdate_ = Add(new QPushButton(QStringLiteral("自动更新"), content), control::kAutoUpdate);
    autoUpdate_->setVisible(false);
    // Set once the content is complete; with widgetResizable the content follows the scroll area's
    // width.
    resolutionScroll_->setWidget(content);
}

void MainWindow::BuildKeyPage(QWidget* page) {
    const QFont keyFont = FontOf(QStringLiteral("Trebuchet MS"), 14);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(6);
    const auto key = [&](const char16_t* labelName, const char16_t* caption, const char16_t* name) {
        layout->addWidget(Add(new QLabel(QString::fromUtf16(caption), page), labelName));
        auto* field = Add(new QLineEdit(page), name);
        field->setMaxLength(32767);
        field->setFont(keyFont);
        layout->addWidget(field);
        return field;
    };
    key(u"标签10", u"AccessKeyId", control::kAccessKeyId);
    accessKeySecret_ = key(u"标签9", u"AccessKeySecret", control::kAccessKeySecret);
    // The secret is shown as masked characters.
    accessKeySecret_->setEchoMode(QLineEdit::Password);
    layout->addSpacing(8);
    for (const auto& [name, caption] :
         {std::pair{u"标签5", u"ali云的KEY保存之后会加密,以防KEY泄漏."},
          std::pair{u"标签11", u"重新修改->需要重新填写原始KEY.然后保存"}}) {
        auto* note = Add(new QLabel(QString::fromUtf16(caption), page), name);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    auto* save = new QHBoxLayout;
    saveKeys_ = Add(new QPushButton(QStringLiteral("保 存"), page), control::kSaveKeys);
    saveKeys_->setMinimumWidth(184);
    save->addWidget(saveKeys_);
    auto* saved = Add(new QLabel(page), control::kKeysSaved);
    saved->setTextFormat(Qt::PlainText);
    saved->setWordWrap(true);
    save->addWidget(saved, 1);
    layout->addLayout(save);
    layout->addStretch(1);
}

// Sets text colours for the current palette: key fields grey, other fields blue, and refusal
// labels, the sources problem label and a failed save label red. Failure lines already in the log
// are repainted in the new red.
void MainWindow::ApplyColours() {
    const Colours colours = ColoursFor(palette());
    for (QWidget* w : controls_) {
        const bool field = qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                           qobject_cast<QListWidget*>(w);
        if (!field) continue;
        const bool keyField =
            w == accessKeySecret_ || w->objectName() == QStringLiteral("AccessKeyId");
        SetRoleColour(w, QPalette::Text, keyField ? colours.key : colours.field);
    }
    for (QLabel* label : findChildren<QLabel*>()) {
        const bool red = label->objectName().endsWith(QStringLiteral("提示")) ||
                         label->objectName() == QString::fromUtf16(control::kSourcesProblem) ||
                         label->property("failed").toBool();
        if (red) SetRoleColour(label, QPalette::WindowText, colours.failure);
    }
    // Failure entries already in the log take the new red.
    if (log_ != nullptr) {
        QTextCharFormat format;
        format.setForeground(colours.failure);
        // A format change also raises contentsChange, with as many characters removed as added.
        // writingLog_ keeps FollowOperatorEdit from taking it as the operator's edit.
        writingLog_ = true;
        for (QTextBlock block = log_->document()->begin(); block.isValid(); block = block.next()) {
            if (block.userState() != kFailureBlock) continue;
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
        writingLog_ = false;
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The event is passed on, not consumed; entries queued while the log was hidden appear as it
    // is shown.
    if (watched == log_ && event->type() == QEvent::Show) PutWaitingEntriesInFront();
    return QWidget::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A switch between light and dark palettes recolours the fields, the labels and the failure
    // lines.
    if (event->type() == QEvent::PaletteChange) ApplyColours();
}

// Sizes the window to show every control without scrolling, bounded by the screen's free area, and
// places it near that area's top left corner.
void MainWindow::FitToScreen() {
    // Everything shown at once: the window's own minimum with the settings
    // page's scroll area as tall and wide as what it holds.
    QSize full = layout()->totalMinimumSize();
    const QSize content = resolutionContent_->minimumSizeHint();
    const QSize viewport = resolutionScroll_->minimumSizeHint();
    // Adds the height the settings page would otherwise have to scroll.
    full.rheight() += std::max(0, content.height() - viewport.height());
    full.rwidth() = std::max(full.width(), content.width() + 24);
    // The window is never smaller than kDesignedSize.
    full = full.expandedTo(kDesignedSize);
    // Without a screen the bounds are effectively unlimited and the origin stays at 50, 50.
    QSize available(1 << 20, 1 << 20);
    QPoint origin(50, 50);
    if (const QScreen* shown = screen()) {
        const QRect area = shown->availableGeometry();
        // Room for the frame the window manager adds, before it is known.
        QSize frame = frameGeometry().size() - geometry().size();
        // Before the window is shown its frame measures empty, and 16 by 40 is used for it
        // instead.
        if (frame.isEmpty()) frame = QSize(16, 40);
        available = area.size() - frame;
        const QSize opened = full.boundedTo(available);
        // The window is offset up to 50 pixels from the area's corner, and less when it nearly
        // fills the area. An area of 1920 by 1040, a frame of 16 by 40 and a window of 487 by 385
        // leave 1417 and 615, and both are clamped to 50. A window as wide as the area gets an
        // offset of 0.
        origin = area.topLeft() +
                 QPoint(std::clamp(area.width() - frame.width() - opened.width(), 0, 50),
                        std::clamp(area.height() - frame.height() - opened.height(), 0, 50));
    }
    // The minimum size never exceeds the free area, so the window can still fit a small screen.
    setMinimumSize(full.boundedTo(available));
    resize(full.boundedTo(available));
    move(origin);
}

namespace {

// A skipped record shows its section and the reason it was skipped. A read record shows its type,
// its full name, and its TTL when it has one.
QString ListText(const ListedRecord& record) {
    if (!record.problem.empty()) {
        return QStringLiteral("[%1] 已跳过: %2")
            .arg(QStringFromGbk(record.section), QString::fromStdString(record.problem));
    }
    QString line = QStringFromGbk(record.value.type) + QStringLiteral("  ") +
                   QStringFromGbk(settings::FullName(record.value));
    if (record.value.ttl) line += QStringLiteral("  TTL %1").arg(*record.value.ttl);
    return line;
}

}  // namespace

void MainWindow::SetFurtherRecords(const std::vector<ListedRecord>& records) {
    // records is captured by reference; OnWindowThread keeps the caller waiting until the lambda
    // has run.
    OnWindowThread([this, &records]() {
        // The selection survives the refresh by section: the row whose section matches the earlier
        // selection is selected again.
        const std::optional<ListedRecord> selected = SelectedFurtherRecord();
        listed_ = records;
        furtherRecords_->clear();
        for (std::size_t i = 0; i < listed_.size(); ++i) {
            furtherRecords_->addItem(ListText(listed_[i]));
            if (selected && selected->section == listed_[i].section) {
                furtherRecords_->setCurrentRow(static_cast<int>(i));
            }
        }
    });
}

// A row outside listed_, including -1 for no selection, gives nullopt; otherwise the result is a
// copy of the listed record.
std::optional<ListedRecord> MainWindow::SelectedFurtherRecord() const {
    const int row = furtherRecords_->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= listed_.size()) return std::nullopt;
    return listed_[static_cast<std::size_t>(row)];
}

template <typename T>
T* MainWindow::Built(const char16_t* objectName) const {
    T* built = qobject_cast<T*>(controls_.value(QString::fromUtf16(objectName)));
    // Checked only in builds with asserts. In other builds a missing name or a control of another
    // type gives nullptr.
    Q_ASSERT(built != nullptr);
    return built;
}

// Runs f at once on the window's thread. From any other thread it queues f to the window's thread
// through a blocking connection, and the caller waits until f has returned, so f may capture the
// caller's locals by reference.
template <typename F>
auto MainWindow::OnWindowThread(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (QThread::currentThread() == thread()) return f();
    // The caller waits, so `f` and the result stay on its stack; `back` tells
    // ThreadSanitizer that the caller reads what the window's thread did.
    sync::HandOff back;
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(this, sync::HandedOff([&f, &back] {
                                      f();
                                      back.Release();
                                  }),
                                  Qt::BlockingQueuedConnection);
        back.Acquire();
    } else {
        // R must be default constructible; the window's thread fills in the value.
        R result{};
        QMetaObject::invokeMethod(this, sync::HandedOff([&f, &back, &result] {
                                      result = f();
                                      back.Release();
                                  }),
                                  Qt::BlockingQueuedConnection);
        back.Acquire();
        return result;
    }
}

QPlainTextEdit* MainWindow::Log() const { return log_; }

// An unknown name gives nullptr, and every qobject_cast applied to it then gives nullptr as well.
QWidget* MainWindow::Control(QStringView objectName) const {
    return controls_.value(objectName.toString(), nullptr);
}

text::Text MainWindow::FieldText(QStringView objectName) {
    return OnWindowThread([this, objectName]() -> text::Text {
        QWidget* w = Control(objectName);
        if (auto* log = qobject_cast<QPlainTextEdit*>(w)) {
            // Waiting entries are put in first, so the text read includes every entry taken so
            // far.
            PutWaitingEntriesInFront();
            return LogTextFromControl(log->toPlainText());
        }
        if (auto* edit = qobject_cast<QLineEdit*>(w)) return GbkFromQString(edit->text());
        if (auto* box = qobject_cast<QComboBox*>(w)) return GbkFromQString(box->currentText());
        // A check box reads as "1" when checked and as empty text when not. An unknown name also
        // reads as empty.
        if (auto* check = qobject_cast<QCheckBox*>(w)) return check->isChecked() ? "1" : "";
        if (auto* label = qobject_cast<QLabel*>(w)) return GbkFromQString(label->text());
        if (auto* button = qobject_cast<QPushButton*>(w)) return GbkFromQString(button->text());
        return {};
    });
}

void MainWindow::SetFieldText(QStringView objectName, const text::Text& value) {
    OnWindowThread([this, objectName, &value]() {
        QWidget* w = Control(objectName);
        if (auto* log = qobject_cast<QPlainTextEdit*>(w)) {
            // Entries still waiting would have been replaced with the rest.
            waitingEntries_.clear();
            // shrink_to_fit also frees the memory the queue held.
            waitingEntries_.shrink_to_fit();
            writingLog_ = true;
            log->setPlainText(LogTextToControl(value));
            writingLog_ = false;
            // The new text holds no tracked pass entries, so their lengths and the repeat count
            // are dropped.
            ForgetFrontEntries();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            edit->setText(QStringFromGbk(value));
            // The cursor goes to 0, so a long text shows its start.
            edit->setCursorPosition(0);
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            box->setEditText(QStringFromGbk(value));
            box->lineEdit()->setCursorPosition(0);
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            // Any text other than empty text or "0" checks the box.
            check->setChecked(!value.empty() && value != "0");
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            label->setText(QStringFromGbk(value));
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            button->setText(QStringFromGbk(value));
        }
    });
}

void MainWindow::PrependToLog(const text::Text& entry) {
    // A pass's thread does not wait for its entry: the window takes it, with
    // the pass's status, in one visit. Entries keep their order, and a call
    // that waits (reading the log) comes after those queued before it.
    if (QThread::currentThread() != thread()) {
        // The entry is captured by value, because the calling thread does not wait for it.
        QMetaObject::invokeMethod(this, sync::HandedOff([this, entry] { TakeLogEntry(entry); }),
                                  Qt::QueuedConnection);
        return;
    }
    TakeLogEntry(entry);
}

void MainWindow::TakeLogEntry(const text::Text& entry) {
    QString text = LogTextToControl(entry);
    if (!text.isEmpty()) {
        // Consecutive unchanged entries merge into the last waiting one: the newer text replaces
        // it and its count grows by one. Ten quiet passes while the log is hidden therefore wait
        // as a single entry.
        if (!waitingEntries_.empty() && IsUnchangedEntry(waitingEntries_.back().text) &&
            IsUnchangedEntry(text)) {
            waitingEntries_.back().text = std::move(text);
            ++waitingEntries_.back().repeats;
        } else {
            waitingEntries_.push_back({std::move(text)});
            // Only the newest can ever be shown.
            if (waitingEntries_.size() > logEntryLimit_) waitingEntries_.pop_front();
        }
        // The flush timer runs only while the log is visible; a hidden log gets its entries from
        // the Show event in eventFilter.
        if (log_->isVisible() && !logFlush_->isActive()) logFlush_->start();
    }
    EchoLogEntry(entry);
}

// Puts the queued entries at the top of the log in one edit block, newest at the top. It sets each
// inserted block's failure state and visibility, keeps the operator's scroll position, and records
// the entries' lengths in frontEntries_.
void MainWindow::PutWaitingEntriesInFront() {
    logFlush_->stop();
    if (waitingEntries_.empty()) return;
    // Unchanged entries continuing the box's newest rewrite its one line: no
    // line moves, and only that line is laid out and painted again.
    if (newestRepeats_ > 0 && IsUnchangedEntry(waitingEntries_.front().text)) {
        // The queue's oldest entry continues the count of the line already at the top: 2 shown and
        // 3 waiting make that line show 5.
        newestRepeats_ += waitingEntries_.front().repeats;
        RewriteNewestEntry(ShownEntry(waitingEntries_.front().text, newestRepeats_));
        waitingEntries_.pop_front();
        if (waitingEntries_.empty()) return;
    }
    QTextDocument* document = Log()->document();
    QScrollBar* scroll = Log()->verticalScrollBar();
    // At the top the view follows the newest entry; anywhere else it stays
    // on the lines the operator is reading.
    const int scrolledTo = scroll->value();
    // Counted so that a view scrolled down can be moved by exactly the lines added above it.
    int shownLines = 0;  // what the new entries add above the view
    const QColor red = ColoursFor(palette()).failure;
    // Inserting splits the first block; whichever half keeps its state, the
    // old first line must keep it.
    const QTextBlock oldFirst = document->begin();
    // The old first block's state and visibility are saved before the insert splits it.
    const int oldFirstState = oldFirst.userState();
    const bool oldFirstVisible = oldFirst.isVisible();
    // Set so that the inserts below are not taken as the operator's edits.
    writingLog_ = true;
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // The offset where the next older entry goes, directly below the entries inserted before it.
    int position = 0;
    std::vector<QString> shown;
    shown.reserve(waitingEntries_.size());
    for (const WaitingEntry& entry : waitingEntries_)
        shown.push_back(ShownEntry(entry.text, entry.repeats));
    // Newest first: each entry goes below the newer ones inserted before it.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        const bool failure = IsFailureEntry(*it);
        QTextCharFormat format;
        if (failure) format.setForeground(red);
        cursor.setPosition(position);
        cursor.insertText(*it, format);
        // Every block the entry covers gets the failure state. With failures only, each of those
        // blocks is also hidden unless it is a failure line.
        const int length = static_cast<int>(it->size());
        for (QTextBlock block = document->findBlock(position);
             block.isValid() && block.position() < position + length; block = block.next()) {
            block.setUserState(failure ? kFailureBlock : 0);
            if (failuresOnly_) block.setVisible(failure);
            if (block.isVisible()) ++shownLines;
        }
        position += length;
    }
    cursor.endEditBlock();
    // The block after the inserted text is what remains of the old first line. It gets back that
    // line's state and visibility, whichever half the split left them on.
    QTextBlock below = document->findBlock(position);
    below.setUserState(oldFirstState);
    below.setVisible(oldFirstVisible);
    // Only a newest line being rewritten keeps its glyphs (see
    // RewriteNewestEntry); the split leaves the old one's layout in either half.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Glyph caching is turned off for each inserted block and for the old first line below
        // them, where the walk stops.
        block.layout()->setCacheEnabled(false);
        if (block == below) break;
    }
    // The blocks must be laid out again before changes in their visibility show in the view.
    if (failuresOnly_) ShowBlocksOf(0, position + below.length());
    // shown runs from oldest to newest, so pushing each length to the front leaves the newest
    // first, matching the log read from the top.
    for (const QString& text : shown) {
        frontEntries_.push_front(static_cast<int>(text.size()));
        frontLength_ += static_cast<int>(text.size());
    }
    const WaitingEntry& newest = waitingEntries_.back();
    // Only an unchanged newest entry can be continued in place by the next unchanged one.
    newestRepeats_ = IsUnchangedEntry(newest.text) ? newest.repeats : 0;
    waitingEntries_.clear();
    // Runs while writingLog_ is still set, so its removal is not taken as the operator's edit.
    TrimFrontEntries();
    writingLog_ = false;
    if (scrolledTo > 0) {
        scroll->setValue(scrolledTo + shownLines);
    } else {
        scroll->setValue(0);
    }
}

void MainWindow::RewriteNewestEntry(const QString& line) {
    // The entry's one line, without the line end that keeps the next apart.
    const int oldLength = frontEntries_.front();
    // The top entry and the new line must each be one line ending in a single line-end character;
    // both lengths count that character.
    const int newLength = static_cast<int>(line.size());
    QTextDocument* document = Log()->document();
    // The line is rewritten at every quiet pass: its shaped glyphs are kept
    // for the repaint that follows, in place of shaping it a second time.
    document->firstBlock().layout()->setCacheEnabled(true);
    writingLog_ = true;
    QTextCursor cursor(document);
    // Inside an edit block the cursor does not lay the line out again to
    // find its own column; nothing here moves by column.
    cursor.beginEditBlock();
    // The cursor's anchor is at 0, so this selects the old entry without its line end. An old
    // entry of 20 characters gives a selection of 19; a new line of 25 inserts 24, so the tracked
    // length becomes 25 and frontLength_ grows by 5.
    cursor.setPosition(oldLength - 1, QTextCursor::KeepAnchor);
    cursor.insertText(line.left(newLength - 1));
    cursor.endEditBlock();
    writingLog_ = false;
    frontEntries_.front() = newLength;
    frontLength_ += newLength - oldLength;
}

// markContentsDirty has the layout redo the span, so blocks hidden or shown take effect; then the
// viewport is repainted.
void MainWindow::ShowBlocksOf(int position, int length) {
    Log()->document()->markContentsDirty(position, length);
    Log()->viewport()->update();
}

void MainWindow::SetFailuresOnly(bool only) {
    OnWindowThread([this, only]() {
        // Waiting entries go in first, under the old setting; the loop below then sets every
        // block's visibility again.
        PutWaitingEntriesInFront();
        failuresOnly_ = only;
        QTextDocument* document = Log()->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            block.setVisible(!only || block.userState() == kFailureBlock);
        }
        ShowBlocksOf(0, document->characterCount());
        // The view returns to the top, where the newest entries are.
        Log()->verticalScrollBar()->setValue(0);
    });
}

std::unique_ptr<QMenu> MainWindow::MakeLogMenu() {
    auto menu = std::make_unique<QMenu>(this);
    QAction* copy = menu->addAction(QStringLiteral("复制"), log_, &QPlainTextEdit::copy);
    // Copy is enabled only while text is selected.
    copy->setEnabled(log_->textCursor().hasSelection());
    menu->addAction(QStringLiteral("全选"), log_, &QPlainTextEdit::selectAll);
    menu->addSeparator();
    menu->addAction(QStringLiteral("清空"), this, &MainWindow::ClearLog);
    return menu;
}

void MainWindow::ShowSaveResult(QStringView saveButton, bool saved, const QString& reason) {
    OnWindowThread([this, saveButton, saved, &reason]() {
        const bool keys = saveButton == QStringView(control::kSaveKeys);
        auto* label = Built<QLabel>(keys ? control::kKeysSaved : control::kResolutionSaved);
        // ApplyColours reads failed, so a failed result stays red after a palette change.
        label->setProperty("failed", !saved);
        if (saved) {
            label->setPalette(QPalette());  // the window's own, whichever it becomes
        } else {
            SetRoleColour(label, QPalette::WindowText, ColoursFor(palette()).failure);
        }
        label->setText(saved ? QStringLiteral("已保存 ") +
                                   QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))
                             : QStringLiteral("保存失败: ") + reason);
    });
}

void MainWindow::MarkRefused(QStringView field, const QString& problem) {
    OnWindowThread([this, field, &problem]() {
        auto* why = findChild<QLabel*>(RefusalLabelName(field));
        // A field without a refusal label is ignored.
        if (why == nullptr) return;
        why->setText(problem);
        // An empty problem hides the label.
        why->setVisible(!problem.isEmpty());
        if (!problem.isEmpty()) {
            // The settings page scrolls to the refused field, so the reason comes into view.
            if (QWidget* w = Control(field)) resolutionScroll_->ensureWidgetVisible(w);
        }
    });
}

void MainWindow::ClearRefusals() {
    OnWindowThread([this]() {
        for (QLabel* why : findChildren<QLabel*>()) {
            if (!why->objectName().endsWith(QStringLiteral("提示"))) continue;
            why->clear();
            why->setVisible(false);
        }
    });
}

QString MainWindow::Refusal(QStringView field) const {
    const auto* why = findChild<QLabel*>(RefusalLabelName(field));
    // isHidden, not isVisible, so a label that was shown still reads as shown while the window
    // itself is hidden.
    return why != nullptr && !why->isHidden() ? why->text() : QString();
}

void MainWindow::RewriteStartupLine(const text::Text& interval) {
    OnWindowThread([this, &interval]() {
        // Waiting entries go in first, so frontLength_ covers every pass entry and the search
        // below starts under them.
        PutWaitingEntriesInFront();
        // The start-up entry's one line that is not the banner.
        QString line;
        for (const QString& part :
             LogTextToControl(StartupLogEntry(interval)).split(QChar(u'\n'))) {
            // The last non-empty part that is not the banner is kept.
            if (!part.isEmpty() && part != QString::fromLatin1(kLogBanner)) line = part;
        }
        // The text before the first space identifies the line to replace. A line without a space
        // is taken whole, because left of a negative count returns the whole string.
        const QString head = line.left(line.indexOf(QChar(u' ')));
        QTextDocument* document = Log()->document();
        // Searched from the bottom up. The first block that starts with head is replaced and the
        // search ends; if no block matches, the log is unchanged.
        for (QTextBlock block = document->lastBlock(); block.isValid(); block = block.previous()) {
            if (block.position() < frontLength_) break;  // only below the passes' entries
            if (!block.text().startsWith(head)) continue;
            writingLog_ = true;
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.insertText(line);
            writingLog_ = false;
            return;
        }
    });
}

void MainWindow::MarkStoredForm(QStringView field, const text::Text& storedForm) {
    OnWindowThread(
        [this, field, &storedForm]() { storedForms_.insert(field.toString(), storedForm); });
}

bool MainWindow::ShowsStoredForm(QStringView field, const text::Text& text) {
    return OnWindowThread([this, field, &text]() {
        const auto it = storedForms_.constFind(field.toString());
        // An empty stored form never matches, and the field's text is trimmed before it is
        // compared.
        return it != storedForms_.constEnd() && !it->empty() &&
               settings::TrimFieldText(text) == *it;
    });
}

void MainWindow::CloseForGood() {
    // Cleared first, so closeEvent accepts the close instead of hiding the window.
    hideOnClose_ = false;
    close();
}

std::size_t MainWindow::LogEntries() {
    return OnWindowThread([this]() {
        PutWaitingEntriesInFront();
        // Counts only the tracked pass entries at the top, after the waiting ones have been put
        // in.
        return frontEntries_.size();
    });
}

void MainWindow::SetLogEntryLimit(std::size_t limit) {
    OnWindowThread([this, limit]() {
        PutWaitingEntriesInFront();
        logEntryLimit_ = limit;
        writingLog_ = true;
        // A lower limit removes the oldest pass entries from the log at once.
        TrimFrontEntries();
        writingLog_ = false;
    });
}

// Removes the tracked entries beyond logEntryLimit_. With lengths 30, 25 and 40 and a limit of 2,
// keep is 95 − 40 = 55, and characters 55 to 95 are removed. Callers set writingLog_, so the
// removal is not counted as the operator's edit.
void MainWindow::TrimFrontEntries() {
    if (frontEntries_.size() <= logEntryLimit_) return;
    int keep = frontLength_;
    for (std::size_t i = logEntryLimit_; i < frontEntries_.size(); ++i) keep -= frontEntries_[i];
    QTextCursor cursor(Log()->document());
    cursor.setPosition(keep);
    cursor.setPosition(frontLength_, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    frontEntries_.resize(logEntryLimit_);
    frontLength_ = keep;
    // With a limit of 0 no entry is tracked, so no top line can be continued.
    if (frontEntries_.empty()) newestRepeats_ = 0;
}

void MainWindow::ForgetFrontEntries() {
    newestRepeats_ = 0;
    frontEntries_.clear();
    frontEntries_.shrink_to_fit();
    frontLength_ = 0;
}

// Keeps frontEntries_ and frontLength_ in step with the operator's edits inside the tracked
// entries. Every entry an edit touches merges into one entry with the length that remains.
void MainWindow::FollowOperatorEdit(int position, int removed, int added) {
    // Edits below the tracked entries, or made when none are tracked, change nothing here.
    if (position >= frontLength_ || frontEntries_.empty()) return;
    // An edited line is no longer the newest unchanged entry's.
    if (position < frontEntries_.front()) newestRepeats_ = 0;
    // The entries the edit touches: the one holding `position` up to the one
    // holding the last removed character.
    std::size_t first = 0;
    int firstStart = 0;
    while (firstStart + frontEntries_[first] <= position) firstStart += frontEntries_[first++];
    std::size_t last = first;
    int lastEnd = firstStart + frontEntries_[first];
    // An edit past the last entry ends it where the edit ends: with lengths 10 and 20, an edit at
    // 25 that removes 10 and adds 0 gives 25 − 10 + 0 = 15, leaving 10 and 15.
    const int editEnd = position + removed;
    while (lastEnd < editEnd && last + 1 < frontEntries_.size()) lastEnd += frontEntries_[++last];
    // An edit reaching below the entries ends them where the edit ends.
    const int merged =
        editEnd > lastEnd ? position - firstStart + added : lastEnd - firstStart - removed + added;
    // With lengths 10, 20 and 30, an edit at 15 that removes 20 and adds 5 touches entries 1 and 2
    // (10 to 60). merged is 60 − 10 − 20 + 5 = 35, which leaves 10 and 35 and a frontLength_ of
    // 45.
    frontEntries_.erase(frontEntries_.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                        frontEntries_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    frontLength_ += merged - (lastEnd - firstStart);
    // An entry left with no characters is removed.
    if (merged > 0) {
        frontEntries_[first] = merged;
    } else {
        frontEntries_.erase(frontEntries_.begin() + static_cast<std::ptrdiff_t>(first));
    }
}

void MainWindow::AppendToLog(const text::Text& entry) {
    OnWindowThread([this, &entry]() {
        // Queued entries go in first, so the log holds everything taken before this entry.
        PutWaitingEntriesInFront();
        writingLog_ = true;
        QTextCursor cursor(Log()->document());
        // The end of the log lies below the tracked pass entries, so frontEntries_ stays as it is.
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(LogTextToControl(entry));
        writingLog_ = false;
        EchoLogEntry(entry);
    });
}

void MainWindow::ClearLog() {
    OnWindowThread([this]() {
        // Goes through SetFieldText, so waiting entries and tracked lengths are dropped together
        // with the text.
        SetFieldText(control::kLog, text::Text(kLogBanner));
        // The freed entries are scattered over the heap; hand the free pages
        // back rather than keep the peak for good.
        ::malloc_trim(0);
    });
}

void MainWindow::SetTimerPeriod(int milliseconds) {
    OnWindowThread([this, milliseconds]() {
        // Zero or a negative period stops the timer. Starting a running timer restarts its
        // countdown with the new period.
        if (milliseconds > 0) {
            timer_->start(milliseconds);
        } else {
            timer_->stop();
        }
    });
}

void MainWindow::StartUpdatePass() { emit updatePassRequested(); }

// Called from another thread, it returns only after f has run on the window's thread.
void MainWindow::RunOnWindowThread(const std::function<void()>& f) { OnWindowThread(f); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // While hideOnClose_ is set, closing only hides the window and tells the owner; CloseForGood
    // clears the flag.
    if (hideOnClose_) {
        hide();
        event->ignore();
        emit hiddenOnClose();
        return;
    }
    emit closeRequested();
    event->accept();
}

}  // namespace corvane::app
