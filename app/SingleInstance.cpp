/*
 * Keeps one Corvane per user by holding an exclusive flock on a lock file in a per-user folder.
 * ChooseLockFolder takes XDG_RUNTIME_DIR when it is a folder of this user that others cannot
 * write; otherwise it makes /tmp/corvane-UID and checks that folder without following links. The
 * holder writes a one-line mark at offset 0 of the lock file: its front through Announce, then
 * "ending" through MarkEnding. RunningFront and AcquireAfterEndingInstance read that mark from
 * outside. A second start can also connect to the socket next to the lock file and ask the running
 * window to show itself.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

namespace corvane::app {

namespace {

// Why `folder` may not hold the lock, or empty when it may: a real folder
// (not a link to one) of this user that nobody else can write.
std::string UnusableBecause(const std::string& folder, bool followLink) {
    struct stat st {};
    const int rc = followLink ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st);
    // followLink picks stat or lstat. With lstat, a symbolic link is reported as a link rather
    // than a folder, so it fails the folder check below.
    if (rc != 0) return std::string("cannot be used -> ") + ::strerrordesc_np(errno);
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    if (st.st_uid != ::getuid()) return "belongs to another user";
    // 022 masks the group and other write bits. For example, mode 0775 leaves 020 set and is
    // refused, while 0700 passes.
    if ((st.st_mode & 022) != 0) return "can be written by other users";
    return {};
}

}  // namespace

LockFolder ChooseLockFolder(const char* runtimeDir, const std::string& fallback) {
    // The session's runtime folder may be reached through a link; what
    // counts is the folder itself.
    if (runtimeDir != nullptr && *runtimeDir != 0 && UnusableBecause(runtimeDir, true).empty()) {
        return {runtimeDir, {}};
    }
    // EEXIST is accepted because an earlier run may have made the folder. The existing folder is
    // then checked like a new one, since another user may have made it.
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        return {{}, "cannot make the lock folder " + fallback + " -> " + ::strerrordesc_np(errno)};
    }
    const std::string why = UnusableBecause(fallback, false);
    if (why.empty()) return {fallback, {}};
    return {{},
            "the lock folder " + fallback + " " + why +
                ", so another Corvane of this user could not be told apart; remove it, or set "
                "XDG_RUNTIME_DIR to a folder of your own that only you can write"};
}

LockFolder FindLockFolder() {
    return ChooseLockFolder(std::getenv("XDG_RUNTIME_DIR"),
                            "/tmp/corvane-" + std::to_string(::getuid()));
}

std::optional<std::string> RuntimeFolder() {
    LockFolder folder = FindLockFolder();
    if (folder.path.empty()) return std::nullopt;
    return std::move(folder.path);
}

std::optional<std::string> InstanceLock::DefaultLockFile() {
    const std::optional<std::string> folder = RuntimeFolder();
    if (!folder) return std::nullopt;
    return *folder + "/a9.lock";
}

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire(const std::string& lockFile) {
    Release();
    // O_NOFOLLOW refuses a link placed at the lock path. O_CLOEXEC keeps child processes from
    // inheriting the descriptor, and with it the lock.
    files::UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return Result::kUnavailable;
    int rc;
    do {
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting. Only a
        // signal interruption is retried.
        rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno == EWOULDBLOCK ? Result::kOtherInstance : Result::kUnavailable;
    // A mark left by the previous holder belongs to it, not to this one.
    [[maybe_unused]] const int cleared = ::ftruncate(fd.Get(), 0);
    // The lock lasts as long as fd_ stays open. Release and the destructor close it, which gives
    // the lock up.
    fd_ = std::move(fd);
    return Result::kAcquired;
}

namespace {

constexpr char kEndingMark[] = "ending\n";
constexpr char kTerminalMark[] = "terminal\n";
constexpr char kWindowMark[] = "window\n";

bool MarkedEnding(const std::string& lockFile) {
    const files::UniqueFd fd(
        ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return false;
    char text[sizeof kEndingMark] = {};
    // Exactly 7 bytes must be read and must match. A short file or a front mark counts as not
    // ending.
    const ssize_t n = ::pread(fd.Get(), text, sizeof kEndingMark - 1, 0);
    return n == static_cast<ssize_t>(sizeof kEndingMark - 1) &&
           std::string_view(text, n) == kEndingMark;
}

}  // namespace

InstanceLock::Result InstanceLock::AcquireAfterEndingInstance(const std::string& lockFile,
                                                              std::chrono::milliseconds maxWait) {
    // The loop retries every 20 ms only while another holder's file says "ending". Any other
    // result returns at once, and once the deadline passes it returns kOtherInstance.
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

void InstanceLock::Announce(FrontKind front) {
    if (!fd_) return;
    const std::string_view mark = front == FrontKind::kTerminal ? kTerminalMark : kWindowMark;
    // Best effort: without it the settings commands take this for a window.
    [[maybe_unused]] const ssize_t n = ::pwrite(fd_.Get(), mark.data(), mark.size(), 0);
}

void InstanceLock::MarkEnding() {
    if (!fd_) return;
    // Best effort: without the mark a new start ends silently, as before.
    // Written over the front's word before the rest of it goes, so that a
    // start looking meanwhile sees the mark whole.
    [[maybe_unused]] const ssize_t n = ::pwrite(fd_.Get(), kEndingMark, sizeof kEndingMark - 1, 0);
    // The cut removes the tail of a longer front word. "terminal\n" is 9 bytes, so after the
    // 7-byte write the file would still end in "al" without it.
    [[maybe_unused]] const int cut = ::ftruncate(fd_.Get(), sizeof kEndingMark - 1);
}

std::optional<FrontKind> InstanceLock::RunningFront(const std::string& lockFile) {
    InstanceLock probe;
    // kAcquired means nobody holds the lock, and the probe's destructor gives it back on return.
    // kUnavailable also yields nullopt.
    if (probe.Acquire(lockFile) != Result::kOtherInstance) return std::nullopt;
    const files::UniqueFd fd(
        ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    char text[sizeof kTerminalMark] = {};
    // Anything other than exactly "terminal\n" counts as a window, including an empty or
    // unreadable file and the ending mark.
    const ssize_t n = fd ? ::pread(fd.Get(), text, sizeof kTerminalMark - 1, 0) : -1;
    const bool terminal = n == static_cast<ssize_t>(sizeof kTerminalMark - 1) &&
                          std::string_view(text, n) == kTerminalMark;
    return terminal ? FrontKind::kTerminal : FrontKind::kWindow;
}

void InstanceLock::Release() { fd_.Reset(); }

std::string SecondStartSocket(const std::string& lockFile) {
    constexpr std::string_view kLockSuffix = ".lock";
    std::string_view stem = lockFile;
    // For example, ".../a9.lock" becomes ".../a9.sock". A name without ".lock" simply gets ".sock"
    // appended.
    if (stem.ends_with(kLockSuffix)) stem.remove_suffix(kLockSuffix.size());
    return std::string(stem) + ".sock";
}

bool AskRunningWindowToShow(const std::string& lockFile, std::chrono::milliseconds timeout) {
    const std::string path = SecondStartSocket(lockFile);
    sockaddr_un address{};
    // sun_path needs room for the terminating NUL, which the zeroed address supplies after the
    // memcpy.
    if (path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const files::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) return false;
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
        0) {
        return false;
    }
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE. A partial send counts as
    // failure.
    if (::send(socket.Get(), kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kShowRequest.size())) {
        return false;
    }
    pollfd answer{socket.Get(), POLLIN, 0};
    // poll returns 0 on timeout and -1 on error. Only a readable answer goes on to the one-byte
    // check.
    if (::poll(&answer, 1, static_cast<int>(timeout.count())) != 1) return false;
    char shown = 0;
    return ::recv(socket.Get(), &shown, 1, 0) == 1 && shown == kShownAnswer;
}

}  // namespace corvane::app
