#pragma once

// Moving settings between the settings file and the window: loading at
// start-up, saving the resolution page (`按钮5`) and the key page (`按钮6`),
// and the further records listed below the first record's fields.

#include <string>

#include "text/TextCodec.h"

namespace corvane::app {

class MainWindow;

// Fills every field the settings table names from the file, appends the
// start-up entry with the interval as typed, lists the further records, sets
// the timer period from the interval, and starts the first update pass. A
// missing or unreadable file leaves every field empty and the timer stopped;
// a file too large to be read also puts its reason at the top of the log.
// The file is only read.
void LoadSettings(MainWindow& window, const std::string& settingsPath);

// Writes the resolution page's settings in one atomic replace, each with its
// field's text without line ends and surrounding blanks, shows in each field
// the value as saved and "已保存" with the time beside the button. A changed
// interval restarts the timer at once and rewrites the log's start-up line;
// a changed "登录时启动" writes or removes the login start entry. When the
// write fails, or values are refused (each marked beside its field with the
// reason; a source list's also below the source fields), the file and the
// fields stay as they were, the reason shows beside the button and the log
// gets SaveFailedLogEntry at its top; false then.
bool SaveResolutionSettings(MainWindow& window, const std::string& settingsPath);

// Stores the two key fields, trimmed the same way, in their encrypted form in
// one atomic replace and shows what was stored. A field that still shows the
// stored form it was filled with (at start-up or by the last save) is stored
// as it is; only a retyped field is encrypted. A failed write leaves the
// fields as they were and logs SaveFailedLogEntry.
void SaveKeyFields(MainWindow& window, const std::string& settingsPath,
                   const text::Text& protectionKey);

// Remembers what the key fields show now as their stored forms.
void MarkKeyFieldsStored(MainWindow& window);

// Lists the further records as the file holds them now, the skipped ones
// with their reason.
void ShowFurtherRecords(MainWindow& window, const std::string& settingsPath);

// The buttons below the list: a box to add a record, a box to edit the
// selected one, and the removal of the selected one. Each change is one
// atomic replace of the file, and the next pass takes it; the list then
// shows the file as it is. A removal that fails logs SaveFailedLogEntry.
void AddFurtherRecord(MainWindow& window, const std::string& settingsPath);
void EditFurtherRecord(MainWindow& window, const std::string& settingsPath);
void RemoveFurtherRecord(MainWindow& window, const std::string& settingsPath);

// "× 保存失败 -> " + reason + CR LF.
text::Text SaveFailedLogEntry(const std::string& reason);

// Removes what saves killed midway left next to the settings file (start-up).
void RemoveStaleSaveTemporaries(const std::string& settingsPath);

}  // namespace corvane::app
