/*
 * Changes the protection key of the stored AccessKey pair. The new key is read from an input
 * descriptor that must not be a terminal, and settings::ChangeProtectionKey re-encrypts the pair
 * from the current key to it. Each outcome then becomes a message and an exit status: 0 for a
 * change or nothing stored, 1 for every failure.
 */
#include "app/ProtectionKeyCommand.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/WipedText.h"
#include "settings/ProtectionKeyChange.h"

namespace corvane::app {
namespace {

constexpr char kName[] = "corvane --change-protection-key: ";

void Print(std::FILE* stream, const std::string& message) {
    std::fwrite(message.data(), 1, message.size(), stream);
    std::fflush(stream);
}

}  // namespace

int RunChangeProtectionKeyCommand(const std::string& settingsPath,
                                  const ProtectionKeyChoice& current, int inputFd,
                                  bool instanceRunning) {
    // isatty returns 1 only for a terminal; any other result, including for a closed descriptor,
    // goes on to the read, which then reports its own error.
    if (::isatty(inputFd) == 1) {
        Print(stderr, std::string(kName) +
                          "give the new key in a file on standard input "
                          "(corvane --change-protection-key < FILE)\n");
        return 1;
    }
    ProtectionKeyChoice next = ReadProtectionKeyFrom(inputFd, "standard input");
    if (!next) {
        Print(stderr, kName + next.error + "\n");
        return 1;
    }
    using Outcome = settings::ProtectionKeyChange::Outcome;
    const settings::ProtectionKeyChange change =
        settings::ChangeProtectionKey(settingsPath, current.key, next.key);
    // The new key is wiped as soon as the change has used it, before any message is printed or any
    // return.
    Wipe(next.key);
    switch (change.outcome) {
        case Outcome::kNothingStored:
            Print(stdout,
                  "No AccessKey pair is stored in " + settingsPath + "; nothing to re-encrypt.\n");
            return 0;
        case Outcome::kNotUnderOldKey:
            Print(stderr, kName + std::string("the AccessKey pair in ") + settingsPath +
                              " was not stored with the current protection key (" + current.source +
                              "); nothing changed\n");
            return 1;
        case Outcome::kWriteFailed:
            Print(stderr, kName + std::string("cannot save the keys in ") + settingsPath + " -> " +
                              change.reason + "\n");
            return 1;
        // Only this outcome reaches the success message below; every other case returns from
        // inside the switch.
        case Outcome::kChanged:
            break;
    }
    Print(stdout, "AccessKey pair in " + settingsPath +
                      " re-encrypted with the new protection key; from now on Corvane must be "
                      "given that key.\n");
    // The note only informs the operator; nothing here signals the running instance.
    if (instanceRunning) {
        Print(stdout, "A running Corvane still holds the old key; restart it with the new one.\n");
    }
    return 0;
}

}  // namespace corvane::app
