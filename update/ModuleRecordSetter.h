#pragma once

#include "pybridge/PyObject.h"
#include "update/PassPorts.h"

namespace corvane::update {

// Settles a domain's records through the velmora module's SettleRecords,
// which lists the domain's records once and answers one report per record
// (None for a record that held its address in a checking call). Takes the
// interpreter's lock for the call. Never calls into an interpreter that was
// shut down or a module that was never imported.
class ModuleRecordSetter : public RecordSetter {
public:
    explicit ModuleRecordSetter(const pybridge::Py_Module& module) : module_(module) {}
    [[nodiscard]] std::vector<RecordResult> SettleDomain(const DomainRequest& request) override;

private:
    const pybridge::Py_Module& module_;
};

}  // namespace corvane::update
