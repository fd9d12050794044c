/*
 * Maps a RequestError's stored failure to its public ErrorKind and, for a failed status, to its
 * code.
 */
#include "http/Request.h"

namespace corvane::http {
namespace {

// Each transport failure maps to the kind of the same name; kOther, and any value outside the
// listed ones, falls through to ErrorKind::kOther.
ErrorKind KindOf(TransportFailure failure) {
    switch (failure) {
        case TransportFailure::kBadUrl:
            return ErrorKind::kBadUrl;
        case TransportFailure::kNameNotResolved:
            return ErrorKind::kNameNotResolved;
        case TransportFailure::kRefused:
            return ErrorKind::kRefused;
        case TransportFailure::kTls:
            return ErrorKind::kTls;
        case TransportFailure::kTimedOut:
            return ErrorKind::kTimedOut;
        case TransportFailure::kTooLong:
            return ErrorKind::kTooLong;
        case TransportFailure::kCutShort:
            return ErrorKind::kCutShort;
        case TransportFailure::kAborted:
            return ErrorKind::kAborted;
        case TransportFailure::kOther:
            break;
    }
    return ErrorKind::kOther;
}

}  // namespace

ErrorKind RequestError::Kind() const {
    // The variant holds either a transport failure or a FailedStatus, so anything not carried by
    // the transport is kHttpStatus.
    if (const auto* failure = std::get_if<TransportFailure>(&failure_)) return KindOf(*failure);
    return ErrorKind::kHttpStatus;
}

std::optional<int> RequestError::Status() const {
    // Only a FailedStatus carries a code, and FailedStatus::Of has already checked it to be three
    // digits and not 2xx.
    if (const auto* status = std::get_if<FailedStatus>(&failure_)) return status->Code();
    return std::nullopt;
}

}  // namespace corvane::http
