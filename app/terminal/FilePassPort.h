#pragma once

// The passes' port without a window: a pass's inputs come from the settings
// file, read anew at each pass, so that a `--set` or `--set-keys` made while
// the program runs counts from its next pass; the log's entries go to
// standard output only, nothing of them is kept.
//
// A pass reads its inputs and the file itself more than once; a file that
// has not changed since the last read is not read and parsed again. "Not changed" is told by its
// identity, size and change times, and trusted only for a file last changed
// a while before it was read: within one tick of the file system's clock, a
// second change of the same length would leave all of them as they were.

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "settings/IniFile.h"
#include "settings/SettingsTable.h"
#include "text/TextCodec.h"
#include "update/PassPorts.h"

namespace corvane::app {

class FilePassPort : public update::PassWindow {
public:
    // `intervalRead` learns the interval as the file holds it at each read
    // that could read it (on the reading pass's thread); it may be empty.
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

    // What tells one version of the file from another (stat's view of it).
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::timespec modified{}, changed{};
        bool operator==(const FileStamp& other) const;
    };

private:
    struct Snapshot {
        settings::SettingsFile file;
        settings::SettingValues values;
    };
    // The file as it is now; with mutex_ held.
    const Snapshot& Current();

    std::string settingsPath_;
    std::function<void(const text::Text&)> intervalRead_;
    std::mutex mutex_;
    Snapshot last_;
    // The stamp of the file last_ was read from, when it may be trusted to
    // show a change.
    std::optional<FileStamp> lastStamp_;
};

}  // namespace corvane::app
