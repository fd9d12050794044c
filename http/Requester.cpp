/*
 * Turns a Request into HttpClient calls, and the client's outcome into a RequestResult. Perform
 * writes every session option first, then opens the request, sends it and classifies the status.
 * Abort sets a sticky flag that Perform checks after each Open.
 */
#include "http/Requester.h"

#include <algorithm>

#include "http/HttpClient.h"

namespace corvane::http {
namespace {

std::int64_t FamilyOption(AddressFamily family) {
    switch (family) {
        case AddressFamily::kIPv4:
            return kIpFamilyV4;
        case AddressFamily::kIPv6:
            return kIpFamilyV6;
        case AddressFamily::kAny:
            break;
    }
    return kIpFamilyAny;
}

RequestError Aborted() { return {TransportFailure::kAborted, "aborted"}; }

}  // namespace

// own_ is declared before client_, so it is built first and *own_ is valid by the time client_
// binds to it.
Requester::Requester() : own_(std::make_unique<HttpClient>()), client_(*own_) {}

Requester::Requester(HttpClient& client) : client_(client) {}

Requester::~Requester() = default;

RequestResult Requester::Perform(const Request& request) {
    // Limits below the floors are raised: a deadline of 0 ms becomes 1 ms, and a body limit of 0
    // becomes 1 byte.
    const auto deadline = std::max(std::chrono::milliseconds(1), request.deadline);
    const auto maxBody = std::max<std::size_t>(1, request.maxBodyBytes);
    // Jar requests pass 1 and session requests pass 0.
    client_.SetCookieMode(request.cookies == Cookies::kJar ? 1 : 0);
    client_.SetOption(kOptionKindSession, kOptionMaxBodySize, static_cast<std::int64_t>(maxBody));
    client_.SetOption(kOptionKindSession, kOptionSendDeadline,
                      static_cast<std::int64_t>(deadline.count()));
    client_.SetOption(kOptionKindSession, kOptionIpFamily, FamilyOption(request.family));
    if (!client_.Open(request.verb, request.url)) {
        return RequestError(TransportFailure::kBadUrl, "cannot open the address");
    }
    // Open clears the client's abort: one that came before it is seen here.
    if (aborted_.load()) return Aborted();
    if (request.basicAuth) {
        // The client follows a jar's redirects itself and would send them on.
        if (request.cookies != Cookies::kSession ||
            !client_.SetCredentials(request.basicAuth->first, request.basicAuth->second,
                                    kAuthTargetServer, kAuthSchemeBasic)) {
            return RequestError(TransportFailure::kBadUrl, "cannot send the credentials");
        }
    }
    for (const auto& [name, value] : request.headers) client_.SetRequestHeader(name, value);
    // A failed send with no recorded failure is reported as kOther, along with the client's error
    // text.
    if (!client_.SendBytes(request.body)) {
        return RequestError(client_.GetLastFailure().value_or(TransportFailure::kOther),
                            client_.GetLastErrorText());
    }
    const int status = client_.GetStatusCode();
    if (status >= 200 && status <= 299) return Response{status, Bytes(client_.GetResponseBody())};
    // Codes from 100 to 999 outside 2xx become a kHttpStatus error; anything else falls to the
    // line below, so status 0 gives kOther with "HTTP 0".
    if (const auto failed = FailedStatus::Of(status)) return RequestError(*failed);
    // A whole answer without a status line the client can read.
    return RequestError(TransportFailure::kOther, "HTTP " + std::to_string(status));
}

void Requester::Abort() {
    // The flag is set before the client's abort and is never cleared, so a Perform whose Open
    // clears the client's abort still stops at the check after Open, and so does every later
    // Perform.
    aborted_.store(true);
    client_.Abort();
}

// The client's own flag also counts, so an abort made by another holder of the shared client shows
// here.
bool Requester::WasAborted() const { return aborted_.load() || client_.WasAborted(); }

}  // namespace corvane::http
