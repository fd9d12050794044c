// The module's traceback entries. An exception that leaves one of the
// module's functions gets one entry "velmora.<name>" in file "velmora.py" at
// the line of the statement that failed; the lines are those of the
// module's table (ModuleTable.h).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corvane::velmora {

constexpr const char* kTracebackFile = "velmora.py";

// Adds the module's traceback entry to the exception being raised.
inline void AddTraceback(const char* function, int lineno) {
    _PyTraceback_Add(function, kTracebackFile, lineno);
}

// Records the entry for an exception leaving the function and returns nullptr.
inline PyObject* Leave(const char* function, int lineno) {
    AddTraceback(function, lineno);
    return nullptr;
}

}  // namespace corvane::velmora
