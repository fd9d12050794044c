#pragma once

// The settings file as its last read found it, read again only when it has
// changed since: the passes read it several times each, every few seconds
// for months, and it changes when the operator saves.
//
// "Changed" is told by the file's identity, size and change times, and that
// is trusted only for a file last changed a while before it was read: within
// one tick of the file system's clock, a second change of the same length
// would leave all of them as they were.

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

#include "settings/IniFile.h"

namespace corvane::settings {

class SettingsFileCache {
public:
    // The file at `path` as it is now. Not safe for two threads at once: the
    // owner serialises its calls.
    const SettingsFile& Read(const std::string& path);
    // Whether the last Read read the file, rather than give the kept copy.
    [[nodiscard]] bool ReadAnew() const { return readAnew_; }

    // What tells one version of the file from another (stat's view of it).
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::timespec modified{}, changed{};
        bool operator==(const FileStamp& other) const;
    };

private:
    std::string path_;
    SettingsFile last_;
    bool readAnew_ = false;
    // The stamp of the file last_ was read from, when it may be trusted to
    // show a change.
    std::optional<FileStamp> lastStamp_;
};

}  // namespace corvane::settings
