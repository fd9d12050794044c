#include "app/CommandLine.h"

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION must be the project's version"
#endif

namespace corvane::app {
namespace {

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
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const bool alone = arguments.size() == 1;
        if (a == "--headless") {
            if (headless) return UsageError("--headless given twice");
            headless = true;
        } else if (a == "--once") {
            if (once) return UsageError("--once given twice");
            once = true;
        } else if (a == "--help" || a == "--version" || a == "--set-keys" ||
                   a == "--change-protection-key") {
            if (!alone) return UsageError(a + " takes no other option");
            line.mode = a == "--set-keys"                ? CommandLine::Mode::kSetKeys
                        : a == "--version"               ? CommandLine::Mode::kVersion
                        : a == "--change-protection-key" ? CommandLine::Mode::kChangeProtectionKey
                                                         : CommandLine::Mode::kHelp;
            return line;
        } else if (a == "--set") {
            if (i != 0) return UsageError("--set takes no other option");
            line.mode = CommandLine::Mode::kSet;
            line.assignments.assign(arguments.begin() + 1, arguments.end());
            return line;
        } else if (a.starts_with("-")) {
            return UsageError("unknown option '" + a + "'");
        } else {
            return UsageError("unexpected argument '" + a + "'");
        }
    }
    line.mode = once       ? CommandLine::Mode::kOnce
                : headless ? CommandLine::Mode::kHeadless
                           : CommandLine::Mode::kWindow;
    return line;
}

std::string UsageText() {
    return "Usage: corvane [--headless | --once | --set-keys | --set KEY=VALUE ... |\n"
           "               --change-protection-key | --help | --version]\n"
           "\n"
           "Without an option Corvane opens its window and keeps the record up to date.\n"
           "\n"
           "  --headless           run without a display: the run log on standard output,\n"
           "                       error messages on standard error, nothing waits for a click\n"
           "  --once               start, run one update pass and exit (no display needed):\n"
           "                       status 0 record set or unchanged, 1 the pass failed,\n"
           "                       2 another Corvane of this user runs\n"
           "  --set-keys           read the AccessKey ID and then the secret from standard\n"
           "                       input, one per line, and store them encrypted\n"
           "  --set KEY=VALUE ...  store resolution settings; KEY is one of domain, type,\n"
           "                       host, ip-page, region, interval\n"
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

std::string VersionText() { return std::string("corvane ") + CORVANE_VERSION + "\n"; }

}  // namespace corvane::app
