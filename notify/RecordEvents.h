#pragma once

// What a record's passes mean to someone who is not watching: it was set to
// a new address, it has been failing for a while, it works again. Made from
// the passes' reports, never from the log's text.

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "text/TextCodec.h"
#include "update/UpdatePass.h"

namespace corvane::notify {

using text::Text;

// Passes in a row a record must fail before it counts as failing.
inline constexpr int kFailingPasses = 3;

struct RecordEvent {
    enum class Kind { kChanged, kFailing, kRecovered };
    Kind kind = Kind::kChanged;
    Text domain, host, type;  // GBK
    Text address;             // the address read (kFailing: may be empty)
    Text previous;            // the address set before
    Text reason;              // the log's line (kChanged: the module's, kFailing: the last failure)
    std::time_t time = 0;
};

// "changed", "failing", "recovered".
std::string EventName(RecordEvent::Kind kind);

// Follows each record over the passes: a record set to an address other
// than its previous one is kChanged; kFailingPasses failed passes in a row
// give one kFailing for the streak; the first pass after such a streak that
// sets the record or finds it right gives kRecovered. A record the pass did
// not report keeps its count.
class EventTracker {
public:
    std::vector<RecordEvent> AfterPass(const update::PassReport& pass, std::time_t now);

private:
    struct Streak {
        int failures = 0;
        bool told = false;  // kFailing was sent for it
    };
    std::map<std::string, Streak> streaks_;  // by record identity
};

}  // namespace corvane::notify
