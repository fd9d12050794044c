#include "app/WindowModule.h"

#include <dlfcn.h>

#include <cstdio>

#include "files/ProgramFolder.h"

#ifndef CORVANE_WINDOW_MODULE_NAME
#error "CORVANE_WINDOW_MODULE_NAME must be the window module's file name"
#endif

namespace corvane::app {

std::string WindowModulePath(const std::string& programFolder) {
    return files::RuntimeLibraryPathIn(programFolder, CORVANE_WINDOW_MODULE_NAME);
}

int RunWindowFront(FrontRun run, const std::string& programFolder) {
    const std::string path = WindowModulePath(programFolder);
    // Every symbol now: one the executable lacks is a reason not to start,
    // not a crash later. Never closed: the window's code runs to the end.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto entry =
        module ? reinterpret_cast<WindowEntry>(::dlsym(module, kWindowEntryName)) : nullptr;
    if (entry == nullptr) {
        const char* why = ::dlerror();
        const std::string message = "corvane: cannot open the window -> " +
                                    std::string(why ? why : path) +
                                    "\n(without a display, corvane --headless runs the same "
                                    "passes)\n";
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fflush(stderr);
        return 1;
    }
    return entry(&run);
}

}  // namespace corvane::app
