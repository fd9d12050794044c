#include "update/ModuleRecordSetter.h"

#include <vector>

#include "pybridge/PythonHost.h"

namespace corvane::update {

RecordOutcome ModuleRecordSetter::SetRecord(const RecordArguments& arguments) {
    pybridge::PythonGuard guard;
    if (!guard.Usable()) return {false, {}, "the Python interpreter is not running"};
    if (module_.Empty()) return {false, {}, "the module was not imported"};
    const std::vector<Text> texts(arguments.begin(), arguments.end());
    Text report = pybridge::CallEntryPoint(module_, texts);
    // The entry point always answers with a text; nothing means the call
    // failed and its error went to the error handler.
    if (report.empty()) return {false, {}, "the call of Tarvex failed"};
    return {true, std::move(report), {}};
}

}  // namespace corvane::update
