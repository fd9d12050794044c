#pragma once

// Moving settings between the settings file and the window: loading at
// start-up, saving the resolution page (`按钮5`) and the key page (`按钮6`).

#include <QString>
#include <string>

#include "text/TextCodec.h"

namespace corvane::app {

class MainWindow;

// The section and keys of the settings file (GBK).
const text::Text& SettingsSection();
struct FieldKey {
    QString field;   // the window field's objectName
    text::Text key;  // its key in the settings file
};
// The six keys of the resolution page, in the order they are loaded and saved.
const std::vector<FieldKey>& ResolutionKeys();
const text::Text& AccessKeyIdKey();
const text::Text& AccessKeySecretKey();

// Fills the six resolution fields from the file, appends the start-up entry
// with the interval as typed, fills the two key fields with the stored form,
// sets the timer period from the interval, and starts the first update pass.
// A missing or unreadable file leaves every field empty and the timer stopped.
// The file is only read.
void LoadSettings(MainWindow& window, const std::string& settingsPath);

// Writes the six resolution keys, in order, each with its field's current
// text. Nothing else changes: the timer keeps its period. False when a write
// failed (the fields keep their texts either way).
bool SaveResolutionSettings(MainWindow& window, const std::string& settingsPath);

// Stores the two key fields in their encrypted form and shows what was stored.
void SaveKeyFields(MainWindow& window, const std::string& settingsPath,
                   const text::Text& protectionKey);

}  // namespace corvane::app
