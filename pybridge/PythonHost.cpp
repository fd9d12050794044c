#include "pybridge/PythonHost.h"

#include <condition_variable>
#include <thread>
#include <utility>

#include "pybridge/HostState.h"
#include "pybridge/OwnedRef.h"
#include "pybridge/Runtime.h"
#include "pybridge/SearchPath.h"
#include "pybridge/WideText.h"
#include "sync/OwningLock.h"
#include "sync/SetOnce.h"

// The host configures the interpreter through the runtime's pre-start setters
// (search path, stream encoding, program name, home), deprecated in 3.11 in
// favour of PyConfig but still the runtime's entries for it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace corvane::pybridge {

namespace detail {
constinit HostState g_hostState;
thread_local constinit int t_guardDepth = 0;
}  // namespace detail

using namespace detail;

namespace {

struct Host {
    // Its lock also orders the host's phase changes (g_hostState).
    struct State {
        std::size_t activeGuards = 0;
        PyThreadState* mainThreadState = nullptr;
        ErrorHandler handler;
        std::function<void()> shutdownReady;
        // Buffers the runtime keeps pointing to; freed only after finalisation.
        WideBuffer programName;
        WideBuffer pythonHome;
        Text searchPath;
    };
    sync::OwningLock<State> state;
    std::condition_variable guardsReleased;
    // The interpreter starts once per process.
    sync::SetOnce<std::thread::id> initThread;
};

Host& TheHost() {
    static Host* host = new Host;  // lives until the process ends
    return *host;
}

// Set while the report builds the exception's text, so that a failure inside
// that is cleared instead of being reported again.
thread_local bool t_buildingReport = false;

bool OnInitThread() {
    const std::thread::id* initThread = TheHost().initThread.Get();
    return initThread != nullptr && *initThread == std::this_thread::get_id();
}

// Before start-up nothing holds the GIL and pre-start calls are allowed.
bool MayQuery() { return g_hostState.Is(HostPhase::kNotStarted) || Live(); }

// Finalises the runtime on the initialising thread. `wait`: wait for other
// threads' guards; otherwise give up while any is held.
[[nodiscard]] bool FinalizeOnInitThread(bool wait) {
    Host& h = TheHost();
    auto state = h.state.Acquire();
    HostPhase phase = g_hostState.Phase();
    if (phase == HostPhase::kNotStarted || phase == HostPhase::kFinalized) return true;
    // Refused when an error's shut-down request has moved it already.
    static_cast<void>(g_hostState.Move(HostPhase::kRunning, HostPhase::kShuttingDown));
    if (t_guardDepth > 0) return false;  // the outermost guard's release finalises
    if (wait) {
        state.Wait(h.guardsReleased, [](const Host::State& s) { return s.activeGuards == 0; });
    } else if (state->activeGuards != 0) {
        return false;
    }
    CORVANE_PY(PyEval_RestoreThread)(state->mainThreadState);
    CORVANE_PY(Py_Finalize)();
    state->mainThreadState = nullptr;
    // Cannot be refused: only this function, under the host's mutex, leaves
    // shutting down.
    static_cast<void>(g_hostState.Move(HostPhase::kShuttingDown, HostPhase::kFinalized));
    return true;
}

// The text form of `subject` in GBK; characters that GBK lacks become '?'
// rather than losing the message. A failure leaves its error pending.
Text ReplacedGbkText(PyObject* subject) {
    OwnedRef str = Steal(CORVANE_PY(PyObject_Str)(subject));
    if (!str) return {};
    OwnedRef bytes = Steal(CORVANE_PY(PyUnicode_AsEncodedString)(str.Get(), "gbk", "replace"));
    if (!bytes) return {};
    const char* data = CORVANE_PY(PyBytes_AsString)(bytes.Get());
    return data ? Text(data) : Text();
}

Text ExceptionText(PyObject* type, PyObject* value) {
    Text text = ReplacedGbkText(value ? value : type);
    CORVANE_PY(PyErr_Clear)();
    return text;
}

}  // namespace

bool ReportPythonError() {
    if (!Live()) return false;
    // Given back on return, unless the handler has shut the interpreter down:
    // then nothing more goes to the runtime.
    OwnedRef type, value, traceback;
    CORVANE_PY(PyErr_Fetch)(type.Slot(), value.Slot(), traceback.Slot());
    if (!type) return false;
    // A failure while describing another failure: cleared, not reported.
    if (t_buildingReport) return true;
    CORVANE_PY(PyErr_NormalizeException)(type.Slot(), value.Slot(), traceback.Slot());
    const ErrorHandler handler = TheHost().state.Acquire()->handler;
    if (handler) {
        PythonError error{type.View(), value.View(), traceback.View(), {}};
        t_buildingReport = true;
        error.text = ExceptionText(type.Get(), value.Get());
        t_buildingReport = false;
        handler(error);
    }
    return true;
}

PythonHost::PythonHost() = default;

PythonHost::~PythonHost() {
    if (OnInitThread() || g_hostState.Is(HostPhase::kNotStarted)) {
        Finalize();
    } else {
        RequestShutdown();
    }
    HostPhase phase = g_hostState.Phase();
    if (phase == HostPhase::kNotStarted || phase == HostPhase::kFinalized) {
        auto state = TheHost().state.Acquire();
        // The runtime no longer points to them.
        if (phase == HostPhase::kFinalized) {
            state->programName.clear();
            state->pythonHome.clear();
        }
        state->searchPath.clear();
    }
}

bool PythonHost::Initialize(const std::string& path, const Text& encoding, ErrorHandler handler) {
    Host& h = TheHost();
    HostPhase phase = g_hostState.Phase();
    if (phase != HostPhase::kNotStarted) return phase == HostPhase::kRunning;
    if (handler) h.state.Acquire()->handler = std::move(handler);
    if (!path.empty()) {
        // File names as the file system has them; the runtime copies it.
        WideBuffer wide = FileSystemTextToWide(path);
        CORVANE_PY(Py_SetPath)(wide.data());
    } else {
        Text defaultPath = GetPath();
        Text withFolder = AddProgramFolder(defaultPath, ProgramFolderText());
        h.state.Acquire()->searchPath = withFolder;
        if (withFolder != defaultPath) SetPath(withFolder);
    }
    SetStandardStreamEncoding(encoding.empty() ? Text("gbk") : encoding);
    // The user's own site-packages folder lies outside the program's folder:
    // nothing may be imported from there.
    *static_cast<int*>(runtime::Resolve("Py_NoUserSiteDirectory")) = 1;
    // UTF-8 mode: file names are UTF-8 whatever the locale; services often
    // start with none, and the C locale's ASCII cannot name a folder such as
    // "程序 ø". The rest stays as Py_Initialize's own configuration has it:
    // no locale coercion, no command line to parse.
    PyPreConfig preconfig;
    CORVANE_PY(PyPreConfig_InitPythonConfig)(&preconfig);
    preconfig.parse_argv = 0;
    preconfig.coerce_c_locale = 0;
    preconfig.coerce_c_locale_warn = 0;
    preconfig.utf8_mode = 1;
    if (CORVANE_PY(PyStatus_Exception)(CORVANE_PY(Py_PreInitialize)(&preconfig))) return false;
    CORVANE_PY(Py_Initialize)();
    if (!CORVANE_PY(Py_IsInitialized)()) return false;
    auto state = h.state.Acquire();
    // Refused only if the host had started already, which the phase rules out.
    static_cast<void>(h.initThread.Set(std::this_thread::get_id()));
    state->mainThreadState = CORVANE_PY(PyEval_SaveThread)();
    // Cannot be refused: the host starts once, and nothing moves it before.
    static_cast<void>(g_hostState.Move(HostPhase::kNotStarted, HostPhase::kRunning));
    return true;
}

bool PythonHost::IsRunning() { return g_hostState.Is(HostPhase::kRunning); }

void PythonHost::RequestShutdown() {
    Host& h = TheHost();
    std::function<void()> ready;
    {
        const auto state = h.state.Acquire();
        if (!g_hostState.Move(HostPhase::kRunning, HostPhase::kShuttingDown)) return;
        if (state->activeGuards == 0 && !OnInitThread()) ready = state->shutdownReady;
    }
    if (OnInitThread() && t_guardDepth == 0) {
        // Refused while another thread holds a guard: the release of the
        // last one fires the shut-down-ready callback, which finalises.
        static_cast<void>(FinalizeOnInitThread(false));
    } else if (ready) {
        ready();
    }
}

bool PythonHost::Finalize() {
    if (!OnInitThread() && !g_hostState.Is(HostPhase::kNotStarted)) {
        RequestShutdown();
        return g_hostState.Is(HostPhase::kFinalized);
    }
    return FinalizeOnInitThread(true);
}

bool PythonHost::TryFinalize() {
    if (!OnInitThread() && !g_hostState.Is(HostPhase::kNotStarted)) {
        RequestShutdown();
        return g_hostState.Is(HostPhase::kFinalized);
    }
    return FinalizeOnInitThread(false);
}

void PythonHost::SetShutdownReadyCallback(std::function<void()> callback) {
    TheHost().state.Acquire()->shutdownReady = std::move(callback);
}

std::size_t PythonHost::ActiveGuards() { return TheHost().state.Acquire()->activeGuards; }

void PythonHost::SetProgramName(const Text& name) {
    if (!g_hostState.Is(HostPhase::kNotStarted)) return;
    auto state = TheHost().state.Acquire();
    state->programName = ToWideText(name);
    CORVANE_PY(Py_SetProgramName)(state->programName.empty() ? L"" : state->programName.data());
}

Text PythonHost::GetProgramName() {
    return MayQuery() ? ReadWideText(CORVANE_PY(Py_GetProgramName)()) : Text();
}

Text PythonHost::GetProgramFullPath() {
    return MayQuery() ? ReadWideText(CORVANE_PY(Py_GetProgramFullPath)()) : Text();
}

Text PythonHost::GetPrefix() {
    return MayQuery() ? ReadWideText(CORVANE_PY(Py_GetPrefix)()) : Text();
}

Text PythonHost::GetExecPrefix() {
    return MayQuery() ? ReadWideText(CORVANE_PY(Py_GetExecPrefix)()) : Text();
}

Text PythonHost::GetVersion() {
    if (!MayQuery()) return {};
    const char* version = CORVANE_PY(Py_GetVersion)();
    return version ? Text(version) : Text();
}

void PythonHost::SetPath(const Text& path) {
    if (!g_hostState.Is(HostPhase::kNotStarted)) return;
    WideBuffer wide = ToWideText(path);  // the runtime copies it
    CORVANE_PY(Py_SetPath)(wide.empty() ? L"" : wide.data());
}

Text PythonHost::GetPath() { return MayQuery() ? ReadWideText(CORVANE_PY(Py_GetPath)()) : Text(); }

void PythonHost::SetPythonHome(const Text& home) {
    if (!g_hostState.Is(HostPhase::kNotStarted)) return;
    auto state = TheHost().state.Acquire();
    state->pythonHome = ToWideText(home);
    CORVANE_PY(Py_SetPythonHome)(state->pythonHome.empty() ? nullptr : state->pythonHome.data());
}

Text PythonHost::GetPythonHome() {
    return MayQuery() ? ReadWideText(CORVANE_PY(Py_GetPythonHome)()) : Text();
}

bool PythonHost::SetStandardStreamEncoding(const Text& encoding) {
    if (!g_hostState.Is(HostPhase::kNotStarted)) return false;
    return CORVANE_PY(Py_SetStandardStreamEncoding)(encoding.c_str(), nullptr) == 0;
}

PythonGuard::PythonGuard() {
    {
        auto state = TheHost().state.Acquire();
        if (!g_hostState.Is(HostPhase::kRunning)) return;
        ++state->activeGuards;
    }
    state_ = CORVANE_PY(PyGILState_Ensure)();
    ++t_guardDepth;
    acquired_ = true;
}

PythonGuard::~PythonGuard() {
    if (!acquired_) return;
    Host& h = TheHost();
    CORVANE_PY(PyGILState_Release)(static_cast<PyGILState_STATE>(state_));
    --t_guardDepth;
    bool shuttingDown = false;
    std::function<void()> ready;
    {
        auto state = h.state.Acquire();
        --state->activeGuards;
        shuttingDown = g_hostState.Is(HostPhase::kShuttingDown);
        if (shuttingDown && state->activeGuards == 0 && !OnInitThread()) {
            ready = state->shutdownReady;
        }
    }
    h.guardsReleased.notify_all();
    if (!shuttingDown) return;
    if (OnInitThread() && t_guardDepth == 0) {
        // Other threads' guards may still be held: the last of them fires the
        // shut-down-ready callback instead of making this thread wait.
        static_cast<void>(FinalizeOnInitThread(false));
    } else if (ready) {
        ready();
    }
}

bool PythonGuard::Usable() const { return acquired_ && Live(); }

}  // namespace corvane::pybridge
