#pragma once

// Process-wide state of the interpreter host, shared by the bridge's sources.

#include <atomic>

namespace corvane::pybridge::detail {

// The interpreter's life. It only moves forward: not started -> running ->
// shutting down -> finalised. A failed start stays not started.
enum class HostPhase : int { kNotStarted, kRunning, kShuttingDown, kFinalized };

class HostState {
public:
    HostPhase Phase() const { return phase_.load(); }
    [[nodiscard]] bool Is(HostPhase phase) const { return Phase() == phase; }

    // The only change: from `from` to the later phase `to`. False, and no
    // change, when the host is not in `from` (e.g. another thread moved first).
    [[nodiscard]] bool Move(HostPhase from, HostPhase to) {
        if (to <= from) return false;
        return phase_.compare_exchange_strong(from, to);
    }

private:
    std::atomic<HostPhase> phase_{HostPhase::kNotStarted};
};

extern HostState g_hostState;
extern thread_local constinit int t_guardDepth;

// True when the calling thread may call into the runtime: the interpreter
// runs and this thread holds a guard.
[[nodiscard]] inline bool Live() { return t_guardDepth > 0 && g_hostState.Is(HostPhase::kRunning); }

}  // namespace corvane::pybridge::detail
