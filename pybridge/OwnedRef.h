#pragma once

// The bridge's own references. The wrappers never count (a wrapper may stand
// for a borrowed item), so a new reference that the bridge makes for its own
// use inside one operation (a temporary str, the argument tuple, the fetched
// error) is held by an OwnedRef, which gives it back when it goes out of scope.
//
// Internal to the bridge: it includes the runtime's headers.

#include <memory>
#include <utility>

#include "pybridge/HostState.h"
#include "pybridge/PyObject.h"
#include "pybridge/Runtime.h"

namespace corvane::pybridge::detail {

class OwnedRef {
public:
    OwnedRef() = default;
    // Adopts a new reference (null allowed): the runtime's result of a call
    // that hands one out.
    static OwnedRef Steal(PyObject* reference) { return OwnedRef(reference); }

    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    OwnedRef(OwnedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    OwnedRef& operator=(OwnedRef&& other) noexcept {
        if (this != &other) {
            GiveBack();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~OwnedRef() { GiveBack(); }

    PyObject* Get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // A non-owning wrapper of the object, valid while this owner holds it.
    template <typename W = Py_Object>
    W View() const {
        return W(object_);
    }

    // Hands the reference on (to a runtime call that steals it, or to a
    // caller that receives a new reference) and empties the owner.
    PyObject* Release() { return std::exchange(object_, nullptr); }

    // The slot itself, for runtime calls that fill it with a new reference
    // (PyErr_Fetch, on an empty owner) or replace the one it holds
    // (PyErr_NormalizeException).
    PyObject** Slot() { return &object_; }

private:
    explicit OwnedRef(PyObject* reference) : object_(reference) {}

    // Once the interpreter is shut down (or on a thread without a guard) the
    // object belongs to the finalisation: nothing more goes to the runtime.
    void GiveBack() {
        if (object_ && Live()) CORVANE_PY(Py_DecRef)(object_);
        object_ = nullptr;
    }

    PyObject* object_ = nullptr;
};

// A block of the runtime's allocator (e.g. a wide copy of a str), freed with
// it.
struct RuntimeMemoryFree {
    void operator()(void* block) const { CORVANE_PY(PyMem_Free)(block); }
};
template <typename T>
using RuntimeMemory = std::unique_ptr<T, RuntimeMemoryFree>;

}  // namespace corvane::pybridge::detail
