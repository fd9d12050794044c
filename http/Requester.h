#pragma once

#include <atomic>
#include <memory>

#include "http/Request.h"

namespace corvane::http {

class HttpClient;

// Runs the program's own requests over one HttpClient, one at a time: each
// request sets every session setting it depends on (cookies, deadline,
// largest body, family), so none is left over from the one before. One
// request, no retry: a caller that retries does so itself.
class Requester {
public:
    // Over a client of its own.
    Requester();
    // Over `client`, which must outlive it (the program's one client; tests
    // that trust their own CA or resolve names their own way).
    explicit Requester(HttpClient& client);
    ~Requester();
    Requester(const Requester&) = delete;
    Requester& operator=(const Requester&) = delete;

    [[nodiscard]] RequestResult Perform(const Request& request);

    // Ends the request in flight and every later one (each ends at once as
    // aborted). Callable from any thread at any moment.
    void Abort();
    // Whether this requester or anyone holding its client aborted the last
    // request.
    [[nodiscard]] bool WasAborted() const;

private:
    std::unique_ptr<HttpClient> own_;
    HttpClient& client_;
    std::atomic<bool> aborted_{false};
};

}  // namespace corvane::http
