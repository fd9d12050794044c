/*
 * Connects the window's fields to the settings file. Loading fills every field the settings table
 * names a control for, then sets the timer and starts the first update pass. Saving the resolution
 * page checks all values before anything is written, then applies changes to the interval and to
 * login start. Saving the keys goes through SaveKeySettings, which is told which fields still show
 * their stored form. Each further-record operation edits the file and then reads it again to
 * refresh the list. Control names come from the table's UTF-8 names, and log entries are written
 * in GBK.
 */
#include "app/window/SettingsOperations.h"

#include "app/RunLog.h"
#include "app/TimerPeriod.h"
#include "app/window/LoginStart.h"
#include "app/window/MainWindow.h"
#include "app/window/QtText.h"
#include "app/window/RecordDialog.h"
#include "files/AtomicFile.h"
#include "settings/IniFile.h"
#include "settings/KeySettings.h"
#include "settings/RecordEdits.h"
#include "settings/ResolutionSettings.h"
#include "settings/SettingsTable.h"
#include "update/UpdatePass.h"

namespace corvane::app {
namespace {

QString ControlOf(settings::SettingId id) {
    return QStringFromUtf8(settings::SettingOf(id).control);
}

std::vector<ListedRecord> Listed(const settings::IniDocument& document) {
    const settings::RecordList list = settings::ParseRecordList(document);
    // In the file's order, the skipped ones where they stand.
    std::vector<ListedRecord> listed;
    for (const text::Text& section : document.SectionNames()) {
        if (!settings::RecordSectionNumber(section)) continue;
        // Each numbered record section becomes one entry. Its value comes from the usable records
        // and its problem from the skipped ones, matched by section name, so a section found in
        // neither list keeps both empty.
        ListedRecord record{section, settings::SectionIdentity(document, section), {}};
        for (const settings::StoredRecord& usable : list.further) {
            if (usable.section == section) record.value = usable.value;
        }
        for (const settings::SkippedSection& skipped : list.skipped) {
            if (skipped.section == section) record.problem = skipped.reason;
        }
        listed.push_back(std::move(record));
    }
    return listed;
}

}  // namespace

text::Text SaveFailedLogEntry(const std::string& reason) {
    // The prefix is UTF-8 in the source and is converted to GBK. The reason is converted from the
    // system's encoding, and the entry ends in CR LF, as log text does.
    return text::Utf8ToGbk("\u00D7 保存失败 -> ") + text::SystemTextToText(reason) + "\r\n";
}

void RemoveStaleSaveTemporaries(const std::string& settingsPath) {
    files::RemoveStaleTemporaries(settingsPath);
}

void LoadSettings(MainWindow& window, const std::string& settingsPath) {
    const settings::SettingsFile file = settings::ReadSettingsFile(settingsPath);
    const settings::SettingValues values = settings::ReadSettingValues(file.document);
    for (const settings::Setting& setting : settings::SettingsTable()) {
        if (!setting.control.empty()) {
            window.SetFieldText(QStringFromUtf8(setting.control), values[setting.id]);
        }
    }
    // The interval is read back from its field after the field is filled, so the start-up line and
    // the timer use what the window shows.
    const text::Text interval = window.FieldText(ControlOf(settings::SettingId::kInterval));
    window.AppendToLog(StartupLogEntry(interval));
    if (file.status == settings::SettingsFile::Status::kTooLarge) {
        // The refusal goes to the top of the log, above the start-up entry appended just before.
        window.PrependToLog(
            update::SettingsRefusedLogEntry(std::string(settings::kTooLargeReason)));
    }
    window.SetFurtherRecords(Listed(file.document));
    const StartPeriod start = PeriodAtStart(interval);
    if (!start.logEntry.empty()) window.PrependToLog(start.logEntry);
    window.SetTimerPeriod(start.milliseconds);
    // Marking the key fields once they are filled lets a later key save recognise a field that
    // still holds its stored form.
    MarkKeyFieldsStored(window);
    // The first pass starts only after the fields, the records and the timer are set.
    window.StartUpdatePass();
}

bool SaveResolutionSettings(MainWindow& window, const std::string& settingsPath) {
    // A setting the window shows no field for keeps what the file holds.
    settings::SettingValues values = settings::ReadResolutionValues(settingsPath);
    for (const settings::Setting& setting : settings::SettingsTable()) {
        if (setting.group == settings::SettingGroup::kResolution && !setting.control.empty()) {
            values[setting.id] = window.FieldText(QStringFromUtf8(setting.control));
        }
    }
    // This read happens before the write, so it holds the old values. RefusedResolutionValues
    // compares against them, and after the write they show whether the interval or login start
    // changed.
    const settings::SettingValues stored = settings::ReadResolutionValues(settingsPath);
    // Every refused value is marked beside its field (a source list's also
    // below the source fields), and nothing is saved.
    window.ClearRefusals();
    const QString sourcesProblem = QString::fromUtf16(control::kSourcesProblem);
    window.SetFieldText(sourcesProblem, {});
    // The page shows every field: an empty domain is refused even in a file
    // that never had one.
    const std::vector<settings::RefusedValue> refused = settings::RefusedResolutionValues(
        values, &stored, settings::SettingSet{settings::SettingId::kDomain});
    if (!refused.empty()) {
        for (const settings::RefusedValue& value : refused) {
            window.MarkRefused(ControlOf(value.id), QStringFromUtf8(value.problem));
        }
        // Only the first refusal's reason goes to the save result and the log; every refusal is
        // still marked beside its own field.
        const settings::RefusedValue& first = refused.front();
        if (first.id == settings::SettingId::kIpv4Sources ||
            first.id == settings::SettingId::kIpv6Sources) {
            window.SetFieldText(sourcesProblem, text::Utf8ToGbk(first.reason));
        }
        window.ShowSaveResult(control::kSaveResolution, false, QStringFromUtf8(first.reason));
        window.PrependToLog(SaveFailedLogEntry(first.reason));
        return false;
    }
    const settings::WriteResult written = settings::StoreResolutionValues(settingsPath, values);
    if (!written) {
        window.ShowSaveResult(control::kSaveResolution, false, QStringFromUtf8(written.reason));
        window.PrependToLog(SaveFailedLogEntry(written.reason));
        return false;
    }
    // The fields are refilled from the values that were written, so the window shows exactly what
    // was saved.
    for (const settings::Setting& setting : settings::SettingsTable()) {
        if (setting.group == settings::SettingGroup::kResolution && !setting.control.empty()) {
            window.SetFieldText(QStringFromUtf8(setting.control), values[setting.id]);
        }
    }
    window.ShowSaveResult(control::kSaveResolution, true);
    // A new interval counts from now: the timer restarts with it (an empty
    // one stops it) and the start-up line names it.
    const text::Text& interval = values[settings::SettingId::kInterval];
    // Because the comparison is with the value read before the write, saving an unchanged interval
    // leaves the running timer as it was.
    if (interval != stored[settings::SettingId::kInterval]) {
        window.SetTimerPeriod(TimerPeriodFromInterval(interval));
        window.RewriteStartupLine(interval);
    }
    const text::Text& loginStart = values[settings::SettingId::kLoginStart];
    if (loginStart != stored[settings::SettingId::kLoginStart]) {
        // A failure to change login start is logged, but the save still returns true, since the
        // file was already written.
        if (const std::string problem = SetStartAtLogin(!loginStart.empty()); !problem.empty()) {
            window.PrependToLog(SaveFailedLogEntry(problem));
        }
    }
    return true;
}

// Records the text each key field shows now as its stored form, which lets ShowsStoredForm tell
// later whether the operator changed it.
void MarkKeyFieldsStored(MainWindow& window) {
    for (const settings::SettingId id :
         {settings::SettingId::kAccessKeyId, settings::SettingId::kAccessKeySecret}) {
        const QString field = ControlOf(id);
        window.MarkStoredForm(field, window.FieldText(field));
    }
}

void SaveKeyFields(MainWindow& window, const std::string& settingsPath,
                   const text::Text& protectionKey) {
    const QString idField = ControlOf(settings::SettingId::kAccessKeyId);
    const QString secretField = ControlOf(settings::SettingId::kAccessKeySecret);
    const text::Text id = window.FieldText(idField);
    const text::Text secret = window.FieldText(secretField);
    // A field showing the stored form it was filled with is kept as stored.
    const settings::KeyFieldsShown shown{window.ShowsStoredForm(idField, id),
                                         window.ShowsStoredForm(secretField, secret)};
    const settings::StoredKeyPair stored =
        settings::SaveKeySettings(settingsPath, id, secret, protectionKey, shown);
    // When the write fails, the fields keep what was typed and their earlier stored-form marks
    // stay as they were.
    if (!stored.write) {
        window.ShowSaveResult(control::kSaveKeys, false, QStringFromUtf8(stored.write.reason));
        window.PrependToLog(SaveFailedLogEntry(stored.write.reason));
        return;
    }
    // On success, the fields show the forms that SaveKeySettings returned, and those are then
    // marked as stored.
    window.SetFieldText(idField, stored.id);
    window.SetFieldText(secretField, stored.secret);
    MarkKeyFieldsStored(window);
    window.ShowSaveResult(control::kSaveKeys, true);
}

void ShowFurtherRecords(MainWindow& window, const std::string& settingsPath) {
    window.SetFurtherRecords(Listed(settings::ReadSettingsFile(settingsPath).document));
}

void AddFurtherRecord(MainWindow& window, const std::string& settingsPath) {
    // A new record starts with an empty domain and host, type A and no TTL.
    RecordDialog box(&window, QStringLiteral("添加记录"), {{}, {}, "A", std::nullopt},
                     [&](const settings::RecordValue& value) {
                         return settings::AddRecord(settingsPath, value).reason;
                     });
    box.exec();
    // The list is read again whether the dialog was saved or cancelled.
    ShowFurtherRecords(window, settingsPath);
}

void EditFurtherRecord(MainWindow& window, const std::string& settingsPath) {
    const std::optional<ListedRecord> selected = window.SelectedFurtherRecord();
    // Without a selected record, editing does nothing, and so does removing below.
    if (!selected) return;
    RecordDialog box(&window, QStringLiteral("修改记录"), selected->value,
                     [&](const settings::RecordValue& value) {
                         // The section and its value as listed are passed along with the new
                         // value. The lambda holds the selection by reference, which lives until
                         // exec returns.
                         return settings::EditRecordSection(settingsPath, selected->section,
                                                            selected->value, value)
                             .reason;
                     });
    box.exec();
    ShowFurtherRecords(window, settingsPath);
}

void RemoveFurtherRecord(MainWindow& window, const std::string& settingsPath) {
    const std::optional<ListedRecord> selected = window.SelectedFurtherRecord();
    if (!selected) return;
    const settings::WriteResult removed =
        settings::RemoveRecordSection(settingsPath, selected->section, selected->value);
    // A failed removal is only logged; the list is refreshed either way.
    if (!removed) window.PrependToLog(SaveFailedLogEntry(removed.reason));
    ShowFurtherRecords(window, settingsPath);
}

}  // namespace corvane::app
