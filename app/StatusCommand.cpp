#include "app/StatusCommand.h"

#include <cstdio>

#include "status/Status.h"

namespace corvane::app {

int RunStatusCommand(const std::string& settingsPath, bool json, bool running) {
    const std::string path = status::StatusPathFor(settingsPath);
    const std::optional<status::Status> kept = status::ReadStatusFile(path);
    if (!kept) {
        const std::string message = std::string("corvane --status: no status yet (") + path +
                                    " does not exist): " +
                                    (running ? "the running Corvane has not finished a pass"
                                             : "Corvane has not run a pass") +
                                    "\n";
        std::fwrite(message.data(), 1, message.size(), stderr);
        return 1;
    }
    const std::string out =
        json ? status::StatusJson(*kept, running) : status::StatusText(*kept, running);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace corvane::app
