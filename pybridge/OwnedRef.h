#pragma once

// The bridge's own references. The wrappers never count (a wrapper may stand
// for a borrowed item), so a new reference that the bridge makes for its own
// use inside one operation (a temporary str, the argument tuple, the fetched
// error) is held by an OwnedRef, which gives it back when it goes out of scope.
//
// An owner is made only through one of two named doors, so every transfer
// reads where it happens:
//   Steal(r)  - r is a new reference: the owner takes it over;
//   Borrow(r) - r is borrowed: the owner takes a reference of its own.
// Release() hands the reference on and must be used (a call that steals it,
// or a caller that receives a new reference).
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

    // Hands the reference on and empties the owner.
    [[nodiscard]] PyObject* Release() { return std::exchange(object_, nullptr); }

    // The slot itself, for runtime calls that fill it with a new reference
    // (PyErr_Fetch, on an empty owner) or replace the one it holds
    // (PyErr_NormalizeException).
    PyObject** Slot() { return &object_; }

private:
    friend OwnedRef Steal(PyObject* newReference);
    friend OwnedRef Borrow(PyObject* borrowed);

    explicit OwnedRef(PyObject* reference) : object_(reference) {}

    // Once the interpreter is shut down (or on a thread without a guard) the
    // object belongs to the finalisation: nothing more goes to the runtime.
    void GiveBack() {
        if (object_ && Live()) CORVANE_PY(Py_DecRef)(object_);
        object_ = nullptr;
    }

    PyObject* object_ = nullptr;
};

// Adopts a new reference (null allowed): the result of a runtime call that
// hands one out.
inline OwnedRef Steal(PyObject* newReference) { return OwnedRef(newReference); }

// Adopts what a wrapper stands for when the operation that made it handed
// out a new reference (GetAttrString, Call, BuildValue, ...).
inline OwnedRef Steal(const Py_Object& newReference) { return Steal(newReference.Handle()); }

// Takes a reference of its own to a borrowed object (null allowed); nothing
// is taken when the runtime is not usable on this thread.
inline OwnedRef Borrow(PyObject* borrowed) {
    if (!borrowed || !Live()) return {};
    CORVANE_PY(Py_IncRef)(borrowed);
    return OwnedRef(borrowed);
}

// A block of the runtime's allocator (e.g. a wide copy of a str), freed with
// it.
struct RuntimeMemoryFree {
    void operator()(void* block) const { CORVANE_PY(PyMem_Free)(block); }
};
template <typename T>
using RuntimeMemory = std::unique_ptr<T, RuntimeMemoryFree>;

}  // namespace corvane::pybridge::detail
