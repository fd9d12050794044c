/*
 * Resolves names the way module code does (module globals, then built-ins) and wraps two small
 * call forms. Each returns an empty Ref with an error pending on failure; OptionalAttr alone can
 * also return an empty Ref with no error, when the attribute is simply missing.
 */
#include "velmora/PythonCalls.h"

namespace corvane::velmora {

Ref LookupName(PyObject* module, PyObject* name) {
    PyObject* globals = PyModule_GetDict(module);
    if (globals == nullptr) return Ref();
    PyObject* found = PyDict_GetItemWithError(globals, name);
    // PyDict_GetItemWithError hands out a borrowed reference, so Borrowed takes one of its own
    // before the Ref owns it.
    if (found != nullptr) return Ref::Borrowed(found);
    // Null without an error means the key is absent; null with an error means the lookup itself
    // failed, for example when hashing or comparing a key raised.
    if (PyErr_Occurred()) return Ref();
    PyObject* builtins = PyEval_GetBuiltins();
    if (builtins != nullptr) {
        found = PyDict_GetItemWithError(builtins, name);
        if (found != nullptr) return Ref::Borrowed(found);
        if (PyErr_Occurred()) return Ref();
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return Ref();
}

Ref CallMethodLong(PyObject* obj, PyObject* method, long value) {
    Ref arg(PyLong_FromLong(value));
    if (!arg) return Ref();
    return CallMethod(obj, method, arg.get());
}

Ref OptionalAttr(PyObject* obj, PyObject* name) {
    Ref value(PyObject_GetAttr(obj, name));
    // Only AttributeError counts as "missing"; any other error from the lookup stays pending.
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return value;
}

}  // namespace corvane::velmora
