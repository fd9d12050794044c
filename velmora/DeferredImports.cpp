#include "velmora/DeferredImports.h"

#include "velmora/Ref.h"

namespace corvane::velmora {
namespace {

constexpr const char* kPackage = "aliyunsdkcore.auth.algorithm";
constexpr const char* kModule = "aliyunsdkcore.auth.algorithm.sha_hmac256";
constexpr const char* kAttribute = "sha_hmac256";

// importlib.util's recipe for a lazy import: the module's spec with its
// loader wrapped in a LazyLoader, entered in sys.modules and on its package.
bool LoadLazily() {
    PyObject* modules = PyImport_GetModuleDict();                        // borrowed
    if (PyDict_GetItemString(modules, kModule) != nullptr) return true;  // already there
    Ref util(PyImport_ImportModule("importlib.util"));
    if (!util) return false;
    // Imports the packages above it, which the client's import runs anyway.
    Ref spec(PyObject_CallMethod(util.get(), "find_spec", "s", kModule));
    if (!spec || spec.get() == Py_None) return false;
    Ref loader(PyObject_GetAttrString(spec.get(), "loader"));
    if (!loader) return false;
    Ref lazy(PyObject_CallMethod(util.get(), "LazyLoader", "O", loader.get()));
    if (!lazy || PyObject_SetAttrString(spec.get(), "loader", lazy.get()) < 0) return false;
    Ref module(PyObject_CallMethod(util.get(), "module_from_spec", "O", spec.get()));
    if (!module) return false;
    if (PyDict_SetItemString(modules, kModule, module.get()) < 0) return false;
    Ref done(PyObject_CallMethod(lazy.get(), "exec_module", "O", module.get()));
    PyObject* package = PyDict_GetItemString(modules, kPackage);  // borrowed
    if (!done || package == nullptr ||
        PyObject_SetAttrString(package, kAttribute, module.get()) < 0) {
        PyErr_Clear();
        PyDict_DelItemString(modules, kModule);
        return false;
    }
    return true;
}

}  // namespace

void DeferKeyPairSigning() {
    if (!LoadLazily()) PyErr_Clear();
}

}  // namespace corvane::velmora
