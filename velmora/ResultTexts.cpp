/*
 * Builds the module's result texts. FailureText turns the pending Exception into the prefix
 * followed by its str, and records a traceback line through Leave at whichever step fails.
 * StartsWithFailMarker checks the first character of str(value) against kFailMarker. SuccessText
 * joins four fixed texts and four values in alternating pairs with the general addition.
 */
#include "velmora/ResultTexts.h"

#include <utility>

#include "velmora/Traceback.h"

namespace corvane::velmora {

PyObject* FailureText(const char* function, PyObject* prefix, int failed_line, int except_line,
                      int text_line) {
    // Exceptions outside Exception, such as KeyboardInterrupt, are not turned into text; they stay
    // pending and are reported at the failed step's line.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        return Leave(function, failed_line);
    }
    PendingError error = PendingError::Fetch();
    if (error.value() == nullptr) return Leave(function, except_line);
    Ref text(PyObject_Str(error.value()));
    if (!text) return Leave(function, text_line);
    PyObject* result = PyUnicode_Concat(prefix, text.get());
    if (result == nullptr) return Leave(function, text_line);
    return result;
}

int StartsWithFailMarker(PyObject* value) {
    Ref text(PyObject_Str(value));
    if (!text) return -1;
    // An empty text cannot begin with the marker, and reading index 0 of it would fail.
    if (PyUnicode_GET_LENGTH(text.get()) == 0) return 0;
    return PyUnicode_ReadChar(text.get(), 0) == kFailMarker ? 1 : 0;
}

Ref SuccessText(const Texts& t, PyObject* domain, PyObject* set_rr, PyObject* type,
                PyObject* new_ip) {
    const std::pair<PyObject*, PyObject*> parts[] = {
        {t.successDomain, domain},
        {t.successHost, set_rr},
        {t.successType, type},
        {t.successValue, new_ip},
    };
    Ref text;
    for (const auto& [fixed, value] : parts) {
        // The first fixed text is taken as it is, so the result always begins with t.successDomain
        // and not with a value.
        if (text) {
            text = Ref(PyNumber_Add(text.get(), fixed));
            if (!text) return Ref();
        } else {
            text = Ref::Borrowed(fixed);
        }
        text = Ref(PyNumber_Add(text.get(), value));
        if (!text) return Ref();
    }
    return text;
}

}  // namespace corvane::velmora
