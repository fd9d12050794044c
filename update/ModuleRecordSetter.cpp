/*
 * Turns a DomainRequest into one call of the module's SettleRecords and turns the answered list
 * back into one RecordResult per item. When the call cannot be made, or answers no list, every
 * record gets the same failure. Otherwise each item is judged by its start: None is held, the ×
 * prefix is a failure, the success prefix is a set record, and anything else is a scrubbed
 * failure.
 */
#include "update/ModuleRecordSetter.h"

#include "pybridge/PythonHost.h"
#include "update/FailureText.h"
#include "update/UpdatePass.h"

namespace corvane::update {
namespace {

using pybridge::CallValue;

constexpr const char* kFunction = "SettleRecords";

// A report that starts with × is the module's own failure line and is kept as it stands.
bool ReportsFailure(const Text& report) {
    static const Text cross = text::Utf8ToGbk("\u00D7");
    return report.starts_with(cross);
}

bool ReportsSuccess(const Text& report) {
    static const Text done = text::Utf8ToGbk("解析成功 -> ");
    return report.starts_with(done);
}

}  // namespace

std::vector<RecordResult> ModuleRecordSetter::SettleDomain(const DomainRequest& request) {
    // One failure per requested record, so the results line up with request.records even when
    // nothing was called.
    const auto everyRecord = [&](const Text& reason) {
        return std::vector<RecordResult>(
            request.records.size(),
            RecordResult{RecordResult::Kind::kFailed, ModuleFailedReport(reason)});
    };
    // The guard lives until the method returns; when it is not usable, no Python call is made.
    pybridge::PythonGuard guard;
    if (!guard.Usable()) return everyRecord("the Python interpreter is not running");
    if (module_.Empty()) return everyRecord("the module was not imported");

    // A record's texts are always str (SettleRecords refuses None there); the
    // call's own texts are None when empty, as for Tarvex.
    std::vector<CallValue> records;
    records.reserve(request.records.size());
    for (const RecordRequest& record : request.records) {
        // A missing TTL is sent as an empty optional, so the module gets None and keeps the
        // service's default or the current value.
        const std::optional<long> ttl =
            record.ttl ? std::optional<long>(*record.ttl) : std::nullopt;
        records.push_back(CallValue::TupleOf(
            {CallValue::FromString(record.host), CallValue::FromString(record.type),
             CallValue::FromString(record.address), CallValue::FromInteger(ttl)}));
    }
    const pybridge::ItemTexts answer = pybridge::CallForItemTexts(
        module_, kFunction,
        {CallValue::FromText(request.keyId), CallValue::FromText(request.keySecret),
         CallValue::FromText(request.region), CallValue::FromText(request.domain),
         CallValue::ListOf(std::move(records)), CallValue::FromTruth(request.check)});
    // The function always answers; nothing means the call failed and its
    // error went to the error handler.
    if (!answer.called) return everyRecord(Text("the call of ") + kFunction + " failed");
    if (!answer.list) return everyRecord(Text(kFunction) + " answered no list");

    // There is one result per answered item, so the count follows the module's list.
    std::vector<RecordResult> results;
    results.reserve(answer.items.size());
    for (const std::optional<Text>& item : answer.items) {
        if (!item) {
            results.push_back({RecordResult::Kind::kHeld, {}});
        } else if (item->empty()) {
            results.push_back({RecordResult::Kind::kFailed,
                               ModuleFailedReport(Text(kFunction) + " answered no text")});
        } else if (ReportsFailure(*item)) {
            results.push_back({RecordResult::Kind::kFailed, *item});
        } else if (ReportsSuccess(*item)) {
            results.push_back({RecordResult::Kind::kSet, *item});
        } else {
            // None of the module's own texts: said as a failure, scrubbed
            // (the keys it was given included) and cut.
            const Text secrets[] = {request.keyId, request.keySecret};
            results.push_back({RecordResult::Kind::kFailed,
                               ModuleFailedReport(ScrubbedDetail(
                                   Text(kFunction) + " answered: " + *item, secrets))});
        }
    }
    return results;
}

}  // namespace corvane::update
