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
// field's text without line ends and surrounding blanks, and shows in each
// field the value as saved. Nothing else changes: the timer keeps its
// period. When the write fails, or a value is refused (a source list that is
// no list: its reason also shows below the source fields), the file and the
// fields stay as they were and the log gets SaveFailedLogEntry at its top;
// false then.
bool SaveResolutionSettings(MainWindow& window, const std::string& settingsPath);

// Stores the two key fields, trimmed the same way, in their encrypted form in
// one atomic replace and shows what was stored. A failed write leaves the
// fields as they were and logs SaveFailedLogEntry.
void SaveKeyFields(MainWindow& window, const std::string& settingsPath,
                   const text::Text& protectionKey);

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
