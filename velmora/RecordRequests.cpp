#include "velmora/RecordRequests.h"

#include <algorithm>

#include "velmora/PythonCalls.h"

namespace corvane::velmora {
namespace {

// How much of an answer the error for one without a record id quotes.
constexpr Py_ssize_t kQuotedAnswer = 60;

// Raises ValueError saying that `answer` holds no record id.
void RaiseNoRecordId(PyObject* answer) {
    Ref quoted;
    if (PyBytes_Check(answer)) {
        quoted = Ref(PyBytes_FromStringAndSize(PyBytes_AS_STRING(answer),
                                               std::min(PyBytes_GET_SIZE(answer), kQuotedAnswer)));
    } else {
        quoted = Ref::Borrowed(Py_None);
    }
    if (!quoted) return;
    PyErr_Format(PyExc_ValueError, "the service's answer holds no record id: %R", quoted.get());
}

// True when `document` is an object holding a RecordId that is a non-empty
// text or a number.
bool HoldsRecordId(const Texts& t, PyObject* document) {
    if (!PyDict_Check(document)) return false;
    PyObject* id = PyDict_GetItemWithError(document, t.RecordId);
    if (id == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (PyUnicode_Check(id)) return PyUnicode_GET_LENGTH(id) > 0;
    return PyLong_Check(id) && !PyBool_Check(id);
}

}  // namespace

Ref NewRequest(PyObject* module, PyObject* request_name) {
    const Texts& t = TextsOf(module);
    Ref request_class = LookupName(module, request_name);
    if (!request_class) return Ref();
    Ref request(PyObject_CallNoArgs(request_class.get()));
    if (!request || !CallMethod(request.get(), t.set_protocol_type, t.https)) return Ref();
    return request;
}

Ref ErrorCode(const Texts& t, PyObject* error) {
    if (error == nullptr || !PyObject_HasAttr(error, t.get_error_code)) return Ref();
    Ref code(PyObject_CallMethodNoArgs(error, t.get_error_code));
    if (!code) PyErr_Clear();
    return code;
}

bool ClearDuplicateAnswer(const Texts& t) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PendingError error = PendingError::Fetch();
    Ref code = ErrorCode(t, error.value());
    if (code && PyUnicode_Check(code.get()) &&
        PyUnicode_CompareWithASCIIString(code.get(), "DomainRecordDuplicate") == 0) {
        return true;
    }
    error.Restore();
    return false;
}

Ref ParseAnswer(PyObject* module, PyObject* answer) {
    const Texts& t = TextsOf(module);
    // str(answer, encoding="utf-8"): bytes-like only, strict decoding.
    Ref text(PyUnicode_FromEncodedObject(answer, "utf-8", "strict"));
    if (!text) return Ref();
    Ref json = LookupName(module, t.json);
    if (!json) return Ref();
    return CallMethod(json.get(), t.loads, text.get());
}

bool ChangeRecord(PyObject* module, const RecordChange& change, const Sender& send,
                  ChangeProgress& progress) {
    const Texts& t = TextsOf(module);
    Ref request = NewRequest(module, change.requestName);
    if (!request) return false;
    progress.failedLine = change.acceptFormatLine;
    if (!CallMethod(request.get(), t.set_accept_format, t.json)) return false;
    for (const RequestField& field : change.fields) {
        progress.failedLine = field.line;
        if (!CallMethod(request.get(), field.setter, field.value)) return false;
    }
    progress.failedLine = change.sendLine;
    Ref answer = send(request.get());
    if (!answer) return ClearDuplicateAnswer(t);
    progress.answered = true;
    if (!LookupName(module, t.json)) return false;
    // An answer that is no JSON document is no record id either: the error
    // says so rather than where the parser stopped.
    Ref document = ParseAnswer(module, answer.get());
    if (!document) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
        PyErr_Clear();
    }
    if (!document || !HoldsRecordId(t, document.get())) {
        RaiseNoRecordId(answer.get());
        return false;
    }
    return true;
}

}  // namespace corvane::velmora
