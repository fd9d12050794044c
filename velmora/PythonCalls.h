// Finding names and calling methods the way the module's functions do.
#pragma once

#include "velmora/Ref.h"

namespace corvane::velmora {

// Looks `name` up in the module's namespace, then among the built-ins; raises
// NameError when it is in neither. Returns a new reference or nullptr.
Ref LookupName(PyObject* module, PyObject* name);

// obj.method(*args), each argument passed as it is (never unpacked).
template <typename... Args>
Ref CallMethod(PyObject* obj, PyObject* method, Args... args) {
    Ref bound(PyObject_GetAttr(obj, method));
    if (!bound) return Ref();
    return Ref(PyObject_CallFunctionObjArgs(bound.get(), static_cast<PyObject*>(args)..., nullptr));
}

// obj.method(value) with an int.
Ref CallMethodLong(PyObject* obj, PyObject* method, long value);

// An attribute that may be missing: a new reference, an empty Ref without an
// error when there is none, or an empty Ref with the error pending when
// looking it up failed otherwise.
Ref OptionalAttr(PyObject* obj, PyObject* name);

}  // namespace corvane::velmora
