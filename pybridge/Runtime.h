#pragma once

// Binding of the Python runtime library at run time.
//
// The runtime is a shared library under the program's folder
// (Profiles/dll/<library file>, the file name fixed at build time). Nothing is
// loaded until the first runtime function is called; every function is then
// looked up by name at its first call and kept. A library that cannot be
// opened or a function it does not export is a fatal error: the message names
// the library file and the function, goes to standard error and to the fatal
// error hook, and the process ends with a non-zero status.
//
// This header is internal to the bridge (it includes Python.h for the
// runtime's declarations only; nothing links against the library).

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pybridge/RuntimeLibrary.h"

namespace corvane::pybridge::runtime {

// Opens the library (once) and returns the address of `name`; never returns on
// failure.
void* Resolve(const char* name);

// Counts every call made through CORVANE_PY (for tests: an operation that must
// not reach the runtime leaves the count unchanged).
extern std::atomic<std::uint64_t> g_callCount;

template <std::size_t N>
struct Name {
    char text[N];
    constexpr Name(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

// One resolved function per name, kept for the process's lifetime.
template <Name N, typename F>
inline F Bound() {
    static F const fn = reinterpret_cast<F>(Resolve(N.text));
    g_callCount.fetch_add(1, std::memory_order_relaxed);
    return fn;
}

}  // namespace corvane::pybridge::runtime

// CORVANE_PY(PyObject_Str)(obj): calls the runtime's PyObject_Str, bound lazily.
#define CORVANE_PY(fn)                                                            \
    (::corvane::pybridge::runtime::Bound<::corvane::pybridge::runtime::Name{#fn}, \
                                         decltype(&::fn)>())
