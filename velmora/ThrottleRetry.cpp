/*
 * Sends a request through SendBounded and retries it while the pending error is a throttling
 * answer, doubling the pause each time. The GIL is released during each sleep, and every pause is
 * taken from the shared budget. Example: with three tries allowed, the pauses are 1000 ms and then
 * 2000 ms, so 3000 ms is taken from the budget and the third try's result is returned.
 */
#include "velmora/ThrottleRetry.h"

#include <string_view>
#include <thread>

#include "velmora/BoundedTransport.h"
#include "velmora/ModuleState.h"
#include "velmora/RecordRequests.h"

namespace corvane::velmora {
namespace {

// Whether the pending exception is the service's answer that it throttles.
bool Throttled(const Texts& t) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PendingError error = PendingError::Fetch();
    Ref code = ErrorCode(t, error.value());
    bool throttled = false;
    if (code && PyUnicode_Check(code.get())) {
        // The code must equal one of these names exactly; a code that is not a str, or any other
        // code, is not treated as throttling.
        for (const char* name : {"Throttling", "Throttling.User", "Throttling.Api"}) {
            throttled = throttled || PyUnicode_CompareWithASCIIString(code.get(), name) == 0;
        }
    }
    // The error is put back, so a failure that is not retried reaches the caller still pending.
    error.Restore();
    return throttled;
}

}  // namespace

Ref SendRetryingThrottled(PyObject* module, PyObject* client, PyObject* request,
                          ThrottleBudget& budget) {
    const Texts& t = TextsOf(module);
    std::chrono::milliseconds pause = kFirstThrottlePause;
    for (int attempt = 1;; ++attempt) {
        Ref answer = SendBounded(module, client, request);
        // Throttled is checked last, so the error is inspected only when a retry is otherwise
        // allowed. A pause larger than the remaining budget ends the retries early.
        if (answer || attempt >= kThrottleTries || pause > budget.left || !Throttled(t)) {
            return answer;
        }
        // The throttling error is dropped so that the next try starts with no error pending.
        PendingError::Fetch();  // this answer is replaced by the next try's
        PyThreadState* saved = PyEval_SaveThread();
        std::this_thread::sleep_for(pause);
        PyEval_RestoreThread(saved);
        budget.left -= pause;
        // A signal that arrives during the sleep, such as Ctrl-C, ends the retries with its
        // exception pending.
        if (PyErr_CheckSignals() < 0) return Ref();
        pause *= 2;
    }
}

}  // namespace corvane::velmora
