/*
 * Turns each pass's per-record reports into notification events. Per record identity, it keeps a
 * count of failed passes in a row and whether a failing event was already sent.
 */
#include "notify/RecordEvents.h"

#include "settings/Records.h"

namespace corvane::notify {
namespace {

using Outcome = update::RecordReport::Outcome;

// A record's identity as the service compares it: names without regard to case.
std::string Identity(const settings::RecordValue& record) {
    // Only ASCII letters are folded; UTF-8 bytes of other letters pass through unchanged.
    std::string key = text::GbkToUtf8(settings::FullName(record)) + " " + record.type;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

RecordEvent EventOf(RecordEvent::Kind kind, const update::RecordReport& report, std::time_t now) {
    return {kind,           report.record.domain, report.record.host, report.record.type,
            report.address, report.previous,      report.reason,      now};
}

}  // namespace

std::string EventName(RecordEvent::Kind kind) {
    switch (kind) {
        case RecordEvent::Kind::kChanged:
            return "changed";
        case RecordEvent::Kind::kFailing:
            return "failing";
        case RecordEvent::Kind::kRecovered:
            break;
    }
    // The return after the switch also gives a name for any value outside the listed kinds.
    return "recovered";
}

std::vector<RecordEvent> EventTracker::AfterPass(const update::PassReport& pass, std::time_t now) {
    std::vector<RecordEvent> events;
    for (const update::RecordReport& report : pass.records) {
        // A record seen for the first time gets a zero streak.
        Streak& streak = streaks_[Identity(report.record)];
        if (report.outcome == Outcome::kFailed) {
            // Failures 1 and 2 say nothing, the third sends kFailing, and `told` keeps the fourth
            // and later ones silent.
            if (++streak.failures >= kFailingPasses && !streak.told) {
                streak.told = true;
                events.push_back(EventOf(RecordEvent::Kind::kFailing, report, now));
            }
            continue;
        }
        if (streak.told) events.push_back(EventOf(RecordEvent::Kind::kRecovered, report, now));
        // Any outcome that is not a failure resets the count, so the failures must come in a row.
        streak = {};
        if (report.outcome == Outcome::kSet && report.address != report.previous) {
            events.push_back(EventOf(RecordEvent::Kind::kChanged, report, now));
        }
    }
    return events;
}

}  // namespace corvane::notify
