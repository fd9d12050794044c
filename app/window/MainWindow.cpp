#include "app/window/MainWindow.h"

#include <malloc.h>

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QThread>
#include <type_traits>

#include "app/RunLog.h"
#include "app/window/QtText.h"
#include "settings/Records.h"

namespace corvane::app {
namespace {

// Fonts that render Chinese stand in for the designed ones where those are
// not installed.
const QStringList kChineseFallback = {QStringLiteral("Noto Sans CJK SC"),
                                      QStringLiteral("Noto Sans CJK"),
                                      QStringLiteral("WenQuanYi Micro Hei")};

QFont FontOf(const QString& family, int pixelSize) {
    QFont font;
    font.setFamilies(QStringList{family} + kChineseFallback);
    font.setPixelSize(pixelSize);
    return font;
}

void SetTextColour(QWidget* w, const QColor& colour) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::Text, colour);
    w->setPalette(palette);
}

enum class Kind { kLabel, kEdit, kButton, kList };

struct ControlLayout {
    int page;
    Kind kind;
    const char16_t* name;
    int x, y, w, h;
    const char16_t* caption;
};

// The window is this much taller than designed, for the further records
// below the first record's fields and the address sources below them; the
// log grows with it.
constexpr int kRecordsHeight = 140;
constexpr int kSourcesHeight = 110;
constexpr int kAddedHeight = kRecordsHeight + kSourcesHeight;

// Positions are relative to the tab control.
const ControlLayout kControls[] = {
    {0, Kind::kButton, control::kClearLog, 451, 27, 36, 20, u"清空"},
    {0, Kind::kButton, control::kUpdateNow, 424, 340 + kAddedHeight, 63, 20, u"手动更新"},
    {1, Kind::kLabel, u"标签1", 13, 40, 104, 32, u"主域名:"},
    {1, Kind::kEdit, control::kDomain, 124, 40, 350, 32, u""},
    {1, Kind::kLabel, u"标签2", 13, 80, 104, 32, u"记录值:"},
    {1, Kind::kEdit, control::kRecordType, 124, 80, 350, 32, u""},
    {1, Kind::kLabel, u"标签3", 13, 120, 104, 32, u"二级域名:"},
    {1, Kind::kEdit, control::kHost, 124, 120, 350, 32, u""},
    {1, Kind::kLabel, u"标签4", 13, 160, 104, 32, u"获取IP的网页:"},
    {1, Kind::kEdit, control::kIpPage, 124, 160, 350, 32, u""},
    {1, Kind::kLabel, u"标签6", 13, 215, 104, 32, u"Ali-地域:"},
    {1, Kind::kEdit, control::kRegion, 124, 215, 350, 32, u""},
    {1, Kind::kLabel, u"标签7", 13, 268, 104, 32, u"自动更新时间:"},
    {1, Kind::kEdit, control::kInterval, 124, 268, 175, 32, u""},
    {1, Kind::kLabel, u"标签8", 302, 268, 173, 32, u"分钟"},
    {1, Kind::kButton, control::kSaveResolution, 180, 313, 112, 33, u"保 存"},
    {1, Kind::kButton, control::kAutoUpdate, 109, 293, 88, 33, u"自动更新"},
    {1, Kind::kLabel, u"标签12", 13, 358, 104, 32, u"其他记录:"},
    {1, Kind::kList, control::kFurtherRecords, 124, 358, 350, 100, u""},
    {1, Kind::kButton, control::kAddRecord, 124, 466, 80, 28, u"添加"},
    {1, Kind::kButton, control::kEditRecord, 214, 466, 80, 28, u"修改"},
    {1, Kind::kButton, control::kRemoveRecord, 304, 466, 80, 28, u"删除"},
    {1, Kind::kLabel, u"标签13", 13, 504, 104, 32, u"IPv4来源:"},
    {1, Kind::kEdit, control::kIpv4Sources, 124, 504, 350, 32, u""},
    {1, Kind::kLabel, u"标签14", 13, 544, 104, 32, u"IPv6来源:"},
    {1, Kind::kEdit, control::kIpv6Sources, 124, 544, 350, 32, u""},
    {1, Kind::kLabel, control::kSourcesProblem, 13, 578, 461, 30, u""},
    {2, Kind::kLabel, u"标签10", 20, 44, 104, 32, u"AccessKeyId"},
    {2, Kind::kEdit, control::kAccessKeyId, 20, 77, 450, 32, u""},
    {2, Kind::kLabel, u"标签9", 20, 124, 131, 32, u"AccessKeySecret"},
    {2, Kind::kEdit, control::kAccessKeySecret, 20, 157, 450, 32, u""},
    {2, Kind::kLabel, u"标签5", 3, 205, 475, 32, u"ali云的KEY保存之后会加密,以防KEY泄漏."},
    {2, Kind::kLabel, u"标签11", 3, 240, 475, 32, u"重新修改->需要重新填写原始KEY.然后保存"},
    {2, Kind::kButton, control::kSaveKeys, 148, 290, 184, 33, u"保 存"},
};

}  // namespace

TabControl::TabControl(QWidget* parent) : QWidget(parent), bar_(new QTabBar(this)) {
    bar_->setDrawBase(true);
    connect(bar_, &QTabBar::currentChanged, this, [this](int index) { SetCurrentPage(index); });
}

QWidget* TabControl::AddPage(const QString& caption) {
    auto* page = new QWidget(this);
    page->setGeometry(0, 0, width(), height());
    pages_.push_back(page);
    bar_->addTab(caption);
    bar_->adjustSize();
    bar_->raise();
    SetCurrentPage(bar_->currentIndex());
    return page;
}

QString TabControl::PageCaption(int index) const { return bar_->tabText(index); }

QWidget* TabControl::Page(int index) const {
    return index >= 0 && index < PageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

int TabControl::CurrentPage() const { return bar_->currentIndex(); }

void TabControl::SetCurrentPage(int index) {
    if (index < 0 || index >= PageCount()) return;
    if (bar_->currentIndex() != index) bar_->setCurrentIndex(index);
    const bool shown = !Page(index)->isVisibleTo(this);
    for (int i = 0; i < PageCount(); ++i) Page(i)->setVisible(i == index);
    bar_->raise();
    if (shown) emit pageShown(index);
}

void TabControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (QWidget* page : pages_) page->setGeometry(0, 0, width(), height());
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Python - Corvane"));
    setFont(FontOf(QStringLiteral("Noto Sans CJK SC"), 12));
    move(50, 50);
    resize(487, 385 + kAddedHeight);

    tabs_ = new TabControl(this);
    tabs_->setObjectName(QString::fromUtf16(control::kTabs));
    controls_.insert(tabs_->objectName(), tabs_);
    tabs_->setGeometry(-3, -3, 504, 384 + kAddedHeight);
    QWidget* pages[] = {tabs_->AddPage(QStringLiteral("运行日志")),
                        tabs_->AddPage(QStringLiteral("解析设置")),
                        tabs_->AddPage(QStringLiteral("AliKey设置"))};
    tabs_->SetCurrentPage(0);

    auto* log = new QPlainTextEdit(pages[0]);
    log->setObjectName(QString::fromUtf16(control::kLog));
    controls_.insert(log->objectName(), log);
    log->setGeometry(5, 35, 493, 325 + kAddedHeight);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log->setFont(FontOf(QStringLiteral("微软雅黑 Light"), 12));
    log->setUndoRedoEnabled(false);
    log->setPlainText(LogTextToControl(text::Text(kLogBanner)));
    log_ = log;
    logFlush_ = new QTimer(this);
    logFlush_->setSingleShot(true);
    logFlush_->setInterval(kLogShowDelay);
    connect(logFlush_, &QTimer::timeout, this, [this] { PutWaitingEntriesInFront(); });
    connect(log->document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) {
                if (!writingLog_) FollowOperatorEdit(position, removed, added);
            });

    const QFont fieldFont = FontOf(QStringLiteral("Verdana"), 14);
    const QFont keyFont = FontOf(QStringLiteral("Trebuchet MS"), 14);
    for (const ControlLayout& control : kControls) {
        QWidget* w = nullptr;
        const QString caption = QString::fromUtf16(control.caption);
        switch (control.kind) {
            case Kind::kLabel:
                w = new QLabel(caption, pages[control.page]);
                break;
            case Kind::kButton:
                w = new QPushButton(caption, pages[control.page]);
                break;
            case Kind::kEdit: {
                auto* edit = new QLineEdit(pages[control.page]);
                edit->setMaxLength(32767);
                const bool keyField = control.page == 2;
                edit->setFont(keyField ? keyFont : fieldFont);
                SetTextColour(edit, keyField ? QColor(128, 128, 128) : QColor(0, 136, 255));
                w = edit;
                break;
            }
            case Kind::kList: {
                auto* list = new QListWidget(pages[control.page]);
                list->setFont(fieldFont);
                SetTextColour(list, QColor(0, 136, 255));
                w = list;
                break;
            }
        }
        w->setObjectName(QString::fromUtf16(control.name));
        w->setGeometry(control.x, control.y, control.w, control.h);
        controls_.insert(w->objectName(), w);
    }
    clearLog_ = Built<QPushButton>(control::kClearLog);
    updateNow_ = Built<QPushButton>(control::kUpdateNow);
    saveResolution_ = Built<QPushButton>(control::kSaveResolution);
    saveKeys_ = Built<QPushButton>(control::kSaveKeys);
    autoUpdate_ = Built<QPushButton>(control::kAutoUpdate);
    accessKeySecret_ = Built<QLineEdit>(control::kAccessKeySecret);
    accessKeySecret_->setEchoMode(QLineEdit::Password);
    autoUpdate_->setVisible(false);
    furtherRecords_ = Built<QListWidget>(control::kFurtherRecords);
    auto* sourcesProblem = Built<QLabel>(control::kSourcesProblem);
    sourcesProblem->setWordWrap(true);
    sourcesProblem->setTextFormat(Qt::PlainText);  // it quotes what was typed
    QPalette problemPalette = sourcesProblem->palette();
    problemPalette.setColor(QPalette::WindowText, QColor(204, 0, 0));
    sourcesProblem->setPalette(problemPalette);

    timer_ = new QTimer(this);
    timer_->setObjectName(QString::fromUtf16(control::kTimer));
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
    connect(tabs_, &TabControl::pageShown, this, [this](int index) {
        if (index == 1) emit settingsPageShown();
    });
}

namespace {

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
    OnWindowThread([this, &records]() {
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

std::optional<ListedRecord> MainWindow::SelectedFurtherRecord() const {
    const int row = furtherRecords_->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= listed_.size()) return std::nullopt;
    return listed_[static_cast<std::size_t>(row)];
}

template <typename T>
T* MainWindow::Built(const char16_t* objectName) const {
    T* built = qobject_cast<T*>(controls_.value(QString::fromUtf16(objectName)));
    Q_ASSERT(built != nullptr);
    return built;
}

template <typename F>
auto MainWindow::OnWindowThread(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (QThread::currentThread() == thread()) return f();
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::BlockingQueuedConnection);
    } else {
        R result{};
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::BlockingQueuedConnection, &result);
        return result;
    }
}

QPlainTextEdit* MainWindow::Log() const { return log_; }

QWidget* MainWindow::Control(QStringView objectName) const {
    return controls_.value(objectName.toString(), nullptr);
}

text::Text MainWindow::FieldText(QStringView objectName) {
    return OnWindowThread([this, objectName]() -> text::Text {
        QWidget* w = Control(objectName);
        if (auto* log = qobject_cast<QPlainTextEdit*>(w)) {
            PutWaitingEntriesInFront();
            return LogTextFromControl(log->toPlainText());
        }
        if (auto* edit = qobject_cast<QLineEdit*>(w)) return GbkFromQString(edit->text());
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
            waitingEntries_.shrink_to_fit();
            writingLog_ = true;
            log->setPlainText(LogTextToControl(value));
            writingLog_ = false;
            ForgetFrontEntries();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            edit->setText(QStringFromGbk(value));
            edit->setCursorPosition(0);
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            label->setText(QStringFromGbk(value));
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            button->setText(QStringFromGbk(value));
        }
    });
}

void MainWindow::PrependToLog(const text::Text& entry) {
    OnWindowThread([this, &entry]() {
        QString text = LogTextToControl(entry);
        if (!text.isEmpty()) {
            waitingEntries_.push_back(std::move(text));
            // Only the newest can ever be shown.
            if (waitingEntries_.size() > logEntryLimit_) waitingEntries_.pop_front();
            if (!logFlush_->isActive()) logFlush_->start();
        }
        EchoLogEntry(entry);
    });
}

void MainWindow::PutWaitingEntriesInFront() {
    logFlush_->stop();
    if (waitingEntries_.empty()) return;
    // Inserting in front is the same as setting the entries + current text,
    // but costs the entries' length, not the whole log's.
    QString front;
    for (auto it = waitingEntries_.rbegin(); it != waitingEntries_.rend(); ++it) front += *it;
    writingLog_ = true;
    QTextCursor cursor(Log()->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(front);
    for (const QString& text : waitingEntries_) {
        frontEntries_.push_front(static_cast<int>(text.size()));
        frontLength_ += static_cast<int>(text.size());
    }
    waitingEntries_.clear();
    TrimFrontEntries();
    writingLog_ = false;
    Log()->moveCursor(QTextCursor::Start);
}

std::size_t MainWindow::LogEntries() {
    return OnWindowThread([this]() {
        PutWaitingEntriesInFront();
        return frontEntries_.size();
    });
}

void MainWindow::SetLogEntryLimit(std::size_t limit) {
    OnWindowThread([this, limit]() {
        PutWaitingEntriesInFront();
        logEntryLimit_ = limit;
        writingLog_ = true;
        TrimFrontEntries();
        writingLog_ = false;
    });
}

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
}

void MainWindow::ForgetFrontEntries() {
    frontEntries_.clear();
    frontEntries_.shrink_to_fit();
    frontLength_ = 0;
}

void MainWindow::FollowOperatorEdit(int position, int removed, int added) {
    if (position >= frontLength_ || frontEntries_.empty()) return;
    // The entries the edit touches: the one holding `position` up to the one
    // holding the last removed character.
    std::size_t first = 0;
    int firstStart = 0;
    while (firstStart + frontEntries_[first] <= position) firstStart += frontEntries_[first++];
    std::size_t last = first;
    int lastEnd = firstStart + frontEntries_[first];
    const int editEnd = position + removed;
    while (lastEnd < editEnd && last + 1 < frontEntries_.size()) lastEnd += frontEntries_[++last];
    // An edit reaching below the entries ends them where the edit ends.
    const int merged =
        editEnd > lastEnd ? position - firstStart + added : lastEnd - firstStart - removed + added;
    frontEntries_.erase(frontEntries_.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                        frontEntries_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    frontLength_ += merged - (lastEnd - firstStart);
    if (merged > 0) {
        frontEntries_[first] = merged;
    } else {
        frontEntries_.erase(frontEntries_.begin() + static_cast<std::ptrdiff_t>(first));
    }
}

void MainWindow::AppendToLog(const text::Text& entry) {
    OnWindowThread([this, &entry]() {
        PutWaitingEntriesInFront();
        writingLog_ = true;
        QTextCursor cursor(Log()->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(LogTextToControl(entry));
        writingLog_ = false;
        EchoLogEntry(entry);
    });
}

void MainWindow::ClearLog() {
    OnWindowThread([this]() {
        SetFieldText(control::kLog, text::Text(kLogBanner));
        // The freed entries are scattered over the heap; hand the free pages
        // back rather than keep the peak for good.
        ::malloc_trim(0);
    });
}

void MainWindow::SetTimerPeriod(int milliseconds) {
    OnWindowThread([this, milliseconds]() {
        if (milliseconds > 0) {
            timer_->start(milliseconds);
        } else {
            timer_->stop();
        }
    });
}

void MainWindow::StartUpdatePass() { emit updatePassRequested(); }

void MainWindow::RunOnWindowThread(const std::function<void()>& f) { OnWindowThread(f); }

void MainWindow::closeEvent(QCloseEvent* event) {
    emit closeRequested();
    event->accept();
}

}  // namespace corvane::app
