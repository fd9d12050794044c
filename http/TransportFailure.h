#pragma once

namespace corvane::http {

// Why a request got no usable answer, as far as the transport goes: the kind
// of what HttpClient's last failed Send met (its words are in
// GetLastErrorText()). An answer that came whole with an error status is
// not a transport failure.
enum class TransportFailure {
    kBadUrl,           // the URL cannot be opened (not http(s), no host, ...): Open's, never Send's
    kNameNotResolved,  // the host's name gave no address (of the family asked for)
    kRefused,          // no connection: refused or unreachable
    kTls,              // the TLS handshake failed or the peer's certificate was refused
    kTimedOut,         // the deadline passed, or the server went quiet too long
    kTooLong,          // the body is over the largest size
    kCutShort,         // the connection ended before the whole answer came
    kAborted,          // the program ended the request
    kOther,            // anything else libcurl reports
};

}  // namespace corvane::http
