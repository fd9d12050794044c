// The velmora extension module: sets DNS records of domains at Alibaba Cloud
// DNS through Alibaba Cloud's Python SDK.
//
// Namespace, bound in this order by the import: json, AcsClient,
// DescribeDomainRecordsRequest, UpdateDomainRecordRequest,
// AddDomainRecordRequest, AliAccessKey, GetDNSRecordId, UpdateDomainRecord,
// Tarvex, FindDNSRecord, AddDomainRecord, RepairDomainRecord, SettleRecords.
// Every function looks the names it uses up in the module's namespace at the
// moment of the call (built-ins as the fallback), so a name replaced after
// import changes the next call.
//
// The service's record decides what is sent: a record that already holds the
// address is left alone (no update request), a missing one is added, any
// other is updated. An update or an addition the service refuses as a
// duplicate of what is there has nothing left to do, so it counts as done;
// any other answer counts only when it names the record's id.
//
// The step functions turn every Exception into their "×" text; anything
// outside Exception (KeyboardInterrupt, SystemExit) passes through. An exception
// that leaves a function gets one traceback entry "velmora.<name>" in file
// "velmora.py" at the line of the statement that failed (Traceback.h).
//
// Every request the module builds goes over HTTPS; the SDK verifies the peer's
// certificate (its verify setting stays on). Every answer is bounded in size
// and time (BoundedTransport.h).
//
// Initialisation is in two phases: PyInit_velmora hands the interpreter the
// definition (kModule), which creates the module with its zeroed state; the
// exec slot (Exec) makes the state's texts, then runs the imports and binds the
// functions in the order above. During the imports, SDK modules the module
// never uses load at their first use (DeferredImports.h). Each module object has a state of its own
// (ModuleState: the interned texts, the kept client and the transport's
// classes), released with it.

#include <array>
#include <cstddef>

#include "velmora/DeferredImports.h"
#include "velmora/ModuleState.h"
#include "velmora/ModuleTable.h"
#include "velmora/Ref.h"
#include "velmora/Traceback.h"

namespace corvane::velmora {
namespace {

// The runtime's records of the module's functions, made from the table once
// and kept for the process: the function objects point into them.
using MethodRecords = std::array<PyMethodDef, kFunctions.size()>;

MethodRecords MakeMethodRecords() {
    MethodRecords records{};
    for (std::size_t i = 0; i < kFunctions.size(); ++i) {
        records[i] = {
            .ml_name = kFunctions[i]->Name(),
            .ml_meth = reinterpret_cast<PyCFunction>(
                reinterpret_cast<void (*)()>(kFunctions[i]->function)),
            .ml_flags = METH_VARARGS | METH_KEYWORDS,
            .ml_doc = nullptr,
        };
    }
    return records;
}

constexpr const char* kInitName = "init velmora";

// `import <name>`, absolute, with the module's namespace as globals.
bool ImportModule(PyObject* module, const char* name, int lineno) {
    Ref name_obj(PyUnicode_FromString(name));
    if (!name_obj) return Leave(kInitName, lineno), false;
    Ref imported(PyImport_ImportModuleLevelObject(name_obj.get(), PyModule_GetDict(module), nullptr,
                                                  nullptr, 0));
    if (!imported) return Leave(kInitName, lineno), false;
    if (PyModule_AddObjectRef(module, name, imported.get()) < 0) {
        return Leave(kInitName, lineno), false;
    }
    return true;
}

// `from <from> import <name>`, absolute, with the module's namespace as globals.
bool ImportFrom(PyObject* module, const char* from, const char* name, int lineno) {
    Ref from_obj(PyUnicode_FromString(from));
    Ref name_obj(PyUnicode_FromString(name));
    if (!from_obj || !name_obj) return Leave(kInitName, lineno), false;
    Ref fromlist(PyTuple_Pack(1, name_obj.get()));
    if (!fromlist) return Leave(kInitName, lineno), false;
    Ref source(PyImport_ImportModuleLevelObject(from_obj.get(), PyModule_GetDict(module), nullptr,
                                                fromlist.get(), 0));
    if (!source) return Leave(kInitName, lineno), false;
    Ref value(PyObject_GetAttr(source.get(), name_obj.get()));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return Leave(kInitName, lineno), false;
        }
        PyErr_Clear();
        Ref message(PyUnicode_FromFormat("cannot import name %S", name_obj.get()));
        if (message) PyErr_SetImportError(message.get(), from_obj.get(), nullptr);
        return Leave(kInitName, lineno), false;
    }
    if (PyModule_AddObjectRef(module, name, value.get()) < 0) {
        return Leave(kInitName, lineno), false;
    }
    return true;
}

// The SDK's client sets `session` last in its constructor, and its destructor
// reads it: a constructor that raised (a key part of None, say) leaves an
// object whose destructor raises AttributeError, which the runtime prints on
// standard error at every pass. A class default of None lets that destructor
// pass quietly; every client that was made sets its own.
bool GiveClientsADefaultSession(PyObject* module, const Texts& texts) {
    PyObject* client_class = PyDict_GetItemWithError(PyModule_GetDict(module), texts.AcsClient);
    if (client_class == nullptr || !PyType_Check(client_class)) return !PyErr_Occurred();
    Ref session(PyUnicode_FromString("session"));
    if (!session) return false;
    if (Ref present{PyObject_GetAttr(client_class, session.get())}) return true;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    return PyObject_SetAttr(client_class, session.get(), Py_None) == 0;
}

// The module's execution: the texts of its state, then the load sequence,
// the imports and then the functions, each bound in its order. On failure the
// import machinery drops the module again, and a later import creates and
// executes a new one.
int Exec(PyObject* module) {
    ModuleState* state = StateOf(module);
    if (state == nullptr) {
        PyErr_SetString(PyExc_SystemError, "velmora: the module has no state");
        return -1;
    }
    if (!MakeTexts(state->texts)) return -1;
    {
        const DeferredImports deferred;
        for (const Import& import : kImports) {
            const bool imported = import.from == nullptr
                                      ? ImportModule(module, import.name, import.line)
                                      : ImportFrom(module, import.from, import.name, import.line);
            if (!imported) return -1;
        }
    }
    if (!GiveClientsADefaultSession(module, state->texts)) return -1;
    Ref name(PyModule_GetNameObject(module));
    if (!name) return -1;
    static MethodRecords methods = MakeMethodRecords();
    for (std::size_t i = 0; i < methods.size(); ++i) {
        Ref function(PyCFunction_NewEx(&methods[i], module, name.get()));
        if (!function || PyModule_AddObjectRef(module, methods[i].ml_name, function.get()) < 0) {
            Leave(kInitName, kFunctions[i]->definition);
            return -1;
        }
    }
    return 0;
}

PyModuleDef_Slot kSlots[] = {
    {.slot = Py_mod_exec, .value = reinterpret_cast<void*>(Exec)},
    {.slot = 0, .value = nullptr},
};

PyModuleDef kModule = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "velmora",
    .m_doc = nullptr,
    .m_size = sizeof(ModuleState),  // the texts, the kept client and the transport
    .m_methods = nullptr,           // bound after the imports, see Exec()
    .m_slots = kSlots,
    .m_traverse = TraverseState,
    .m_clear = ClearState,
    .m_free = FreeState,
};

}  // namespace
}  // namespace corvane::velmora

PyMODINIT_FUNC PyInit_velmora(void) { return PyModuleDef_Init(&corvane::velmora::kModule); }
