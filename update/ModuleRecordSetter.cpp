#include "update/ModuleRecordSetter.h"

#include <vector>

#include "pybridge/PythonHost.h"

namespace corvane::update {

RecordOutcome ModuleRecordSetter::Call(const RecordArguments& arguments, const char* function) {
    pybridge::PythonGuard guard;
    if (!guard.Usable()) return {false, {}, "the Python interpreter is not running"};
    if (module_.Empty()) return {false, {}, "the module was not imported"};
    const std::vector<Text> texts(arguments.begin(), arguments.end());
    Text report = pybridge::CallEntryPoint(module_, texts, function);
    // The entry points always answer; nothing means the call failed and its
    // error went to the error handler.
    if (report.empty()) return {false, {}, Text("the call of ") + function + " failed"};
    return {true, std::move(report), {}};
}

RecordOutcome ModuleRecordSetter::SetRecord(const RecordArguments& arguments) {
    return Call(arguments, "Tarvex");
}

RecordOutcome ModuleRecordSetter::CheckRecord(const RecordArguments& arguments) {
    RecordOutcome outcome = Call(arguments, "RepairDomainRecord");
    // None's text form: the record holds the address, no request was sent.
    if (outcome.called && outcome.report == "None") {
        outcome.held = true;
        outcome.report.clear();
    }
    return outcome;
}

}  // namespace corvane::update
