/*
 * Finds the status file beside the settings and prints it on standard output, as text or as JSON.
 * When no status can be had from it, one line goes to standard error instead, naming the path and
 * the reason, and the result is 1.
 */
#include "app/StatusCommand.h"

#include <cstdio>

#include "status/Status.h"

namespace corvane::app {

int RunStatusCommand(const std::string& settingsPath, bool json, bool running) {
    const std::string path = status::StatusPathFor(settingsPath);
    const status::StatusRead read = status::ReadStatusFile(path);
    using Outcome = status::StatusRead::Outcome;
    if (read.outcome != Outcome::kRead) {
        std::string message = "corvane --status: ";
        switch (read.outcome) {
            case Outcome::kMissing:
                // `running` only picks the explanation here; a missing file is reported as missing
                // whether or not an instance holds the lock.
                message += "no status yet (" + path + " does not exist): " +
                           (running ? "the running Corvane has not finished a pass"
                                    : "Corvane has not run a pass");
                break;
            case Outcome::kUnreadable:
                message += "cannot read " + path + ": " + read.reason;
                break;
            case Outcome::kDamaged:
                message +=
                    path + " holds no status (" + read.reason + "); the next pass writes it anew";
                break;
            // Cannot be reached under the check above; it is listed so that the switch names every
            // outcome.
            case Outcome::kRead:
                break;
        }
        message += '\n';
        std::fwrite(message.data(), 1, message.size(), stderr);
        return 1;
    }
    const status::Status& kept = *read.status;
    const std::string out =
        json ? status::StatusJson(kept, running) : status::StatusText(kept, running);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace corvane::app
