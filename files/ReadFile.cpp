/*
 * Reads a whole regular file into a string under a byte limit. ReadWholeFile opens and checks the
 * file, may wait a bounded time for a writer's lock, then hands the descriptor to Read, which
 * appends chunks until end of file, an error or the limit. Secret wiping runs after Read whatever
 * it returns.
 */
#include "files/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/FileLock.h"
#include "files/UniqueFd.h"

namespace corvane::files {
namespace {

FileRead Read(int fd, std::string& content, const ReadOptions& options, char* buffer,
              std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileRead::kFailed;
        if (n == 0) return FileRead::kRead;
        content.append(buffer, static_cast<std::size_t>(n));
        // The check follows the append, so exactly maxBytes bytes pass; with maxBytes 4 a 5-byte
        // file gives 5 > 4 and kTooLong, leaving those bytes in content.
        if (content.size() > options.maxBytes) {
            errno = EFBIG;
            return FileRead::kTooLong;
        }
    }
}

}  // namespace

FileRead ReadWholeFile(const std::string& path, std::string& content, const ReadOptions& options,
                       mode_t* mode) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return errno == ENOENT || errno == ENOTDIR ? FileRead::kMissing : FileRead::kFailed;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return FileRead::kFailed;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return FileRead::kNotRegular;
    }
    if (mode) *mode = st.st_mode;
    if (options.waitForWriter) static_cast<void>(LockWithin(fd.Get(), false));
    // Content is cleared only here, so every earlier return leaves the caller's string as it was.
    content.clear();
    char buffer[65536];
    const FileRead read = Read(fd.Get(), content, options, buffer, sizeof buffer);
    if (options.secret) {
        // errno is saved around the wipe so the read's reason survives it.
        const int error = errno;
        explicit_bzero(buffer, sizeof buffer);
        if (read != FileRead::kRead) {
            if (!content.empty()) explicit_bzero(content.data(), content.size());
            content.clear();
        }
        errno = error;
    }
    return read;
}

}  // namespace corvane::files
