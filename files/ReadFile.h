#pragma once

// Reading a whole file without ever blocking: the one way the program reads
// the settings file, the cookie file and a protection key file.

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>

namespace corvane::files {

enum class FileRead {
    kRead,
    kMissing,     // no such file (or a path part is no folder); errno tells which
    kNotRegular,  // a FIFO, a device, a folder: never opened for waiting, never read
    kTooLong,     // more than ReadOptions::maxBytes
    kFailed,      // errno tells why
};

struct ReadOptions {
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
    // For a secret: every buffer on the way is wiped, and so is `content`
    // when the read does not succeed.
    bool secret = false;
    // For a file rewritten in place (RewriteInPlace): the read waits, a
    // bounded time, for a write under way to end. After that it reads all
    // the same: a writer that kept the lock that long is stopped, and never
    // stops inside its write.
    bool waitForWriter = false;
};

// Reads the whole file at path into content. The open never waits for a
// writer or a device (O_NONBLOCK, which has no effect on a regular file's
// reads). `mode` gets the file's mode when it is read.
[[nodiscard]] FileRead ReadWholeFile(const std::string& path, std::string& content,
                                     const ReadOptions& options = {}, mode_t* mode = nullptr);

}  // namespace corvane::files
