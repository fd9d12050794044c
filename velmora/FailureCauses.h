// The failure texts of SettleRecords: after the kind's prefix, the cause in
// words first, then the detail (the exception's text), scrubbed of the key
// pair, signatures and signed URLs, on one line, cut to kMaxDetail
// characters.
#pragma once

#include <cstddef>

#include "velmora/Ref.h"

namespace corvane::velmora {

constexpr Py_ssize_t kMaxDetail = 200;

// What a failure came from.
enum class Cause {
    kNameNotResolved,
    kUnreachable,
    kTls,
    kNetwork,
    kTimeout,
    kTooLong,
    kCutShort,
    kNotUnderstood,
    kKeyRefused,
    kNoPermission,
    kDomainNotInAccount,
    kRecordNotInAccount,
    kThrottled,
    kTtlTooSmall,
    kConflict,
    kClockOff,
    kRecordLocked,
    kDomainForbidden,
    kRecordQuota,
    kUnavailable,
    kServiceError,
    kTooManyRecords,
    kBadArgument,
    kNoClient,
    kLocal,
};

// The cause of `error` (an exception object). `answered`: it arose while
// reading an answer that had arrived, so the answer is what went wrong.
Cause CauseOf(PyObject* module, PyObject* error, bool answered);

// Whether the fault may lie in the connection rather than in one request:
// the next call then starts with a new client.
bool IsTransportCause(Cause cause);

// Whether the way to the service is broken or too slow (no name, no
// connection, no whole answer in time): further requests would fail alike,
// each after its wait, so the call sends nothing more.
bool EndsTheCall(Cause cause);

// The texts a failure text must never hold: the key pair as given.
struct Secrets {
    PyObject* keyId;
    PyObject* keySecret;
};

// prefix + the cause's words + ": " + `detail` scrubbed and cut (nothing after
// the words when `detail` is null or empty). New reference or null.
Ref CauseText(PyObject* prefix, Cause cause, PyObject* detail, const Secrets& secrets);

// The same with str(error) as the detail.
Ref FailureCauseText(PyObject* prefix, Cause cause, PyObject* error, const Secrets& secrets);

}  // namespace corvane::velmora
