#pragma once

// A scripted page that one host name reaches over both address families: a
// TestServer on 127.0.0.1 and a listener on ::1 at the same port, so that a
// test can tell which family a request came over. The name the client uses
// for it is resolved by the client itself (HttpClient::ResolveForTesting),
// never through the system's resolver.

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestServer.h"

namespace corvane::http::testing {

class DualStackPage {
public:
    // Answers one request that came over `family` (AF_INET or AF_INET6);
    // returns false to close the connection afterwards.
    using Handler = std::function<bool(const ReceivedRequest&, Connection&, int family)>;
    // The name every URL of Url() uses.
    static constexpr char kHost[] = "dual-stack.test";

    // Throws std::runtime_error when ::1 cannot be listened on (no IPv6 here).
    explicit DualStackPage(Handler handler);
    ~DualStackPage();
    DualStackPage(const DualStackPage&) = delete;
    DualStackPage& operator=(const DualStackPage&) = delete;

    int Port() const { return ipv4_->Port(); }
    // "http://dual-stack.test:PORT" followed by `path`.
    std::string Url(const std::string& path) const;
    // The ResolveForTesting entry that points kHost at both addresses.
    std::string ResolveEntry() const;
    // Every request, over either family, in the order they were read (those
    // over ::1 with a negative connection number).
    std::vector<ReceivedRequest> Requests() const { return ipv4_->Requests(); }

private:
    void AcceptLoop();

    Handler handler_;
    std::unique_ptr<TestServer> ipv4_;
    int listenFd_ = -1;  // on [::1]:Port()
    int wakePipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> fds_;
};

}  // namespace corvane::http::testing
