// Which passes make which events: a record followed over a sequence of passes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/RecordEvents.h"

namespace corvane::notify {
namespace {

using update::RecordReport;
using Outcome = RecordReport::Outcome;

// One pass over the records "home" and "nas" with the outcomes given.
update::PassReport Pass(Outcome home, Outcome nas, const std::string& address = "203.0.113.9",
                        const std::string& previous = "203.0.113.1") {
    update::PassReport pass;
    for (const auto& [host, outcome] : {std::pair{"home", home}, std::pair{"nas", nas}}) {
        RecordReport report;
        report.record = {"example.com", host, "A", std::nullopt};
        report.outcome = outcome;
        report.address = address;
        report.previous = outcome == Outcome::kSet ? previous : address;
        report.reason = outcome == Outcome::kFailed ? "x failed" : "";
        pass.records.push_back(report);
    }
    return pass;
}

std::vector<std::string> Names(const std::vector<RecordEvent>& events) {
    std::vector<std::string> names;
    for (const RecordEvent& e : events) names.push_back(EventName(e.kind) + " " + e.host);
    return names;
}

TEST(EventTrackerTest, SequenceOfPasses) {
    using V = std::vector<std::string>;
    EventTracker tracker;
    const struct {
        update::PassReport pass;
        V events;
    } steps[] = {
        {Pass(Outcome::kSet, Outcome::kSet), {"changed home", "changed nas"}},
        {Pass(Outcome::kUnchanged, Outcome::kUnchanged), {}},
        {Pass(Outcome::kFailed, Outcome::kUnchanged), {}},
        {Pass(Outcome::kFailed, Outcome::kUnchanged), {}},
        {Pass(Outcome::kFailed, Outcome::kUnchanged), {"failing home"}},
        // Once per streak, however long it lasts.
        {Pass(Outcome::kFailed, Outcome::kUnchanged), {}},
        {Pass(Outcome::kFailed, Outcome::kUnchanged), {}},
        {Pass(Outcome::kSet, Outcome::kUnchanged), {"recovered home", "changed home"}},
        // Two failures and a success: no streak, nothing to tell.
        {Pass(Outcome::kUnchanged, Outcome::kFailed), {}},
        {Pass(Outcome::kUnchanged, Outcome::kFailed), {}},
        {Pass(Outcome::kUnchanged, Outcome::kUnchanged), {}},
        {Pass(Outcome::kUnchanged, Outcome::kFailed), {}},
        {Pass(Outcome::kUnchanged, Outcome::kFailed), {}},
        {Pass(Outcome::kUnchanged, Outcome::kFailed), {"failing nas"}},
        // Found right again (its address could be read again): recovered.
        {Pass(Outcome::kUnchanged, Outcome::kUnchanged), {"recovered nas"}},
    };
    int n = 0;
    for (const auto& step : steps) {
        EXPECT_EQ(Names(tracker.AfterPass(step.pass, 100)), step.events) << "pass " << ++n;
    }
}

TEST(EventTrackerTest, SetToTheSameAddressIsNoChange) {
    // A record put back, or set for a new name, keeps its address.
    EventTracker tracker;
    EXPECT_TRUE(
        tracker.AfterPass(Pass(Outcome::kSet, Outcome::kSet, "203.0.113.9", "203.0.113.9"), 1)
            .empty());
}

TEST(EventTrackerTest, EventCarriesTheRecordAndItsAddresses) {
    EventTracker tracker;
    const std::vector<RecordEvent> events =
        tracker.AfterPass(Pass(Outcome::kSet, Outcome::kUnchanged), 42);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].domain, "example.com");
    EXPECT_EQ(events[0].type, "A");
    EXPECT_EQ(events[0].address, "203.0.113.9");
    EXPECT_EQ(events[0].previous, "203.0.113.1");
    EXPECT_EQ(events[0].time, 42);
}

}  // namespace
}  // namespace corvane::notify
