/*
 * Runs the command-line settings commands: storing the AccessKey pair, setting resolution
 * settings, adding and removing further records, and listing the records. Each command parses its
 * input, hands the change to a settings function that writes the file, and reports on stdout with
 * status 0. Failures go to stderr with status 2 for a usage error and 1 for other failures. Key
 * input is read a byte at a time, one line per key, with echo off for the secret on a terminal,
 * and raw key copies are wiped once converted. When another Corvane runs, a note says when it sees
 * the change.
 */
#include "app/SettingsCommands.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "app/WipedText.h"
#include "settings/AddressSource.h"
#include "settings/FieldText.h"
#include "settings/KeySettings.h"
#include "settings/RecordEdits.h"
#include "settings/ResolutionSettings.h"
#include "settings/SettingsTable.h"

namespace corvane::app {
namespace {

// A key is some tens of characters; a longer line is not a key.
constexpr std::size_t kMaxKeyLine = 4096;

// Writes the whole string, NUL bytes included, and flushes at once so prompts and messages appear
// in order even when the stream is buffered for a pipe.
void Print(std::FILE* stream, const std::string& message) {
    std::fwrite(message.data(), 1, message.size(), stream);
    std::fflush(stream);
}

// What a change of the first record's settings or of the keys does to a
// running Corvane.
std::string InstanceNote(const char* what, FrontKind running) {
    // Only a running terminal front is told that the change applies from its next pass; any other
    // front is told to restart.
    if (running == FrontKind::kTerminal) {
        return std::string("The running Corvane (without a window) uses the new ") + what +
               " from its next pass on.\n";
    }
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
        // A single-byte read leaves the rest of the input, such as the secret's line after the
        // ID's, unread in the descriptor.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LineRead::kFailed;
        // At end of input a partial line still counts, so "ID" without a final line end is a line,
        // while no bytes at all give kEnd.
        if (n == 0) return line.empty() ? LineRead::kEnd : LineRead::kLine;
        if (c == '\n') return LineRead::kLine;
        // The check comes before the push, so a line of exactly 4096 bytes is accepted and the
        // 4097th byte makes it too long; the partial line is wiped.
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
// These are globals because the signal handler below must reach them; only one EchoOff can use
// them at a time.
struct termios echoSaved {};
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, kEndingSignals.size()> previousActions;

// Puts the saved terminal settings back, then restores the default action and raises the signal
// again, so the program still ends as that signal would have ended it.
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
        // On a descriptor that is not a terminal, tcgetattr fails, echoFd stays -1, and the
        // destructor does nothing.
        if (::tcgetattr(fd, &echoSaved) != 0) return;
        echoFd = fd;
        struct sigaction action {};
        // The handlers go in before echo is turned off, so there is no moment with echo off and no
        // handler to restore it.
        action.sa_handler = RestoreEchoAndEnd;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], &action, &previousActions[i]);
        }
        struct termios quiet = echoSaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH drops input typed but not yet read, so nothing typed before the prompt is
        // taken as the secret.
        active_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        // Restores the terminal and the previous signal actions even when turning echo off failed,
        // since the handlers were already installed.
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

// --- KEY=VALUE arguments -------------------------------------------------------

// The values of KEY=VALUE arguments by name, or the usage problem.
struct Assignments {
    std::map<std::string, text::Text> values;
    std::string problem;  // empty when every argument could be taken
};

// Takes `arguments` with names from `names` (each at most once), values as
// the system's text (UTF-8) stored as GBK. The argument itself is never
// repeated in a problem: it may be something that should not reach a log.
Assignments ParseAssignments(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& names) {
    // Parsing stops at the first problem, so only one problem is ever reported.
    Assignments parsed;
    if (arguments.empty()) {
        parsed.problem = "no KEY=VALUE given";
        return parsed;
    }
    for (std::size_t n = 0; n < arguments.size(); ++n) {
        const std::string& argument = arguments[n];
        // The split is at the first '=': "domain=a=b" gives the name domain and the value "a=b".
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            parsed.problem = "argument " + std::to_string(n + 1) + " has no '=' (KEY=VALUE)";
            return parsed;
        }
        const std::string name = argument.substr(0, equals);
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            parsed.problem = "unknown key '" + name + "'";
            return parsed;
        }
        if (parsed.values.contains(name)) {
            parsed.problem = "key '" + name + "' given twice";
            return parsed;
        }
        const std::string value = argument.substr(equals + 1);
        text::Text stored = text::SystemTextToText(value);
        // A valid UTF-8 value that does not survive the round trip to GBK and back holds a
        // character GBK lacks; a value that is not valid UTF-8 is not checked.
        if (text::IsValidUtf8(value) && text::GbkToUtf8(stored) != value) {
            parsed.problem =
                "the value of '" + name + "' holds characters the settings file (GBK) cannot hold";
            return parsed;
        }
        parsed.values.emplace(name, std::move(stored));
    }
    return parsed;
}

std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    // Joins the names with ", ": {"a","b"} gives "a, b".
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// --- resolution settings ----------------------------------------------------

// The settings `--set` takes, by their command-line names, in the table's order.
std::vector<std::string> SetNames() {
    std::vector<std::string> names;
    for (const settings::Setting& setting : settings::SettingsTable()) {
        // Settings without a command-line name cannot be set with --set.
        if (!setting.option.empty()) names.emplace_back(setting.option);
    }
    return names;
}

int SetUsageError(const std::string& problem) {
    Print(stderr, "corvane --set: " + problem +
                      "\nUsage: corvane --set KEY=VALUE ... with KEY one of " +
                      NameList(SetNames()) + ".\n");
    // Status 2 marks a usage error, apart from 1 for a failed write.
    return 2;
}

// --- further records ----------------------------------------------------------

int RecordUsageError(const char* command, const std::string& problem) {
    const bool add = std::string_view(command) == "--add-record";
    // Only --add-record shows the optional ttl in its usage line.
    Print(stderr, std::string("corvane ") + command + ": " + problem + "\nUsage: corvane " +
                      command + " domain=DOMAIN host=HOST type=A|AAAA" +
                      (add ? " [ttl=SECONDS]" : "") + " (host @ for the domain itself).\n");
    return 2;
}

// The record that `assignments` name, or a usage error's status.
std::optional<settings::RecordValue> RecordArguments(const char* command,
                                                     const std::vector<std::string>& assignments,
                                                     bool withTtl, int& status) {
    std::vector<std::string> names = {"domain", "host", "type"};
    if (withTtl) names.emplace_back("ttl");
    Assignments parsed = ParseAssignments(assignments, names);
    if (parsed.problem.empty()) {
        // Required names are checked only after every argument has parsed, so a malformed argument
        // is reported before a missing one.
        for (const char* required : {"domain", "host", "type"}) {
            if (!parsed.values.contains(required)) {
                parsed.problem = std::string("no ") + required + "=";
                break;
            }
        }
    }
    if (!parsed.problem.empty()) {
        status = RecordUsageError(command, parsed.problem);
        return std::nullopt;
    }
    // Each value is trimmed here; operator[] is used only for names the checks above ensured are
    // present.
    settings::RecordValue value{settings::TrimFieldText(parsed.values["domain"]),
                                settings::TrimFieldText(parsed.values["host"]),
                                settings::TrimFieldText(parsed.values["type"]), std::nullopt};
    if (parsed.values.contains("ttl") &&
        !settings::ParseTtl(settings::TrimFieldText(parsed.values["ttl"]), value.ttl)) {
        // A bad TTL is reported with status 1, not the usage status 2, and without the usage line.
        Print(stderr, std::string("corvane ") + command +
                          ": the TTL is not a positive number of seconds\n");
        status = 1;
        return std::nullopt;
    }
    return value;
}

std::string Described(const settings::RecordValue& value) {
    std::string described = text::GbkToUtf8(value.type + " " + settings::FullName(value));
    if (value.ttl) described += " (TTL " + std::to_string(*value.ttl) + ")";
    return described;
}

}  // namespace

int RunSetKeysCommand(const std::string& settingsPath, const text::Text& protectionKey, int inputFd,
                      std::optional<FrontKind> running) {
    // Prompts go to stderr and only on a terminal, so piped input gives no prompts and stdout
    // carries just the result.
    const bool terminal = ::isatty(inputFd) == 1;
    std::string id;
    std::string secret;
    if (terminal) Print(stderr, "AccessKey ID: ");
    if (!ReadKeyLine(inputFd, "AccessKey ID", id)) return 1;
    bool haveSecret = false;
    {
        // The block ends EchoOff before any further message, so echo is back before errors or
        // results are printed.
        std::optional<EchoOff> echoOff;
        if (terminal) {
            echoOff.emplace(inputFd);
            Print(stderr, "AccessKey secret: ");
        }
        haveSecret = ReadKeyLine(inputFd, "AccessKey secret", secret);
    }
    // Without a secret nothing is stored, and the ID read so far is wiped.
    if (!haveSecret) {
        Wipe(id);
        return 1;
    }

    // Typed or piped text is the system's (UTF-8); the program's is GBK.
    text::Text idText = text::SystemTextToText(id);
    text::Text secretText = text::SystemTextToText(secret);
    Wipe(id);
    Wipe(secret);
    // The ID is checked first, so when both are blank only the ID is named; blankness is judged
    // after trimming, though the untrimmed texts are what is saved.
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
            if (running) Print(stdout, InstanceNote("keys", *running));
        } else {
            Print(stderr, "corvane --set-keys: cannot save the keys in " + settingsPath + " -> " +
                              stored.write.reason + "\n");
            status = 1;
        }
    }
    // Both converted texts are wiped on every path, success or not, before the status is returned.
    Wipe(idText);
    Wipe(secretText);
    return status;
}

int RunSetCommand(const std::string& settingsPath, const std::vector<std::string>& assignments,
                  std::optional<FrontKind> running) {
    const Assignments given = ParseAssignments(assignments, SetNames());
    if (!given.problem.empty()) return SetUsageError(given.problem);
    // Current values are read first and only the given ones are replaced, so the full set passed
    // to StoreResolutionValues keeps the values read for settings not given.
    settings::SettingValues values = settings::ReadResolutionValues(settingsPath);
    for (const settings::Setting& setting : settings::SettingsTable()) {
        const auto value = given.values.find(std::string(setting.option));
        if (!setting.option.empty() && value != given.values.end())
            values[setting.id] = value->second;
    }
    const settings::WriteResult written = settings::StoreResolutionValues(settingsPath, values);
    if (!written) {
        Print(stderr, "corvane --set: cannot save the settings in " + settingsPath + " -> " +
                          written.reason + "\n");
        return 1;
    }
    std::string report = "Stored in " + settingsPath + ":\n";
    // The report follows the table's order, not the order of the arguments, and passes each value
    // through WithPasswordsHidden before printing.
    for (const settings::Setting& setting : settings::SettingsTable()) {
        if (!setting.option.empty() && given.values.contains(std::string(setting.option))) {
            report += "  " + std::string(setting.option) + "=" +
                      text::GbkToUtf8(settings::WithPasswordsHidden(values[setting.id])) + "\n";
        }
    }
    Print(stdout, report);
    if (running) Print(stdout, InstanceNote("settings", *running));
    return 0;
}

int RunAddRecordCommand(const std::string& settingsPath,
                        const std::vector<std::string>& assignments,
                        std::optional<FrontKind> running) {
    int status = 0;
    const std::optional<settings::RecordValue> value =
        RecordArguments("--add-record", assignments, true, status);
    if (!value) return status;
    // AddRecord fills in the name of the section it created, which the message shows.
    text::Text section;
    const settings::WriteResult added = settings::AddRecord(settingsPath, *value, &section);
    if (!added) {
        Print(stderr, "corvane --add-record: cannot add the record -> " + added.reason + "\n");
        return 1;
    }
    settings::RecordValue shown = *value;
    // The message names the type that FurtherRecordType gives for the typed one, not the text as
    // typed.
    shown.type = settings::FurtherRecordType(value->type);
    Print(stdout, "Added " + Described(shown) + " as [" + text::GbkToUtf8(section) + "] in " +
                      settingsPath + "\n");
    if (running) Print(stdout, "The running Corvane sets it from its next pass on.\n");
    return 0;
}

int RunRemoveRecordCommand(const std::string& settingsPath,
                           const std::vector<std::string>& assignments,
                           std::optional<FrontKind> running) {
    int status = 0;
    const std::optional<settings::RecordValue> value =
        RecordArguments("--remove-record", assignments, false, status);
    if (!value) return status;
    const settings::WriteResult removed = settings::RemoveRecord(settingsPath, *value);
    if (!removed) {
        Print(stderr,
              "corvane --remove-record: cannot remove the record -> " + removed.reason + "\n");
        return 1;
    }
    Print(stdout, "Removed " + text::GbkToUtf8(value->type + " " + settings::FullName(*value)) +
                      " from " + settingsPath + "\n");
    if (running) Print(stdout, "The running Corvane leaves it alone from its next pass on.\n");
    return 0;
}

int RunRecordsCommand(const std::string& settingsPath) {
    const settings::SettingsFile file = settings::ReadSettingsFile(settingsPath);
    // Only a too-large file stops the listing; other statuses go on to parse whatever document was
    // read.
    if (file.status == settings::SettingsFile::Status::kTooLarge) {
        Print(stderr, "corvane --records: " + std::string(settings::kTooLargeReason) + "\n");
        return 1;
    }
    const settings::RecordList list = settings::ParseRecordList(file.document);
    std::vector<const settings::StoredRecord*> records;
    // The first record is listed only when it has a domain; further records always are.
    if (!list.first.value.domain.empty()) records.push_back(&list.first);
    for (const settings::StoredRecord& record : list.further) records.push_back(&record);

    // Columns: type, name, the address last set for this very record, when.
    std::vector<std::array<std::string, 4>> rows;
    for (const settings::StoredRecord* record : records) {
        const settings::RecordState& state = record->state;
        const bool first = record == &list.first;
        // An address is shown only if it was set for this very record: either no setFor is
        // recorded, or it has the same identity and, for further records, the same TTL; otherwise
        // both last columns show '-'.
        const bool setForIt =
            !state.address.empty() &&
            (!state.setFor || (settings::SameIdentity(*state.setFor, record->value) &&
                               (first || state.setFor->ttl == record->value.ttl)));
        rows.push_back({text::GbkToUtf8(record->value.type),
                        text::GbkToUtf8(settings::FullName(record->value)),
                        setForIt ? text::GbkToUtf8(state.address) : "-",
                        setForIt && !state.setAt.empty() ? text::GbkToUtf8(state.setAt) : "-"});
    }
    // A column's width on a terminal: a Chinese character takes two cells,
    // as it takes two bytes in GBK.
    const auto cells = [](const std::string& utf8) { return text::Utf8ToGbk(utf8).size(); };
    std::array<std::size_t, 3> widths{};
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < widths.size(); ++c) {
            widths[c] = std::max(widths[c], cells(row[c]));
        }
    }
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < widths.size(); ++c) {
            // Each of the first three columns is padded to its widest cell plus two spaces: with
            // types "A" and "AAAA", "A" is followed by 5 spaces and "AAAA" by 2; the time column
            // is not padded.
            out += row[c] + std::string(widths[c] - cells(row[c]) + 2, ' ');
        }
        out += row[3] + "\n";
    }
    Print(stdout, out);
    // Skipped sections go to stderr after the table, so stdout holds only the rows; they do not
    // change the status 0.
    for (const settings::SkippedSection& skipped : list.skipped) {
        Print(stderr, "corvane --records: [" + text::GbkToUtf8(skipped.section) +
                          "] is skipped -> " + skipped.reason + "\n");
    }
    return 0;
}

}  // namespace corvane::app
