#pragma once

// The main window: the tab control `选择夹1` with its pages "运行日志",
// "解析设置" and "AliKey设置", every control on them, and the timer `时钟1`.
// Every control's objectName is its own name, so code and tests find it.
// The window handles its own controls (the clear button, the log); what
// belongs to the rest of the program (saving, passes, closing) it only
// announces through its signals, and whoever runs the program connects them.
//
// FieldText, SetFieldText and the log operations may be called from any
// thread: off the window's thread they become a blocking call served by the
// window's thread, which must therefore keep running its event loop while a
// caller waits.

#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringView>
#include <QTabBar>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/Records.h"
#include "text/TextCodec.h"

namespace corvane::app {

// The names (objectName) of the controls whose texts the program reads or
// sets; the window's layout table names the others.
namespace control {
inline constexpr char16_t kLog[] = u"编辑框1";
inline constexpr char16_t kDomain[] = u"主域名";
inline constexpr char16_t kRecordType[] = u"记录";
inline constexpr char16_t kHost[] = u"二级";
inline constexpr char16_t kIpPage[] = u"ip网页";
inline constexpr char16_t kRegion[] = u"地域";
inline constexpr char16_t kInterval[] = u"upt";
inline constexpr char16_t kAccessKeyId[] = u"AccessKeyId";
inline constexpr char16_t kAccessKeySecret[] = u"AccessKeySecret";
inline constexpr char16_t kClearLog[] = u"按钮7";
inline constexpr char16_t kUpdateNow[] = u"按钮4";
inline constexpr char16_t kSaveResolution[] = u"按钮5";
inline constexpr char16_t kSaveKeys[] = u"按钮6";
inline constexpr char16_t kAutoUpdate[] = u"按钮3";
inline constexpr char16_t kTimer[] = u"时钟1";
inline constexpr char16_t kTabs[] = u"选择夹1";
// The further records on the page "解析设置", below the first record's fields.
inline constexpr char16_t kFurtherRecords[] = u"列表框1";
inline constexpr char16_t kAddRecord[] = u"按钮8";
inline constexpr char16_t kEditRecord[] = u"按钮9";
inline constexpr char16_t kRemoveRecord[] = u"按钮10";
// The address sources of each family, below the further records, and why
// the last save refused one.
inline constexpr char16_t kIpv4Sources[] = u"ipv4-sources";
inline constexpr char16_t kIpv6Sources[] = u"ipv6-sources";
inline constexpr char16_t kSourcesProblem[] = u"标签15";
// What the last save of a page did, beside its button.
inline constexpr char16_t kResolutionSaved[] = u"标签16";
inline constexpr char16_t kKeysSaved[] = u"标签17";
// The run log shows failure entries alone while this is checked.
inline constexpr char16_t kFailuresOnly[] = u"只看失败";
// Settings shown as check boxes on the page "解析设置".
inline constexpr char16_t kStartMinimized[] = u"start-minimized";
inline constexpr char16_t kLoginStart[] = u"login-start";
}  // namespace control

// The name of the label that says why a save refused the field `field`.
QString RefusalLabelName(QStringView field);

// A further record as the window lists it: the section it stands in and
// what the section names; `problem` (UTF-8) says why the passes skip it.
struct ListedRecord {
    text::Text section;
    settings::RecordValue value;
    std::string problem;
};

// A tab control: its tab row above the current page, which takes the rest.
class TabControl : public QWidget {
    Q_OBJECT
public:
    explicit TabControl(QWidget* parent);
    QWidget* AddPage(const QString& caption);
    int PageCount() const { return static_cast<int>(pages_.size()); }
    QString PageCaption(int index) const;
    QWidget* Page(int index) const;
    int CurrentPage() const;
    void SetCurrentPage(int index);

signals:
    void pageShown(int index);

private:
    QTabBar* bar_;
    QStackedWidget* stack_;
    std::vector<QWidget*> pages_;
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The whole text of the field named `objectName` as GBK (edit boxes,
    // labels, buttons); the log's lines end in CR LF. Empty for an unknown
    // name.
    text::Text FieldText(QStringView objectName);
    void SetFieldText(QStringView objectName, const text::Text& value);

    // The run log; each is one read-modify-write step on the window's thread,
    // and each entry is also written to standard output. The log keeps the
    // newest LogEntryLimit() entries put in front (the passes' entries): one
    // more drops the oldest of them, so that a program running for months
    // holds the memory of a day; what lies below them (the start-up block)
    // stays until a clear. Unchanged entries in a row (the line of a pass
    // that found the address unchanged) show as one line, the newest, with
    // their number: "... (×N)"; standard output has every one of them.
    // From another thread the entry is queued and the call returns at once.
    void PrependToLog(const text::Text& entry);
    void AppendToLog(const text::Text& entry);
    // The log becomes the banner alone (the click of `按钮7`), and the memory
    // the entries took goes back to the system.
    void ClearLog();

    static constexpr std::size_t kLogEntryLimit = 10000;
    std::size_t LogEntryLimit() const { return logEntryLimit_; }
    // Smaller limits are for tests; 0 keeps none.
    void SetLogEntryLimit(std::size_t limit);
    // Entries in front that the log holds now.
    std::size_t LogEntries();

    // Entries put in front show in the box at most this long after they
    // came, together: a pass every few milliseconds then costs one layout
    // and one painting of the box per period, not one per pass. While the
    // log is not shown (a hidden window, another page) they wait until it
    // is. Reading the log's text always sees them.
    static constexpr std::chrono::milliseconds kLogShowDelay{200};

    // The update timer `时钟1`: a period of 0 stops it.
    void SetTimerPeriod(int milliseconds);
    QTimer* UpdateTimer() const { return timer_; }

    // What starts an update pass: the tick of `时钟1`, the click of `按钮4`
    // and LoadSettings call StartUpdatePass, which emits
    // updatePassRequested; with nothing connected it does nothing.
    void StartUpdatePass();

    // Runs `f` on the window's thread and returns when it has run (at once
    // when called on the window's thread).
    void RunOnWindowThread(const std::function<void()>& f);

    TabControl* Tabs() const { return tabs_; }
    // The control named `objectName`; null when there is none. On the
    // window's thread.
    QWidget* Control(QStringView objectName) const;

    // The further records list below the first record's fields; the
    // selection is kept where the same section is listed again.
    void SetFurtherRecords(const std::vector<ListedRecord>& records);
    std::optional<ListedRecord> SelectedFurtherRecord() const;

    // Beside a page's save button (`按钮5` or `按钮6`): "已保存" with the
    // time, or why the save failed (in red).
    void ShowSaveResult(QStringView saveButton, bool saved, const QString& reason = {});
    // Marks the field `field` as refused with `problem` beside it; an empty
    // problem clears the mark.
    void MarkRefused(QStringView field, const QString& problem);
    void ClearRefusals();
    QString Refusal(QStringView field) const;

    // The stored form the key field `field` was filled with; ShowsStoredForm
    // says whether `text` (the field's text) is still exactly that.
    void MarkStoredForm(QStringView field, const text::Text& storedForm);
    bool ShowsStoredForm(QStringView field, const text::Text& text);

    // The start-up line of the log names `interval` from now on.
    void RewriteStartupLine(const text::Text& interval);

    // Whether closing only hides the window (a tray icon stays): then
    // hiddenOnClose is emitted in place of closeRequested.
    void SetHideOnClose(bool hide) { hideOnClose_ = hide; }
    // Closes the window for good, whatever SetHideOnClose said.
    void CloseForGood();

    // The log's context menu, built anew for each opening.
    std::unique_ptr<QMenu> MakeLogMenu();
    // The log shows failure entries alone (the check box `只看失败`).
    void SetFailuresOnly(bool only);

    // The smallest size showing every control, and the size the window opens
    // with, both kept within the screen's available area; the page
    // "解析设置" scrolls when the screen is smaller than it.
    void FitToScreen();

signals:
    // Emitted on the window's thread. Receivers run at once and must return
    // at once: an update pass is started, not run.
    void updatePassRequested();
    void saveResolutionRequested();  // the click of `按钮5`
    void saveKeysRequested();        // the click of `按钮6`
    void addRecordRequested();       // the click of `按钮8`
    void editRecordRequested();      // `按钮9`, or a double click on a listed record
    void removeRecordRequested();    // `按钮10`
    void settingsPageShown();        // the page "解析设置" became the current one
    // The window is asked to close: receivers run first, and closing is
    // never refused.
    void closeRequested();
    // Closing hid the window (SetHideOnClose).
    void hiddenOnClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    template <typename F>
    auto OnWindowThread(F&& f) -> decltype(f());
    template <typename T>
    T* Built(const char16_t* objectName) const;
    QPlainTextEdit* Log() const;
    void TakeLogEntry(const text::Text& entry);
    void PutWaitingEntriesInFront();
    void RewriteNewestEntry(const QString& line);
    void TrimFrontEntries();
    void ForgetFrontEntries();
    void FollowOperatorEdit(int position, int removed, int added);
    void BuildLogPage(QWidget* page);
    void BuildResolutionPage(QWidget* page);
    void BuildKeyPage(QWidget* page);
    template <typename T>
    T* Add(T* w, const char16_t* name);
    void ApplyColours();
    void ShowBlocksOf(int position, int length);

    TabControl* tabs_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    // Every control by its name, as built; the window's own handlers use
    // the typed pointers below.
    QHash<QString, QWidget*> controls_;
    QPushButton* clearLog_ = nullptr;
    QPushButton* updateNow_ = nullptr;
    QPushButton* saveResolution_ = nullptr;
    QPushButton* saveKeys_ = nullptr;
    QPushButton* autoUpdate_ = nullptr;
    QLineEdit* accessKeySecret_ = nullptr;
    QListWidget* furtherRecords_ = nullptr;
    QScrollArea* resolutionScroll_ = nullptr;
    QWidget* resolutionContent_ = nullptr;
    bool failuresOnly_ = false;
    bool hideOnClose_ = false;
    bool saveOnEnterPending_ = false;
    QHash<QString, text::Text> storedForms_;
    std::vector<ListedRecord> listed_;
    // Lengths (in the box's characters) of the entries put in front, newest
    // first; together they span the top `frontLength_` characters. An edit
    // by the operator inside that span merges the entries it touches.
    std::deque<int> frontEntries_;
    // Not yet in the box, oldest first; `repeats` unchanged entries in a row
    // wait as the newest of them.
    struct WaitingEntry {
        QString text;
        int repeats = 1;
    };
    std::deque<WaitingEntry> waitingEntries_;
    // The unchanged entries the box's newest entry stands for; 0 when it is
    // another entry.
    int newestRepeats_ = 0;
    QTimer* logFlush_ = nullptr;
    int frontLength_ = 0;
    std::size_t logEntryLimit_ = kLogEntryLimit;
    bool writingLog_ = false;
    QTimer* timer_ = nullptr;
};

}  // namespace corvane::app
