/*
 * Finds the protection key by trying environment-named sources in a fixed order and turns what it
 * finds into a ProtectionKeyChoice. File sources go through FromFile and descriptor sources
 * through ReadProtectionKeyFrom. Both end in FromContent, which strips one line end, refuses an
 * empty key, converts the text and wipes the raw bytes. Read failures become an error choice via
 * Unreadable, which keeps the source's name for messages. Raw copies of key bytes are wiped once
 * they are no longer needed.
 */
#include "app/ProtectionKeySource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "app/WipedText.h"
#include "files/ReadFile.h"

namespace corvane::app {
namespace {

// A key is some tens of characters; anything much longer is not one.
constexpr std::size_t kMaxKeyFile = 4096;

// An unset variable and one set to the empty string both give an empty string, so each source
// below treats them alike, as absent.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// A key file's content as the key: without one line end, never empty.
ProtectionKeyChoice FromContent(std::string& content, std::string source) {
    ProtectionKeyChoice choice;
    choice.source = std::move(source);
    // Only one line end is removed, and a '\r' only when it came before that '\n': "key\r\n" gives
    // "key", "key\n\n" keeps "key\n", and a lone "\n" becomes empty and is refused.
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

ProtectionKeyChoice Unreadable(std::string source, const std::string& why) {
    ProtectionKeyChoice choice;
    choice.error = "cannot read the protection key from " + source + " -> " + why;
    choice.source = std::move(source);
    return choice;
}

ProtectionKeyChoice FromFile(const std::string& path, std::string source) {
    std::string content;
    const files::FileRead read =
        files::ReadWholeFile(path, content, {.maxBytes = kMaxKeyFile, .secret = true});
    if (read != files::FileRead::kRead) {
        // errno is saved at once, before building the message can change it; it is used only when
        // the read failed for neither of the two named reasons.
        const int readErrno = errno;
        return Unreadable(std::move(source),
                          read == files::FileRead::kNotRegular ? "not a regular file"
                          : read == files::FileRead::kTooLong  ? "too long for a key"
                                                               : ::strerrordesc_np(readErrno));
    }
    return FromContent(content, std::move(source));
}

ProtectionKeyChoice FromDescriptorVariable(const std::string& number) {
    const std::string source = "descriptor " + number + " (CORVANE_PROTECTION_KEY_FD)";
    int fd = -1;
    // from_chars must consume the whole text: "3x" stops early and " 3" does not parse, while "-1"
    // parses but falls below 3.
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), fd);
    // 0 to 2 are the program's own streams: --set-keys reads the keys there.
    if (ec != std::errc() || end != number.data() + number.size() || fd < 3) {
        return Unreadable(source, "not a descriptor number of 3 or above");
    }
    ProtectionKeyChoice choice = ReadProtectionKeyFrom(fd, source);
    // Nothing the program starts later inherits it.
    ::close(fd);
    return choice;
}

}  // namespace

ProtectionKeyChoice ReadProtectionKey() {
    const std::string file = Environment("CORVANE_PROTECTION_KEY_FILE");
    if (!file.empty()) return FromFile(file, "the file " + file + " (CORVANE_PROTECTION_KEY_FILE)");

    const std::string descriptor = Environment("CORVANE_PROTECTION_KEY_FD");
    if (!descriptor.empty()) return FromDescriptorVariable(descriptor);

    const std::string credentials = Environment("CREDENTIALS_DIRECTORY");
    if (!credentials.empty()) {
        const std::string credential = credentials + "/corvane-protection-key";
        struct stat st {};
        // lstat only tests that the entry exists; an existing entry that cannot be read is
        // reported as an error by FromFile rather than passed over for the next source.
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
    // With no source present, the fixed built-in key is used.
    choice.key = "q4";
    choice.source = "the default";
    return choice;
}

ProtectionKeyChoice ReadProtectionKeyFrom(int fd, std::string source) {
    std::string content;
    content.reserve(kMaxKeyFile);  // no copy of a part of the key left behind by a growth
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; any other error wipes what was read so far and the
        // buffer before reporting.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int readErrno = errno;
            Wipe(content);
            explicit_bzero(buffer, sizeof buffer);
            return Unreadable(std::move(source), ::strerrordesc_np(readErrno));
        }
        if (n == 0) break;
        // The limit counts all bytes read together: 4096 in total are accepted, and one byte more
        // is refused.
        if (content.size() + static_cast<std::size_t>(n) > kMaxKeyFile) {
            Wipe(content);
            explicit_bzero(buffer, sizeof buffer);
            return Unreadable(std::move(source), "too long for a key");
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    explicit_bzero(buffer, sizeof buffer);
    return FromContent(content, std::move(source));
}

}  // namespace corvane::app
