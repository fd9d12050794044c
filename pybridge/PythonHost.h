#pragma once

// The embedded Python interpreter: start-up, the lock that threads take around
// their bridge calls, error reporting and shut-down.
//
// Threads. After Initialize the initialising thread gives the interpreter's
// lock (GIL) back. Any thread, the initialising one included, makes bridge
// calls only inside a PythonGuard, which takes the GIL and a thread state for
// it. Without a guard on the calling thread, and once the interpreter is shut
// down, every bridge operation returns its failure value (false, 0, -1, an
// empty text or an empty wrapper) without calling the runtime.
//
// Shut-down. RequestShutdown (any thread, e.g. from the error handler while a
// worker holds a guard) ends the interpreter's use at once: operations fail,
// new guards are refused. The runtime itself is finalised only on the
// initialising thread and only once no guard is held anywhere: by Finalize,
// by the release of the initialising thread's outermost guard when shut-down
// was requested while it held one, or by the host's destruction.

#include <cstddef>
#include <functional>
#include <string>

#include "pybridge/PyObject.h"
#include "pybridge/RuntimeLibrary.h"

namespace corvane::pybridge {

// A Python error handed to the error handler. The handles are valid only for
// the handler's call; `text` is the exception value's text form (GBK).
struct PythonError {
    Py_Object type;
    Py_Object value;
    Py_Object traceback;
    Text text;
};

// Called on the thread whose bridge call failed, while it holds its guard.
using ErrorHandler = std::function<void(const PythonError& error)>;

// Hands a pending Python error to the error handler and clears it. True when
// an error was pending. Needs a guard.
bool ReportPythonError();

class PythonHost {
public:
    PythonHost();
    // Finalises the interpreter (on the initialising thread, after every
    // guard is gone).
    ~PythonHost();
    PythonHost(const PythonHost&) = delete;
    PythonHost& operator=(const PythonHost&) = delete;

    // Starts the interpreter once per process, in UTF-8 mode (file names
    // are UTF-8 whatever the locale). `path` is file-system bytes
    // (FileSystemTextToWide in pybridge/WideText.h); an empty path means the
    // runtime's default path with the program folder added; an empty
    // encoding means "gbk". True when the interpreter runs. Gives the GIL
    // back before returning.
    bool Initialize(const std::string& path = {}, const Text& encoding = {},
                    ErrorHandler handler = {});

    // True from a successful Initialize until shut-down is requested.
    [[nodiscard]] static bool IsRunning();

    // Ends the interpreter's use from any thread; see the header comment.
    static void RequestShutdown();

    // Requests shut-down and finalises the runtime, on the initialising thread
    // only: waits for other threads' guards to be released. Returns true when
    // the runtime is finalised on return (also when it never started); false
    // on another thread or when this thread still holds a guard (then the
    // release of its outermost guard finalises).
    bool Finalize();

    // As Finalize, but never waits: false while any guard is held.
    [[nodiscard]] bool TryFinalize();

    // Called on the releasing thread when shut-down has been requested and
    // the last guard is released on a thread other than the initialising one,
    // so that the program can have Finalize run on the initialising thread.
    static void SetShutdownReadyCallback(std::function<void()> callback);

    // Number of guards held right now, over all threads.
    static std::size_t ActiveGuards();

    // Runtime configuration. The setters act only before the interpreter
    // starts; the getters need a guard once it runs.
    void SetProgramName(const Text& name);
    Text GetProgramName();
    Text GetProgramFullPath();
    Text GetPrefix();
    Text GetExecPrefix();
    Text GetVersion();
    void SetPath(const Text& path);
    Text GetPath();
    void SetPythonHome(const Text& home);
    Text GetPythonHome();
    bool SetStandardStreamEncoding(const Text& encoding);
};

// Takes the GIL and a thread state for the calling thread, if the interpreter
// is usable. Guards nest on one thread.
class PythonGuard {
public:
    PythonGuard();
    ~PythonGuard();
    PythonGuard(const PythonGuard&) = delete;
    PythonGuard& operator=(const PythonGuard&) = delete;

    // True when this guard holds the GIL and the interpreter is usable.
    [[nodiscard]] bool Usable() const;
    explicit operator bool() const { return Usable(); }

private:
    bool acquired_ = false;
    int state_ = 0;
};

}  // namespace corvane::pybridge
