/*
 * Opens the Python runtime library on first use and looks up its functions by name. Resolve takes
 * the state's lock, opens the file named by RuntimeLibraryPath if no handle is kept yet, and then
 * calls dlsym outside the lock. RuntimeLibraryPath gives the SetRuntimeLibraryPath override or,
 * when that is empty, the file in the program folder. A library that cannot be opened, or a
 * missing symbol, goes to FatalError, which ends the process. `loaded` lets RuntimeLibraryLoaded
 * answer without taking the lock.
 */
#include "pybridge/Runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/ProgramFolder.h"
#include "pybridge/RuntimeLibrary.h"
#include "sync/OwningLock.h"

#ifndef CORVANE_PYTHON_LIBRARY_NAME
#error "CORVANE_PYTHON_LIBRARY_NAME must name the runtime library file"
#endif

namespace corvane::pybridge {
namespace {

// One lock covers the path override, the hook and the handle. `loaded` turns true in the same
// locked step that stores a non-null handle.
struct LibraryState {
    struct Library {
        std::string pathOverride;
        FatalErrorHook hook;
        void* handle = nullptr;
    };
    sync::OwningLock<Library> library;
    std::atomic<bool> loaded{false};  // set once `handle` is
};

LibraryState& State() {
    // Allocated once and never deleted, so no destructor runs on it, and Resolve and FatalError
    // can still use it while static objects are being destroyed.
    static LibraryState* state = new LibraryState;  // lives until the process ends
    return *state;
}

[[noreturn]] void FatalError(const std::string& library, const char* function,
                             const std::string& detail) {
    // The path is file-system bytes (UTF-8); the message is a program text.
    Text message = text::Utf8ToGbk("无法使用 Python 运行库 \"" + library + "\" 的函数 " + function +
                                   "：" + detail);
    // The message is built in GBK for the hook, then turned back into UTF-8 for standard error.
    std::string line = text::GbkToUtf8(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // The hook is copied under the lock and called after the lock is released, so a hook that
    // calls SetFatalErrorHook does not deadlock. Resolve reaches this point only after its own
    // locked block has ended.
    const FatalErrorHook hook = State().library.Acquire()->hook;
    if (hook) hook(message);
    std::fflush(nullptr);
    // _Exit runs no atexit handlers and no static destructors. That is why every C stream is
    // flushed just before it.
    std::_Exit(EXIT_FAILURE);
}

}  // namespace

const char* RuntimeLibraryName() { return CORVANE_PYTHON_LIBRARY_NAME; }

std::string RuntimeLibraryPathIn(const std::string& programFolder) {
    return files::RuntimeLibraryPathIn(programFolder, RuntimeLibraryName());
}

std::string RuntimeLibraryPath() {
    {
        const auto library = State().library.Acquire();
        if (!library->pathOverride.empty()) return library->pathOverride;
    }
    return RuntimeLibraryPathIn(files::ProgramFolder());
}

void SetRuntimeLibraryPath(const std::string& path) {
    State().library.Acquire()->pathOverride = path;
}

bool RuntimeLibraryLoaded() { return State().loaded.load(std::memory_order_acquire); }

void SetFatalErrorHook(FatalErrorHook hook) { State().library.Acquire()->hook = std::move(hook); }

std::uint64_t RuntimeCallCount() { return runtime::g_callCount.load(std::memory_order_relaxed); }

namespace runtime {

std::atomic<std::uint64_t> g_callCount{0};

void* Resolve(const char* name) {
    LibraryState& state = State();
    // The path is worked out on every call, but it is used only while no handle is kept. Once the
    // library is open, a new override has no effect.
    std::string path = RuntimeLibraryPath();
    void* handle = nullptr;
    {
        const auto library = state.library.Acquire();
        if (!library->handle) {
            // Global symbols: the standard library's compiled modules take the
            // runtime's functions from the process, not from a link of their own.
            library->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
            // This release store pairs with the acquire load in RuntimeLibraryLoaded, so a reader
            // that sees true also sees the stored handle.
            if (library->handle) state.loaded.store(true, std::memory_order_release);
        }
        handle = library->handle;
    }
    if (!handle) {
        const char* err = dlerror();
        FatalError(path, name, err ? err : "无法打开运行库");
    }
    // Clears any earlier error, so that the dlerror call after a failed dlsym reports this lookup
    // and not a stale one.
    dlerror();
    void* fn = dlsym(handle, name);
    if (!fn) {
        const char* err = dlerror();
        FatalError(path, name, err ? err : "运行库中没有这个函数");
    }
    return fn;
}

}  // namespace runtime
}  // namespace corvane::pybridge
