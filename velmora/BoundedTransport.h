// Every answer of the service is bounded: at most kMaxAnswerBytes received
// and kCallTimeLimit of wall time per call of the SDK, whatever the peer
// sends (an answer that never ends, one that trickles, headers that trickle).
//
// The SDK's client sends through a requests session. The first time the
// module uses a client that has one, it mounts its own adapter for
// "https://" on it: a requests HTTPAdapter whose urllib3 pools give each new
// connection a TLS context of its own (as urllib3 does) whose sockets are the
// module's SSLSocket subclass. That socket's reads and handshake keep the
// bounds of the call under way on their thread: each waits at most for what
// is left of the call's time and counts what it received. Past either bound
// it raises the module's own exception (not an OSError), which the layers in
// between let through unchanged, closing the connection on the way out; the
// call then fails with it and the module reports it.
//
// The module never speaks plain HTTP (every request it builds is set to
// HTTPS), so "http://" keeps the session's own adapter.
#pragma once

#include <chrono>
#include <cstddef>

#include "velmora/Ref.h"

namespace corvane::velmora {

constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
constexpr std::chrono::seconds kCallTimeLimit{30};

// client.do_action_with_exception(request) within the bounds above. A client
// without a requests session (a substitute) is called as it is. Null with an
// error pending on failure.
Ref SendBounded(PyObject* module, PyObject* client, PyObject* request);

// Which bound, if any, `error` (an exception object) reports.
enum class BoundHit { kNone, kTooLong, kTooSlow };
BoundHit BoundOf(PyObject* module, PyObject* error);

}  // namespace corvane::velmora
