#include "app/ProtectionKeySource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/ReadFile.h"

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
    std::string content;
    const files::FileRead read =
        files::ReadWholeFile(path, content, {.maxBytes = kMaxKeyFile, .secret = true});
    if (read != files::FileRead::kRead) {
        const int readErrno = errno;
        choice.error = "cannot read the protection key from " + choice.source + " -> " +
                       (read == files::FileRead::kNotRegular ? "not a regular file"
                        : read == files::FileRead::kTooLong  ? "too long for a key"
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
