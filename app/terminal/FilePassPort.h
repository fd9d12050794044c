#pragma once

// The passes' port without a window: a pass's inputs come from the settings
// file, read anew at each pass, so that a `--set` or `--set-keys` made while
// the program runs counts from its next pass; the log's entries go to
// standard output only, nothing of them is kept.
//
// A pass reads its inputs and the file itself more than once: it sees the
// file as its first read found it, from PassBegins to PassEnds. A file that
// has not changed since the last pass is not read and parsed again
// (settings/SettingsFileCache.h).

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "settings/IniFile.h"
#include "settings/SettingsFileCache.h"
#include "settings/SettingsTable.h"
#include "text/TextCodec.h"
#include "update/PassPorts.h"

namespace corvane::app {

class FilePassPort : public update::PassWindow {
public:
    // `intervalRead` learns the interval as each version of the file holds
    // it, at the first read of its inputs that finds that version (on the
    // reading pass's thread); it may be empty.
    explicit FilePassPort(std::function<void(const text::Text& interval)> intervalRead = {})
        : intervalRead_(std::move(intervalRead)) {}

    // Where the inputs are read from; before the first pass.
    void UseSettingsFile(std::string settingsPath) { settingsPath_ = std::move(settingsPath); }

    // The settings asked for as the file holds them now (none of them when
    // it cannot be read: the pass says why).
    [[nodiscard]] update::PassInputs ReadInputs(settings::SettingSet wanted) override;

    // The log without a window, for the passes and for start-up alike: each
    // entry on standard output (UTF-8, written by a thread of its own, never
    // waiting for the reader: see EchoLogEntry).
    void PrependToLog(const text::Text& entry) override;

    // The settings file as the last read found it, read again when it has
    // changed since (any other path is read as it is).
    [[nodiscard]] settings::SettingsFile ReadSettingsFile(const std::string& path) override;

    // Between the two, every read gives the file as the first one found it.
    void PassBegins() override;
    void PassEnds() override;

private:
    struct Snapshot {
        const settings::SettingsFile* file = nullptr;  // cache_'s
        settings::SettingValues values;
        bool intervalTold = false;  // to intervalRead_
    };
    // The file as it is now; with mutex_ held.
    const Snapshot& Current();

    std::string settingsPath_;
    std::function<void(const text::Text&)> intervalRead_;
    std::mutex mutex_;
    settings::SettingsFileCache cache_;
    Snapshot last_;
    bool inPass_ = false;       // between PassBegins and PassEnds
    bool heldForPass_ = false;  // last_ is the pass's version of the file
};

}  // namespace corvane::app
