#pragma once

// Shared set-up for the bridge's tests: the runtime laid into the build's dist
// folder, and a throw-away program folder whose Profiles/ borrows the runtime
// from dist and holds the tests' own Python modules.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pybridge/RuntimeLibrary.h"

namespace corvane::pybridge::testing {

inline std::filesystem::path DistDir() {
    const char* dist = std::getenv("CORVANE_DIST_DIR");
    return dist ? std::filesystem::path(dist) : std::filesystem::path(CORVANE_TEST_DIST_DIR);
}

inline std::filesystem::path DistLibrary() {
    return DistDir() / "Profiles" / "dll" / RuntimeLibraryName();
}

// A Python module written for a test, as UTF-8 source.
struct ModuleFile {
    std::string name;
    std::string source;
};

// Makes `root`/Profiles/{dll,lib} (links to dist's) and
// `root`/Profiles/packages/Velmora holding `module`; returns `root`.
inline std::filesystem::path MakeProgramFolder(const std::filesystem::path& root,
                                               const ModuleFile& module) {
    namespace fs = std::filesystem;
    fs::create_directories(root / "Profiles" / "packages" / "Velmora");
    fs::create_directory_symlink(DistDir() / "Profiles" / "dll", root / "Profiles" / "dll");
    fs::create_directory_symlink(DistDir() / "Profiles" / "lib", root / "Profiles" / "lib");
    std::ofstream(root / "Profiles" / "packages" / "Velmora" / (module.name + ".py"))
        << module.source;
    return root;
}

}  // namespace corvane::pybridge::testing
