#pragma once

// The targets every writer of the program's files refuses to touch, as test
// cases: a symbolic link (to a file, or dangling) and a file of another user.
// Each case makes its target in a folder; `elsewhere` is what a link names.

#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/AtomicFile.h"
#include "tests/support/Files.h"

namespace corvane::files::refusal {

struct RefusedTarget {
    const char* name;
    std::function<void()> make;
    std::string_view reason;
    bool needsRoot;  // giving a file to another user
};

inline std::vector<RefusedTarget> RefusedTargets(const std::string& target,
                                                 const std::string& elsewhere,
                                                 const std::string& othersContent = "theirs\n") {
    return {
        {"link to a file",
         [=] {
             testkit::WriteFile(elsewhere, "theirs\n");
             [[maybe_unused]] const int rc = ::symlink(elsewhere.c_str(), target.c_str());
         },
         kIsLinkReason, false},
        // A write would create the file the link names.
        {"dangling link",
         [=] { [[maybe_unused]] const int rc = ::symlink(elsewhere.c_str(), target.c_str()); },
         kIsLinkReason, false},
        {"another user's file",
         [=] {
             testkit::WriteFile(target, othersContent);
             [[maybe_unused]] const int rc = ::chown(target.c_str(), 65534, 65534);
         },
         kOtherUsersReason, true},
    };
}

}  // namespace corvane::files::refusal
