// The module's result texts: "×" failure texts and the success text.
#pragma once

#include "velmora/ModuleState.h"
#include "velmora/Ref.h"

namespace corvane::velmora {

constexpr Py_UCS4 kFailMarker = 0x00D7;  // "×"

// The current exception as a step's failure text: `prefix` + str(exception).
// Exceptions outside Exception are left pending and nullptr is returned, as is
// an error raised while taking the exception's text (with the `except` line or
// the text line recorded for the traceback).
PyObject* FailureText(const char* function, PyObject* prefix, int failed_line, int except_line,
                      int text_line);

// True when the text form of `value` begins with "×"; -1 on error.
int StartsWithFailMarker(PyObject* value);

// "解析成功 -> 域名:" + Domain + " 主机:" + setRR + " 记录类型:" + Type
// + " 记录值:" + NewIP, left to right with the general addition.
Ref SuccessText(const Texts& t, PyObject* domain, PyObject* set_rr, PyObject* type,
                PyObject* new_ip);

}  // namespace corvane::velmora
