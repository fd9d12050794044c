// Tarvex and RepairDomainRecord: one record brought to an address through the
// step functions found in the module's namespace.
#include "velmora/ClientReuse.h"
#include "velmora/Functions.h"
#include "velmora/ModuleState.h"
#include "velmora/ModuleTable.h"
#include "velmora/PythonCalls.h"
#include "velmora/RecordMatching.h"
#include "velmora/ResultTexts.h"
#include "velmora/Traceback.h"

namespace corvane::velmora {
namespace {

// The seven arguments of Tarvex and RepairDomainRecord.
struct EntryArguments {
    PyObject *a_id = nullptr, *a_secret = nullptr, *region_id = nullptr, *domain = nullptr,
             *set_rr = nullptr, *type = nullptr, *new_ip = nullptr;
};

bool ParseEntryArguments(PyObject* args, PyObject* kwargs, const char* format, EntryArguments& a) {
    static const char* keywords[] = {"A_ID",  "A_Secret", "region_id", "Domain",
                                     "setRR", "Type",     "NewIP",     nullptr};
    return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &a.a_id,
                                       &a.a_secret, &a.region_id, &a.domain, &a.set_rr, &a.type,
                                       &a.new_ip) != 0;
}

// With the client: finds the record of that host record and type and brings
// it to the new value: adds it when missing, updates it when it holds another
// value. A record that holds the value already gets no request: `held` is
// then returned (a new reference), or the success text when `held` is null.
// Otherwise the first failure text or the last step's result.
PyObject* BringRecord(PyObject* module, const Step<EntryLines>& step, const EntryArguments& a,
                      PyObject* held, PyObject* client) {
    const char* name = step.function.entry;
    const EntryLines& lines = step.lines;
    const Texts& t = TextsOf(module);
    Ref type = CanonicalType(a.type);
    if (!type) return Leave(name, lines.lookup);
    Ref lookup = LookupName(module, t.FindDNSRecord);
    if (!lookup) return Leave(name, lines.lookup);
    Ref found(PyObject_CallFunctionObjArgs(lookup.get(), a.set_rr, client, a.domain, type.get(),
                                           nullptr));
    if (!found) return Leave(name, lines.lookup);
    const int failed = StartsWithFailMarker(found.get());
    if (failed < 0) return Leave(name, lines.lookupCheck);
    if (failed) return found.release();

    if (found.get() == Py_None) {
        Ref add = LookupName(module, t.AddDomainRecord);
        if (!add) return Leave(name, lines.add);
        PyObject* result = PyObject_CallFunctionObjArgs(add.get(), client, a.domain, a.new_ip,
                                                        type.get(), a.set_rr, nullptr);
        if (result == nullptr) return Leave(name, lines.add);
        return result;
    }

    Ref pair(PySequence_Fast(found.get(), "FindDNSRecord answered neither None nor a pair"));
    if (!pair) return Leave(name, lines.update);
    if (PySequence_Fast_GET_SIZE(pair.get()) != 2) {
        PyErr_SetString(PyExc_TypeError, "FindDNSRecord answered neither None nor a pair");
        return Leave(name, lines.update);
    }
    PyObject* record_id = PySequence_Fast_GET_ITEM(pair.get(), 0);
    PyObject* current = PySequence_Fast_GET_ITEM(pair.get(), 1);
    const int same = SameValue(current, a.new_ip);
    if (same < 0) return Leave(name, lines.update);
    if (same) {
        if (held != nullptr) return Py_NewRef(held);
        Ref text = SuccessText(t, a.domain, a.set_rr, type.get(), a.new_ip);
        if (text) return text.release();
        return FailureText(name, t.prefixUpdate, lines.update, lines.update, lines.update);
    }
    Ref update = LookupName(module, t.UpdateDomainRecord);
    if (!update) return Leave(name, lines.update);
    PyObject* result = PyObject_CallFunctionObjArgs(update.get(), client, a.domain, a.new_ip,
                                                    type.get(), a.set_rr, record_id, nullptr);
    if (result == nullptr) return Leave(name, lines.update);
    return result;
}

PyObject* SetRecord(PyObject* module, const Step<EntryLines>& step, const EntryArguments& a,
                    PyObject* held) {
    const char* name = step.function.entry;
    const EntryLines& lines = step.lines;
    Ref credential_check = LookupName(module, TextsOf(module).AliAccessKey);
    if (!credential_check) return Leave(name, lines.client);
    int failed = 0;
    Ref client = ClientFor(module, credential_check.get(), a.a_id, a.a_secret, a.region_id, failed);
    if (!client) return Leave(name, lines.client);
    if (failed < 0) return Leave(name, lines.clientCheck);
    if (failed) return client.release();

    PyObject* result = BringRecord(module, step, a, held, client.get());
    // After a failed step the next call starts with a new client, in case
    // the failure lies in the client's connections.
    const int result_failed = result == nullptr ? 1 : StartsWithFailMarker(result);
    if (result_failed != 0) {
        DropKeptClient(module);
        if (result_failed < 0) PyErr_Clear();  // the text form is taken again by the caller
    }
    return result;
}

}  // namespace

PyObject* Tarvex(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const Step<EntryLines>& kStep = steps::kTarvex;
    EntryArguments a;
    if (!ParseEntryArguments(args, kwargs, "OOOOOOO:Tarvex", a)) {
        return Leave(kStep.function.entry, kStep.function.definition);
    }
    return SetRecord(module, kStep, a, nullptr);
}

// Answers None when the record holds NewIP already, so that a caller checking
// a record it believes set can tell "nothing to do" from "put back".
PyObject* RepairDomainRecord(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const Step<EntryLines>& kStep = steps::kRepairDomainRecord;
    EntryArguments a;
    if (!ParseEntryArguments(args, kwargs, "OOOOOOO:RepairDomainRecord", a)) {
        return Leave(kStep.function.entry, kStep.function.definition);
    }
    return SetRecord(module, kStep, a, Py_None);
}

}  // namespace corvane::velmora
