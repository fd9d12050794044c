/*
 * Turns the argument list, without the program's name, into one CommandLine: a mode, the
 * assignments of --set and the record commands, or a usage error with a one-line reason.
 * ParseCommandLine walks the arguments once and returns at the first error or at an option that
 * ends the parse. Only after the loop does it choose among status, once, headless and window, from
 * the flags it gathered. UsageText and VersionText give the fixed texts for --help and --version.
 */
#include "app/CommandLine.h"

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION must be the project's version"
#endif

namespace corvane::app {
namespace {

// Every other field keeps its default, so a caller of a kUsageError result needs only mode and
// error.
CommandLine UsageError(std::string error) {
    CommandLine line;
    line.mode = CommandLine::Mode::kUsageError;
    line.error = std::move(error);
    return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool headless = false;
    bool once = false;
    bool status = false;
    bool json = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // True only for a sole argument, so {"--help"} gives kHelp while {"--once","--help"} and
        // {"--help","--once"} both fail, whichever comes first.
        const bool alone = arguments.size() == 1;
        if (a == "--headless") {
            if (headless) return UsageError("--headless given twice");
            headless = true;
        } else if (a == "--once") {
            if (once) return UsageError("--once given twice");
            once = true;
        } else if (a == "--status" || a == "--json") {
            // `given` binds to the flag that `a` names, so one branch rejects a repeat of either
            // flag.
            bool& given = a == "--status" ? status : json;
            if (given) return UsageError(a + " given twice");
            given = true;
        } else if (a == "--help" || a == "--version" || a == "--set-keys" || a == "--records" ||
                   a == "--change-protection-key") {
            if (!alone) return UsageError(a + " takes no other option");
            line.mode = a == "--set-keys"                ? CommandLine::Mode::kSetKeys
                        : a == "--version"               ? CommandLine::Mode::kVersion
                        : a == "--records"               ? CommandLine::Mode::kRecords
                        : a == "--change-protection-key" ? CommandLine::Mode::kChangeProtectionKey
                                                         : CommandLine::Mode::kHelp;
            return line;
        } else if (a == "--set" || a == "--add-record" || a == "--remove-record") {
            // These must come first; every later argument, even one starting with a dash, becomes
            // an assignment unread: {"--set","domain=x","--once"} gives kSet with the two
            // assignments "domain=x" and "--once". A bare {"--set"} gives kSet with no
            // assignments, and the command checks that.
            if (i != 0) return UsageError(a + " takes no other option");
            line.mode = a == "--set"          ? CommandLine::Mode::kSet
                        : a == "--add-record" ? CommandLine::Mode::kAddRecord
                                              : CommandLine::Mode::kRemoveRecord;
            line.assignments.assign(arguments.begin() + 1, arguments.end());
            return line;
        } else if (a.starts_with("-")) {
            return UsageError("unknown option '" + a + "'");
        } else {
            return UsageError("unexpected argument '" + a + "'");
        }
    }
    // Checked after the loop, so the order does not matter: {"--json","--status"} is accepted like
    // {"--status","--json"}.
    if (json && !status) return UsageError("--json goes with --status only");
    if (status) {
        // --status with --once or --headless fails here, after every argument has been checked.
        if (once || headless) return UsageError("--status takes no other option than --json");
        line.mode = CommandLine::Mode::kStatus;
        line.json = json;
        return line;
    }
    // --once wins over --headless: {"--headless","--once"} gives kOnce, and no argument at all
    // gives kWindow.
    line.mode = once       ? CommandLine::Mode::kOnce
                : headless ? CommandLine::Mode::kHeadless
                           : CommandLine::Mode::kWindow;
    return line;
}

// The exit statuses 0, 1 and 3 that it lists for --once match what OnceExitStatus returns in
// app/Application.cpp.
std::string UsageText() {
    return "Usage: corvane [--headless | --once | --set-keys | --set KEY=VALUE ... |\n"
           "               --add-record KEY=VALUE ... | --remove-record KEY=VALUE ... | --records "
           "|\n"
           "               --change-protection-key | --help | --version]\n"
           "\n"
           "Without an option Corvane opens its window and keeps the records up to date.\n"
           "\n"
           "  --headless           run without a display: the run log on standard output,\n"
           "                       error messages on standard error, nothing waits for a click\n"
           "  --once               start, run one update pass that also checks every record\n"
           "                       with the service, and exit (no display needed): status 0\n"
           "                       every record set or unchanged, 1 an address could not be\n"
           "                       read, 3 the service refused or failed a record, 2 another\n"
           "                       Corvane of this user runs\n"
           "  --set-keys           read the AccessKey ID and then the secret from standard\n"
           "                       input, one per line, and store them encrypted\n"
           "  --set KEY=VALUE ...  store resolution settings (the first record); KEY is one\n"
           "                       of domain, type, host, ip-page, region, interval,\n"
           "                       ipv4-sources, ipv6-sources (SOURCE,SOURCE,... with a\n"
           "                       SOURCE an http(s) URL or interface:NAME), webhook (an\n"
           "                       http(s) URL the records' events are posted to)\n"
           "  --add-record domain=D host=H type=T [ttl=N]\n"
           "                       add a further record (type A or AAAA; host @ for the\n"
           "                       domain itself; ttl in seconds, else the service's default)\n"
           "  --remove-record domain=D host=H type=T\n"
           "                       remove a further record\n"
           "  --records            list every record: type, name, the address last set, when\n"
           "  --status [--json]    the status after the last pass: whether Corvane runs, the\n"
           "                       next pass, each family's address and source, each record's\n"
           "                       address, last check and result (status 1: none written yet)\n"
           "  --change-protection-key\n"
           "                       re-encrypt the stored key pair with the protection key\n"
           "                       read from standard input (a file: < FILE)\n"
           "  --help               show this text\n"
           "  --version            show the version\n"
           "\n"
           "The protection key of the stored key pair is read from the file named by\n"
           "CORVANE_PROTECTION_KEY_FILE, else from the open descriptor numbered by\n"
           "CORVANE_PROTECTION_KEY_FD, else from the credential corvane-protection-key\n"
           "($CREDENTIALS_DIRECTORY), else from CORVANE_PROTECTION_KEY, else it is \"q4\".\n"
           "The settings file is velmora.ini in the folder named by CORVANE_SETTINGS_DIR,\n"
           "else in the folder Profiles beside the program.\n";
}

// CORVANE_VERSION comes from the build, and the #error above stops a build without it. It must be
// something std::string can be appended with, such as a string literal.
std::string VersionText() { return std::string("corvane ") + CORVANE_VERSION + "\n"; }

}  // namespace corvane::app
