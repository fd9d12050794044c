#pragma once

// Moving settings between the settings file and the window: loading at
// start-up, saving the resolution page (`按钮5`) and the key page (`按钮6`).

#include <QString>
#include <string>
#include <vector>

#include "text/TextCodec.h"

namespace corvane::app {

class MainWindow;

// A field of the resolution page and its key in the settings file.
struct FieldKey {
    QString field;   // the window field's objectName
    text::Text key;  // its key in the settings file
};
// The six keys of the resolution page, in the order they are loaded and saved.
const std::vector<FieldKey>& ResolutionKeys();

// Fills the six resolution fields from the file, appends the start-up entry
// with the interval as typed, fills the two key fields with the stored form,
// sets the timer period from the interval, and starts the first update pass.
// A missing or unreadable file leaves every field empty and the timer stopped.
// The file is only read.
void LoadSettings(MainWindow& window, const std::string& settingsPath);

// Writes the six resolution keys in one atomic replace, each with its
// field's text without line ends and surrounding blanks, and shows in each
// field the value as saved. Nothing else changes: the timer keeps its
// period. When the write fails, the file and the fields stay as they were and
// the log gets SaveFailedLogEntry at its top; false then.
bool SaveResolutionSettings(MainWindow& window, const std::string& settingsPath);

// Stores the two key fields, trimmed the same way, in their encrypted form in
// one atomic replace and shows what was stored. A failed write leaves the
// fields as they were and logs SaveFailedLogEntry.
void SaveKeyFields(MainWindow& window, const std::string& settingsPath,
                   const text::Text& protectionKey);

// "× 保存失败 -> " + reason + CR LF.
text::Text SaveFailedLogEntry(const std::string& reason);

// Removes what saves killed midway left next to the settings file (start-up).
void RemoveStaleSaveTemporaries(const std::string& settingsPath);

}  // namespace corvane::app
