#pragma once

#include <QObject>
#include <mutex>

#include "app/window/MainWindow.h"
#include "settings/SettingsFileCache.h"
#include "settings/SettingsTable.h"
#include "sync/OwningLock.h"
#include "update/PassPorts.h"

namespace corvane::app {

// The window as an update pass sees it: the fields of the settings a pass
// asks for (each setting's field as the settings table names it), and the
// run log.
//
// Every pass reads the record's and the sources' fields. The port keeps
// their texts, so that a pass reads them without waiting for a visit to the
// window's thread. A change of any of them makes the kept texts stale until
// the window's thread is back in its event loop, where they are read again
// together; meanwhile a pass reads the fields in a visit, which comes after
// whatever changed them (a load of the settings changes several in one go).
// The key pair's fields are never kept: a pass that hands the keys on reads
// them, with any other field not kept, in a visit.
class WindowPassPort : public update::PassWindow {
public:
    // On the window's thread.
    explicit WindowPassPort(MainWindow& window);
    WindowPassPort(const WindowPassPort&) = delete;
    WindowPassPort& operator=(const WindowPassPort&) = delete;

    [[nodiscard]] update::PassInputs ReadInputs(settings::SettingSet wanted) override;
    void PrependToLog(const text::Text& entry) override { window_.PrependToLog(entry); }

    // The settings file (the records a pass sets), read again only when it
    // has changed since the last read.
    [[nodiscard]] settings::SettingsFile ReadSettingsFile(const std::string& path) override {
        const std::lock_guard<std::mutex> lock(fileMutex_);
        return file_.Read(path);
    }

private:
    struct Kept {
        update::PassInputs texts;
        bool current = false;  // as the fields show them
    };
    // Kept where the field tells of every change of its text.
    bool Watch(const settings::Setting& setting);
    void FieldChanged();
    void ReadKeptFields();

    MainWindow& window_;
    QObject watcher_;  // on the window's thread; its end ends the watching
    settings::SettingSet kept_;
    sync::OwningLock<Kept> shown_;
    std::mutex fileMutex_;  // passes may overlap
    settings::SettingsFileCache file_;
};

}  // namespace corvane::app
