// An owned reference to a Python object, released when it goes.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace corvane::velmora {

// Owns one strong reference (or none).
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) : p_(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(p_);
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    static Ref Borrowed(PyObject* borrowed) {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// The exception being raised, taken out of the interpreter and put back (or
// dropped) as a whole.
class PendingError {
public:
    // Takes the pending exception, normalised.
    static PendingError Fetch() {
        PendingError error;
        PyErr_Fetch(&error.type_, &error.value_, &error.traceback_);
        PyErr_NormalizeException(&error.type_, &error.value_, &error.traceback_);
        return error;
    }
    PendingError() = default;
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;
    PendingError(PendingError&& other) noexcept
        : type_(std::exchange(other.type_, nullptr)),
          value_(std::exchange(other.value_, nullptr)),
          traceback_(std::exchange(other.traceback_, nullptr)) {}
    PendingError& operator=(PendingError&& other) noexcept {
        if (this != &other) {
            Clear();
            type_ = std::exchange(other.type_, nullptr);
            value_ = std::exchange(other.value_, nullptr);
            traceback_ = std::exchange(other.traceback_, nullptr);
        }
        return *this;
    }
    ~PendingError() { Clear(); }

    PyObject* value() const { return value_; }
    explicit operator bool() const { return type_ != nullptr; }

    // Raises it again; this object then holds nothing.
    void Restore() {
        PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr),
                      std::exchange(traceback_, nullptr));
    }

private:
    void Clear() {
        Py_CLEAR(type_);
        Py_CLEAR(value_);
        Py_CLEAR(traceback_);
    }

    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

}  // namespace corvane::velmora
