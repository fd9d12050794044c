#pragma once

// What a front (or anything else) may follow of the passes: the status after
// each pass and the records' events. Called on the pass's thread, after the
// pass, under no lock of the pass: an observer that shows something hands it
// to its own thread and returns.

#include <vector>

#include "notify/RecordEvents.h"
#include "status/Status.h"

namespace corvane::notify {

class PassObserver {
public:
    virtual ~PassObserver() = default;
    virtual void PassEnded(const status::Status& status,
                           const std::vector<RecordEvent>& events) = 0;
};

}  // namespace corvane::notify
