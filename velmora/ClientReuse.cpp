#include "velmora/ClientReuse.h"

#include "velmora/ModuleState.h"
#include "velmora/PythonCalls.h"
#include "velmora/ResultTexts.h"

namespace corvane::velmora {
namespace {

// Same object, or equal by the usual equality; an error counts as unequal.
bool SameKeyPart(PyObject* kept, PyObject* given) {
    if (kept == given) return true;
    if (kept == nullptr || given == nullptr) return false;
    const int same = PyObject_RichCompareBool(kept, given, Py_EQ);
    if (same < 0) PyErr_Clear();
    return same == 1;
}

}  // namespace

Ref ClientFor(PyObject* module, PyObject* factory, PyObject* id, PyObject* secret, PyObject* region,
              int& failed) {
    ModuleState* state = StateOf(module);
    KeptClient& kept = state->kept;
    Ref client_class = LookupName(module, state->texts.AcsClient);
    if (!client_class) PyErr_Clear();  // AliAccessKey reports it when it needs it
    failed = 0;
    if (kept.client != nullptr && kept.factory == factory &&
        kept.clientClass == client_class.get() && SameKeyPart(kept.id, id) &&
        SameKeyPart(kept.secret, secret) && SameKeyPart(kept.region, region)) {
        return Ref::Borrowed(kept.client);
    }
    ForgetClient(kept);
    Ref client(PyObject_CallFunctionObjArgs(factory, id, secret, region, nullptr));
    if (!client) return Ref();
    failed = StartsWithFailMarker(client.get());
    if (failed != 0) return client;
    // The factory may have run this module's functions meanwhile: what they
    // kept gives way to this client.
    ForgetClient(kept);
    kept.factory = Py_NewRef(factory);
    kept.clientClass = Py_XNewRef(client_class.get());
    kept.id = Py_NewRef(id);
    kept.secret = Py_NewRef(secret);
    kept.region = Py_NewRef(region);
    kept.client = Py_NewRef(client.get());
    return client;
}

void DropKeptClient(PyObject* module) {
    PendingError error;
    if (PyErr_Occurred()) error = PendingError::Fetch();
    ForgetClient(StateOf(module)->kept);
    if (error) error.Restore();
}

}  // namespace corvane::velmora
