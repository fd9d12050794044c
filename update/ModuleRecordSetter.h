#pragma once

#include "pybridge/PyObject.h"
#include "update/PassPorts.h"

namespace corvane::update {

// Sets the record through the velmora module: `Tarvex` to set it,
// `RepairDomainRecord` to check it (which answers None when the record holds
// the address). Takes the interpreter's lock for the call. Never calls into an
// interpreter that was shut down or a module that was never imported.
class ModuleRecordSetter : public RecordSetter {
public:
    explicit ModuleRecordSetter(const pybridge::Py_Module& module) : module_(module) {}
    [[nodiscard]] RecordOutcome SetRecord(const RecordArguments& arguments) override;
    [[nodiscard]] RecordOutcome CheckRecord(const RecordArguments& arguments) override;

private:
    [[nodiscard]] RecordOutcome Call(const RecordArguments& arguments, const char* function);

    const pybridge::Py_Module& module_;
};

}  // namespace corvane::update
