#pragma once

// Process-wide state of the interpreter host, shared by the bridge's sources.

#include <atomic>

namespace corvane::pybridge::detail {

enum HostState : int { kNotStarted = 0, kRunning = 1, kShuttingDown = 2, kFinalized = 3 };

extern std::atomic<int> g_hostState;
extern thread_local constinit int t_guardDepth;

// True when the calling thread may call into the runtime: the interpreter
// runs and this thread holds a guard.
inline bool Live() {
    return t_guardDepth > 0 && g_hostState.load(std::memory_order_acquire) == kRunning;
}

}  // namespace corvane::pybridge::detail
