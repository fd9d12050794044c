#pragma once

// The program's own requests as values: what to ask (Request), what came
// (Response) and why nothing usable came (RequestError, with its kind).
// Requester runs them; the callers never see the client's numeric options.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/TransportFailure.h"
#include "text/TextCodec.h"

namespace corvane::http {

using text::Text;
using Bytes = std::string;

enum class AddressFamily { kAny, kIPv4, kIPv6 };

// Where cookies live, and so who follows redirects (both are followed):
// kSession   libcurl's cookie engine, kept for the client's life; libcurl
//            follows the redirects itself;
// kJar       the client's own jar; the client follows each hop, carrying the
//            jar's cookies along.
enum class Cookies { kSession, kJar };

struct Request {
    Text verb = "GET";
    Text url;
    std::vector<std::pair<Text, Text>> headers;  // each replaces one of its name
    Bytes body;
    AddressFamily family = AddressFamily::kAny;  // a name resolves to this family only
    // The whole request, redirects included; at least 1 ms.
    std::chrono::milliseconds deadline{60000};
    // The longest body read; a longer one ends the request. At least 1 byte.
    std::size_t maxBodyBytes = 64 * 1024;
    Cookies cookies = Cookies::kSession;
    // A user name and password sent with HTTP Basic authentication. libcurl
    // sends them to the URL's own host only, never to one a redirect leads
    // to, so they go with Cookies::kSession only.
    std::optional<std::pair<Text, Text>> basicAuth;
};

// A whole answer with a success status (2xx).
struct Response {
    int status = 0;
    Bytes body;
};

enum class ErrorKind {
    kBadUrl,
    kNameNotResolved,
    kRefused,
    kTls,
    kTimedOut,
    kTooLong,
    kCutShort,
    kAborted,
    kOther,
    kHttpStatus,  // a whole answer whose status is not a success
};

// A status that is not a success: three digits, not 2xx. There is no other
// way to make one, so an error of this kind always carries a real status.
class FailedStatus {
public:
    [[nodiscard]] static std::optional<FailedStatus> Of(int status) {
        if (status < 100 || status > 999 || (status >= 200 && status <= 299)) return std::nullopt;
        return FailedStatus(status);
    }
    [[nodiscard]] int Code() const { return code_; }

private:
    explicit FailedStatus(int code) : code_(code) {}
    int code_;
};

class RequestError {
public:
    // A failure on the way: `text` is the client's reason as the log shows it.
    RequestError(TransportFailure failure, Text text) : failure_(failure), text_(std::move(text)) {}
    explicit RequestError(FailedStatus status)
        : failure_(status), text_("HTTP " + std::to_string(status.Code())) {}

    [[nodiscard]] ErrorKind Kind() const;
    // The status of a kHttpStatus error, else none.
    [[nodiscard]] std::optional<int> Status() const;
    // "HTTP 500", "no answer within 10 s", libcurl's own words, ...
    [[nodiscard]] const Text& What() const { return text_; }

private:
    std::variant<TransportFailure, FailedStatus> failure_;
    Text text_;
};

// A Response or a RequestError, never both.
class RequestResult {
public:
    RequestResult(Response response) : value_(std::move(response)) {}
    RequestResult(RequestError error) : value_(std::move(error)) {}

    [[nodiscard]] bool Ok() const { return std::holds_alternative<Response>(value_); }
    // Only when Ok().
    [[nodiscard]] const Response& Value() const { return std::get<Response>(value_); }
    // Only when not Ok().
    [[nodiscard]] const RequestError& Error() const { return std::get<RequestError>(value_); }

private:
    std::variant<Response, RequestError> value_;
};

}  // namespace corvane::http
