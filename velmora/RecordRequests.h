// The requests the module sends and what it reads of the answers: making a
// request, the record-changing request (update, add), the service's error
// codes.
#pragma once

#include <functional>
#include <span>

#include "velmora/ModuleState.h"
#include "velmora/Ref.h"

namespace corvane::velmora {

// Sends one request and answers its body: null with an error pending when the
// call failed.
using Sender = std::function<Ref(PyObject* request)>;

// A new request of the class the module's namespace names `request_name` now,
// set to go over HTTPS. Null with an error pending.
Ref NewRequest(PyObject* module, PyObject* request_name);

// The service's error code of `error` (an exception of the SDK, which tells
// it through get_error_code); null without an error pending when it has none.
Ref ErrorCode(const Texts& t, PyObject* error);

// True when the pending exception is the service's answer that the record
// asked for exists already (error code "DomainRecordDuplicate"); the
// exception is then cleared. Any other exception stays pending.
bool ClearDuplicateAnswer(const Texts& t);

// One field a record request is given, and the line its setter stands on.
struct RequestField {
    int line;
    PyObject* setter;
    PyObject* value;
};

// Where a record change stopped.
struct ChangeProgress {
    int failedLine = 0;     // the statement that failed
    bool answered = false;  // the service answered: the fault lies in its answer
};

// A record-changing request: the class the module's namespace names
// `requestName` now, the fields it is given in order, and the lines its
// statements stand on.
struct RecordChange {
    PyObject* requestName;
    int acceptFormatLine;
    std::span<const RequestField> fields;
    int sendLine;
};

// Makes the request of `change` (https, json), gives it its fields in order
// and sends it through `send`. Done when the service answers a JSON document
// holding the record's id, or that the record exists already; a call that
// returns anything else (a "200 OK" with some other body) did not set the
// record. False with an exception pending on failure.
bool ChangeRecord(PyObject* module, const RecordChange& change, const Sender& send,
                  ChangeProgress& progress);

// Parses an answer of the service: str(answer, encoding="utf-8") given to
// the module's json.loads. Null with an error pending.
Ref ParseAnswer(PyObject* module, PyObject* answer);

}  // namespace corvane::velmora
