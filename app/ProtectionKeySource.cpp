#include "app/ProtectionKeySource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvane::app {
namespace {

// A key is some tens of characters; anything much longer is not one.
constexpr std::size_t kMaxKeyFile = 4096;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

void Wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

ProtectionKeyChoice FromFile(const std::string& path, std::string source) {
    ProtectionKeyChoice choice;
    choice.source = std::move(source);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        choice.error = "cannot read the protection key from " + choice.source + " -> " +
                       ::strerrordesc_np(errno);
        return choice;
    }
    struct stat st {};
    std::string content;
    bool failed = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    if (failed) errno = EINVAL;
    char buffer[512];
    while (!failed) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > kMaxKeyFile) {
            failed = true;
            errno = EFBIG;
        }
    }
    explicit_bzero(buffer, sizeof buffer);
    const int readErrno = errno;
    ::close(fd);
    if (failed) {
        Wipe(content);
        choice.error = "cannot read the protection key from " + choice.source + " -> " +
                       (readErrno == EINVAL  ? "not a regular file"
                        : readErrno == EFBIG ? "too long for a key"
                                             : ::strerrordesc_np(readErrno));
        return choice;
    }
    if (!content.empty() && content.back() == '\n') {
        content.pop_back();
        if (!content.empty() && content.back() == '\r') content.pop_back();
    }
    if (content.empty()) {
        choice.error = "the protection key in " + choice.source + " is empty";
        return choice;
    }
    choice.key = text::SystemTextToText(content);
    Wipe(content);
    return choice;
}

}  // namespace

ProtectionKeyChoice ReadProtectionKey() {
    const std::string file = Environment("CORVANE_PROTECTION_KEY_FILE");
    if (!file.empty()) return FromFile(file, "the file " + file + " (CORVANE_PROTECTION_KEY_FILE)");

    const std::string credentials = Environment("CREDENTIALS_DIRECTORY");
    if (!credentials.empty()) {
        const std::string credential = credentials + "/corvane-protection-key";
        struct stat st {};
        if (::lstat(credential.c_str(), &st) == 0) {
            return FromFile(credential, "the credential corvane-protection-key");
        }
    }

    ProtectionKeyChoice choice;
    std::string value = Environment("CORVANE_PROTECTION_KEY");
    if (!value.empty()) {
        choice.key = text::SystemTextToText(value);
        choice.source = "CORVANE_PROTECTION_KEY";
        Wipe(value);
        return choice;
    }
    choice.key = "q4";
    choice.source = "the default";
    return choice;
}

}  // namespace corvane::app
