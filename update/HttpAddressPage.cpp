/*
 * Turns one GET of an IP page over the shared requester into a PageAnswer. An empty URL fails at
 * once as kNoPageSet. Any response, an error status included, counts as received with its status.
 * A transport failure keeps the client's text, and its kind is mapped onto a SourceFailureKind.
 */
#include "update/HttpAddressPage.h"

#include <algorithm>

namespace corvane::update {
namespace {

// Maps the client's error kinds onto the pass's. A bad URL, an abort and anything unnamed all
// become kOther; a bad URL still gets its own wording in Fetch.
SourceFailureKind FailureKindOf(http::ErrorKind kind) {
    switch (kind) {
        case http::ErrorKind::kNameNotResolved:
            return SourceFailureKind::kNameNotResolved;
        case http::ErrorKind::kRefused:
            return SourceFailureKind::kRefused;
        case http::ErrorKind::kTls:
            return SourceFailureKind::kTls;
        case http::ErrorKind::kTimedOut:
            return SourceFailureKind::kTimedOut;
        case http::ErrorKind::kTooLong:
            return SourceFailureKind::kTooLong;
        case http::ErrorKind::kCutShort:
            return SourceFailureKind::kCutShort;
        case http::ErrorKind::kHttpStatus:
            return SourceFailureKind::kPageStatus;
        case http::ErrorKind::kBadUrl:
        case http::ErrorKind::kAborted:
        case http::ErrorKind::kOther:
            break;
    }
    return SourceFailureKind::kOther;
}

}  // namespace

PageAnswer HttpAddressPage::Fetch(const Text& url, const PageFetch& fetch) {
    PageAnswer answer;
    if (url.empty()) {
        answer.failure = "no IP page is set";
        answer.failureKind = SourceFailureKind::kNoPageSet;
        return answer;
    }
    http::Request request;
    request.url = url;
    request.cookies = http::Cookies::kJar;
    request.maxBodyBytes = maxAnswerBytes_;
    // The shorter bound wins: a fetch asking for 90 s from a page built with 60 s gets 60 s.
    request.deadline = std::min(fetch.deadline, deadline_);
    if (fetch.family) {
        request.family = *fetch.family == IpFamily::kIPv4 ? http::AddressFamily::kIPv4
                                                          : http::AddressFamily::kIPv6;
    }
    const http::RequestResult result = requests_.Perform(request);
    if (result.Ok()) {
        answer.received = true;
        answer.status = result.Value().status;
        // The whole body, a NUL byte included: the reader refuses such an
        // answer rather than taking what stands before the NUL.
        answer.body = text::Utf8ToGbk(result.Value().body);
        return answer;
    }
    const http::RequestError& error = result.Error();
    // An error that carries an HTTP status means the server did answer, so only that status is
    // kept and no body is set.
    if (const auto status = error.Status()) {
        // An error page is an answer: the reader tells its status.
        answer.received = true;
        answer.status = *status;
        return answer;
    }
    answer.failure = error.Kind() == http::ErrorKind::kBadUrl
                         ? Text("cannot open the IP page's address")
                         : error.What();
    answer.failureKind = FailureKindOf(error.Kind());
    return answer;
}

}  // namespace corvane::update
