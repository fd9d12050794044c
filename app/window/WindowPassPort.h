#pragma once

#include <mutex>

#include "app/window/MainWindow.h"
#include "app/window/QtText.h"
#include "settings/SettingsFileCache.h"
#include "settings/SettingsTable.h"
#include "update/PassPorts.h"

namespace corvane::app {

// The window as an update pass sees it: the fields of the settings a pass
// asks for (each setting's field as the settings table names it), read
// together in one visit to the window's thread, and the run log.
class WindowPassPort : public update::PassWindow {
public:
    explicit WindowPassPort(MainWindow& window) : window_(window) {}

    [[nodiscard]] update::PassInputs ReadInputs(settings::SettingSet wanted) override {
        update::PassInputs inputs;
        window_.RunOnWindowThread([&] {
            for (const settings::Setting& setting : settings::SettingsTable()) {
                if (wanted.Holds(setting.id) && !setting.control.empty()) {
                    inputs[setting.id] = window_.FieldText(QStringFromUtf8(setting.control));
                }
            }
        });
        return inputs;
    }
    void PrependToLog(const text::Text& entry) override { window_.PrependToLog(entry); }

    // The settings file (the records a pass sets), read again only when it
    // has changed since the last read.
    [[nodiscard]] settings::SettingsFile ReadSettingsFile(const std::string& path) override {
        const std::lock_guard<std::mutex> lock(fileMutex_);
        return file_.Read(path);
    }

private:
    MainWindow& window_;
    std::mutex fileMutex_;  // passes may overlap
    settings::SettingsFileCache file_;
};

}  // namespace corvane::app
