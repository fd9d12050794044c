#pragma once

#include "pybridge/PyObject.h"
#include "update/PassPorts.h"

namespace corvane::update {

// Sets the record through the velmora module's entry point `Tarvex`, taking
// the interpreter's lock for the call. Never calls into an interpreter that
// was shut down or a module that was never imported.
class ModuleRecordSetter : public RecordSetter {
public:
    explicit ModuleRecordSetter(const pybridge::Py_Module& module) : module_(module) {}
    RecordOutcome SetRecord(const RecordArguments& arguments) override;

private:
    const pybridge::Py_Module& module_;
};

}  // namespace corvane::update
