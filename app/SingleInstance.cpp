#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

namespace corvane::app {

std::optional<std::string> RuntimeFolder() {
    struct stat st {};
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(xdg);
    }
    const uid_t uid = ::getuid();
    const std::string folder = "/tmp/corvane-" + std::to_string(uid);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Someone else may have made the folder first: use it only when it is
    // ours and closed to everyone else.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return folder;
}

std::optional<std::string> InstanceLock::DefaultLockFile() {
    const std::optional<std::string> folder = RuntimeFolder();
    if (!folder) return std::nullopt;
    return *folder + "/a9.lock";
}

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire(const std::string& lockFile) {
    Release();
    files::UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return Result::kUnavailable;
    int rc;
    do {
        rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno == EWOULDBLOCK ? Result::kOtherInstance : Result::kUnavailable;
    // A mark left by the previous holder belongs to it, not to this one.
    [[maybe_unused]] const int cleared = ::ftruncate(fd.Get(), 0);
    fd_ = std::move(fd);
    return Result::kAcquired;
}

namespace {

constexpr char kEndingMark[] = "ending\n";

bool MarkedEnding(const std::string& lockFile) {
    const files::UniqueFd fd(
        ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return false;
    char text[sizeof kEndingMark] = {};
    const ssize_t n = ::pread(fd.Get(), text, sizeof kEndingMark - 1, 0);
    return n == static_cast<ssize_t>(sizeof kEndingMark - 1) &&
           std::string_view(text, n) == kEndingMark;
}

}  // namespace

InstanceLock::Result InstanceLock::AcquireAfterEndingInstance(const std::string& lockFile,
                                                              std::chrono::milliseconds maxWait) {
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    for (;;) {
        const Result result = Acquire(lockFile);
        if (result != Result::kOtherInstance || !MarkedEnding(lockFile) ||
            std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void InstanceLock::MarkEnding() {
    if (!fd_) return;
    // Best effort: without the mark a new start ends silently, as before.
    [[maybe_unused]] const ssize_t n = ::pwrite(fd_.Get(), kEndingMark, sizeof kEndingMark - 1, 0);
}

void InstanceLock::Release() { fd_.Reset(); }

}  // namespace corvane::app
