#include "app/SettingsCommands.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "settings/FieldText.h"
#include "settings/KeySettings.h"
#include "settings/ResolutionSettings.h"

namespace corvane::app {
namespace {

// A key is some tens of characters; a longer line is not a key.
constexpr std::size_t kMaxKeyLine = 4096;

void Print(std::FILE* stream, const std::string& message) {
    std::fwrite(message.data(), 1, message.size(), stream);
    std::fflush(stream);
}

void Wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

std::string InstanceNote(const char* what) {
    return std::string("A running Corvane keeps the ") + what +
           " it loaded; restart it to apply the new ones.\n";
}

// --- reading the key pair ---------------------------------------------------

enum class LineRead { kLine, kEnd, kTooLong, kFailed };

// One line from fd, without its line end; read a byte at a time so nothing
// after it is consumed. A last line without a line end counts.
LineRead ReadLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LineRead::kFailed;
        if (n == 0) return line.empty() ? LineRead::kEnd : LineRead::kLine;
        if (c == '\n') return LineRead::kLine;
        if (line.size() == kMaxKeyLine) {
            Wipe(line);
            return LineRead::kTooLong;
        }
        line.push_back(c);
    }
}

// The terminal's settings while echo is off, so a signal that ends the
// program gives the terminal its echo back.
int echoFd = -1;
struct termios echoSaved {};
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, kEndingSignals.size()> previousActions;

void RestoreEchoAndEnd(int sig) {
    ::tcsetattr(echoFd, TCSAFLUSH, &echoSaved);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Echo off on a terminal for the life of the object (the line end still
// shows, so the next prompt starts on a line of its own).
class EchoOff {
public:
    explicit EchoOff(int fd) {
        if (::tcgetattr(fd, &echoSaved) != 0) return;
        echoFd = fd;
        struct sigaction action {};
        action.sa_handler = RestoreEchoAndEnd;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], &action, &previousActions[i]);
        }
        struct termios quiet = echoSaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        active_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (echoFd < 0) return;
        ::tcsetattr(echoFd, TCSAFLUSH, &echoSaved);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
        }
        echoFd = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool Active() const { return active_; }

private:
    bool active_ = false;
};

// Reads one key line; on failure prints why and returns false.
bool ReadKeyLine(int fd, const char* name, std::string& line) {
    const LineRead read = ReadLine(fd, line);
    if (read == LineRead::kLine) return true;
    std::string why;
    switch (read) {
        case LineRead::kEnd:
            why = std::string("no ") + name +
                  " on standard input (give the ID, then the secret, one per line)";
            break;
        case LineRead::kTooLong:
            why = std::string("the ") + name + " line is too long";
            break;
        default:
            why = std::string("cannot read standard input -> ") + ::strerrordesc_np(errno);
    }
    Print(stderr, "corvane --set-keys: " + why + "\n");
    return false;
}

// --- resolution settings ----------------------------------------------------

struct SettingName {
    std::string_view name;
    std::size_t index;  // into settings::ResolutionKeyNames()
};
constexpr SettingName kSettingNames[] = {
    {"domain", 0}, {"type", 1}, {"host", 2}, {"ip-page", 3}, {"region", 4}, {"interval", 5},
};
constexpr const char* kSettingNameList = "domain, type, host, ip-page, region, interval";

std::optional<std::size_t> SettingIndex(std::string_view name) {
    for (const SettingName& s : kSettingNames) {
        if (s.name == name) return s.index;
    }
    return std::nullopt;
}

int UsageError(const std::string& problem) {
    Print(stderr, "corvane --set: " + problem +
                      "\nUsage: corvane --set KEY=VALUE ... with KEY one of " + kSettingNameList +
                      ".\n");
    return 2;
}

}  // namespace

int RunSetKeysCommand(const std::string& settingsPath, const text::Text& protectionKey, int inputFd,
                      bool instanceRunning) {
    const bool terminal = ::isatty(inputFd) == 1;
    std::string id;
    std::string secret;
    if (terminal) Print(stderr, "AccessKey ID: ");
    if (!ReadKeyLine(inputFd, "AccessKey ID", id)) return 1;
    bool haveSecret = false;
    {
        std::optional<EchoOff> echoOff;
        if (terminal) {
            echoOff.emplace(inputFd);
            Print(stderr, "AccessKey secret: ");
        }
        haveSecret = ReadKeyLine(inputFd, "AccessKey secret", secret);
    }
    if (!haveSecret) {
        Wipe(id);
        return 1;
    }

    // Typed or piped text is the system's (UTF-8); the program's is GBK.
    text::Text idText = text::SystemTextToText(id);
    text::Text secretText = text::SystemTextToText(secret);
    Wipe(id);
    Wipe(secret);
    const char* empty = settings::TrimFieldText(idText).empty()       ? "AccessKey ID"
                        : settings::TrimFieldText(secretText).empty() ? "AccessKey secret"
                                                                      : nullptr;
    int status = 0;
    if (empty != nullptr) {
        Print(stderr, std::string("corvane --set-keys: the ") + empty + " is empty\n");
        status = 1;
    } else {
        const settings::StoredKeyPair stored =
            settings::SaveKeySettings(settingsPath, idText, secretText, protectionKey);
        if (stored.write) {
            Print(stdout, "AccessKey pair stored in " + settingsPath + "\n");
            if (instanceRunning) Print(stdout, InstanceNote("keys"));
        } else {
            Print(stderr, "corvane --set-keys: cannot save the keys in " + settingsPath + " -> " +
                              stored.write.reason + "\n");
            status = 1;
        }
    }
    Wipe(idText);
    Wipe(secretText);
    return status;
}

int RunSetCommand(const std::string& settingsPath, const std::vector<std::string>& assignments,
                  bool instanceRunning) {
    if (assignments.empty()) return UsageError("no KEY=VALUE given");

    std::array<std::optional<text::Text>, settings::kResolutionKeyCount> given;
    for (std::size_t n = 0; n < assignments.size(); ++n) {
        const std::string& assignment = assignments[n];
        const std::size_t equals = assignment.find('=');
        // The argument itself is not repeated: it may be something that
        // should not reach a log.
        if (equals == std::string::npos) {
            return UsageError("argument " + std::to_string(n + 1) + " has no '=' (KEY=VALUE)");
        }
        const std::string name = assignment.substr(0, equals);
        const std::optional<std::size_t> index = SettingIndex(name);
        if (!index) return UsageError("unknown key '" + name + "'");
        if (given[*index]) return UsageError("key '" + name + "' given twice");

        const std::string value = assignment.substr(equals + 1);
        text::Text stored = text::SystemTextToText(value);
        if (text::IsValidUtf8(value) && text::GbkToUtf8(stored) != value) {
            return UsageError("the value of '" + name +
                              "' holds characters the settings file (GBK) cannot hold");
        }
        given[*index] = std::move(stored);
    }

    settings::ResolutionValues values = settings::ReadResolutionValues(settingsPath);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (given[i]) values[i] = *given[i];
    }
    const settings::WriteResult written = settings::StoreResolutionValues(settingsPath, values);
    if (!written) {
        Print(stderr, "corvane --set: cannot save the settings in " + settingsPath + " -> " +
                          written.reason + "\n");
        return 1;
    }
    std::string report = "Stored in " + settingsPath + ":\n";
    for (const SettingName& s : kSettingNames) {
        if (given[s.index]) {
            report += "  " + std::string(s.name) + "=" + text::GbkToUtf8(values[s.index]) + "\n";
        }
    }
    Print(stdout, report);
    if (instanceRunning) Print(stdout, InstanceNote("settings"));
    return 0;
}

}  // namespace corvane::app
