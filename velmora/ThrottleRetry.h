// Answers that the service throttled the caller ("Throttling",
// "Throttling.User", "Throttling.Api") are tried again after a pause that
// doubles each time: at most kThrottleTries tries of one request, and at most
// kThrottleBudget of pauses over all the requests that share a budget (one
// SettleRecords call), so that a throttled call still ends in bounded time.
#pragma once

#include <chrono>

#include "velmora/Ref.h"

namespace corvane::velmora {

constexpr int kThrottleTries = 3;
constexpr std::chrono::milliseconds kFirstThrottlePause{1000};
constexpr std::chrono::milliseconds kThrottleBudget{10000};

struct ThrottleBudget {
    std::chrono::milliseconds left = kThrottleBudget;
};

// SendBounded(module, client, request), tried again while the service
// answers that it throttles and the tries and the budget allow. Null with the
// last error pending on failure.
Ref SendRetryingThrottled(PyObject* module, PyObject* client, PyObject* request,
                          ThrottleBudget& budget);

}  // namespace corvane::velmora
