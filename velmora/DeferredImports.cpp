/*
 * Puts a meta path finder in front of sys.meta_path. For two SDK module names, it takes the spec
 * the standard PathFinder gives and wraps that spec's loader in importlib.util.LazyLoader. Every
 * other name falls through to the later finders. The finder is a bare module object holding a
 * find_spec C function, which is all the import system calls on it. DeferredImports inserts the
 * finder when constructed and removes it when destroyed.
 */
#include "velmora/DeferredImports.h"

#include <array>
#include <string_view>

namespace corvane::velmora {
namespace {

constexpr std::array<std::string_view, 2> kDeferred = {
    "aliyunsdkcore.auth.algorithm.sha_hmac256",
    "aliyunsdkcore.vendored.requests.packages.chardet",
};

bool IsDeferred(PyObject* name) {
    Py_ssize_t size = 0;
    // A name that cannot be encoded counts as not deferred, and its error is cleared so the import
    // goes on normally.
    const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return false;
    }
    const std::string_view text(utf8, static_cast<std::size_t>(size));
    for (std::string_view deferred : kDeferred)
        if (text == deferred) return true;
    return false;
}

// find_spec(fullname, path=None, target=None) of a meta path finder: for the
// deferred names, what the path finder finds, with its loader wrapped in a
// LazyLoader; None (ask the next finder) for every other.
PyObject* FindDeferred(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    // METH_FASTCALL passes positional arguments only, so find_spec here takes one to three of them
    // and no keywords.
    if (nargs < 1 || nargs > 3 || !PyUnicode_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "find_spec(fullname, path=None, target=None)");
        return nullptr;
    }
    if (!IsDeferred(args[0])) Py_RETURN_NONE;
    PyObject* path = nargs > 1 ? args[1] : Py_None;
    Ref machinery(PyImport_ImportModule("importlib.machinery"));
    if (!machinery) return nullptr;
    Ref path_finder(PyObject_GetAttrString(machinery.get(), "PathFinder"));
    if (!path_finder) return nullptr;
    // The target argument is not passed on. PathFinder searches path, or sys.path when path is
    // None.
    Ref found(PyObject_CallMethod(path_finder.get(), "find_spec", "OO", args[0], path));
    // None (not found) goes back as it is, so the import system asks the next finder.
    if (!found || found.get() == Py_None) return found.release();
    Ref loader(PyObject_GetAttrString(found.get(), "loader"));
    if (!loader) return nullptr;
    // A spec without a loader has nothing to wrap and is returned unchanged.
    if (loader.get() == Py_None) return found.release();
    Ref util(PyImport_ImportModule("importlib.util"));
    if (!util) return nullptr;
    Ref lazy(PyObject_CallMethod(util.get(), "LazyLoader", "O", loader.get()));
    if (!lazy || PyObject_SetAttrString(found.get(), "loader", lazy.get()) < 0) return nullptr;
    return found.release();
}

PyMethodDef kFindDeferred = {
    .ml_name = "find_spec",
    .ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FindDeferred)),
    .ml_flags = METH_FASTCALL,
    .ml_doc = nullptr,
};

// The finder: a module object whose find_spec is the function above.
Ref MakeFinder() {
    Ref finder(PyModule_New("velmora deferred imports"));
    if (!finder) return {};
    // The function has no self: it receives null as its first argument.
    Ref function(PyCFunction_NewEx(&kFindDeferred, nullptr, nullptr));
    if (!function || PyModule_AddObjectRef(finder.get(), "find_spec", function.get()) < 0) {
        return {};
    }
    return finder;
}

}  // namespace

DeferredImports::DeferredImports() {
    PyObject* meta_path = PySys_GetObject("meta_path");  // borrowed
    Ref finder = MakeFinder();
    if (!finder || meta_path == nullptr || !PyList_Check(meta_path) ||
        PyList_Insert(meta_path, 0, finder.get()) < 0) {
        PyErr_Clear();
        return;
    }
    finder_ = std::move(finder);
}

DeferredImports::~DeferredImports() {
    if (!finder_) return;
    // Kept over an error the imports may have left set.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* meta_path = PySys_GetObject("meta_path");  // borrowed
    if (meta_path != nullptr && PyList_Check(meta_path)) {
        // Compares by identity and removes only the first match found from the end.
        for (Py_ssize_t i = PyList_GET_SIZE(meta_path) - 1; i >= 0; --i) {
            if (PyList_GET_ITEM(meta_path, i) == finder_.get()) {
                PySequence_DelItem(meta_path, i);
                break;
            }
        }
    }
    // Errors from the removal are discarded and the error that was pending before is put back.
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

}  // namespace corvane::velmora
