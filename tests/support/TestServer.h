#pragma once

// A small scripted HTTP(S) server on 127.0.0.1 with an ephemeral port, for
// the HTTP client's tests, the IP page's and the HTTP benchmark. Each
// accepted connection runs a handler on its own thread; the handler reads
// requests and writes whatever bytes the test wants, so that well-behaved and
// misbehaving servers are both easy to write.

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::http::testing {

struct ReceivedRequest {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // 1-based number of the connection it came on

    // The value of the first header of that name (any case); empty if none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

class TestServer;

class Connection {
public:
    Connection(TestServer* server, int fd, SSL* ssl, int number, const std::atomic<bool>& stopping)
        : server_(server), fd_(fd), ssl_(ssl), number_(number), stopping_(stopping) {}
    // Reads one request (headers and a Content-Length body); false on close.
    bool ReadRequest(ReceivedRequest& request);
    // False once the peer is gone.
    bool Write(const std::string& bytes);
    // Waits until the server stops or the peer closes the connection.
    void Stall();
    int Number() const { return number_; }

private:
    bool Fill();
    TestServer* server_;
    int fd_;
    SSL* ssl_;
    int number_;
    const std::atomic<bool>& stopping_;
    std::string pending_;
};

class TestServer {
public:
    using ConnectionHandler = std::function<void(Connection&)>;
    // Answers one request; returns false to close the connection afterwards.
    using RequestHandler = std::function<bool(const ReceivedRequest&, Connection&)>;

    // With TLS the server shows server.pem (key server.key) of `certDir`,
    // by default the test CA's folder.
    explicit TestServer(ConnectionHandler handler, bool tls = false, std::string certDir = {});
    static std::unique_ptr<TestServer> Http(RequestHandler handler, bool tls = false,
                                            std::string certDir = {});
    ~TestServer();

    int Port() const { return port_; }
    // "http://127.0.0.1:PORT" (or https).
    std::string Base() const;
    int Connections() const { return connections_.load(); }
    std::vector<ReceivedRequest> Requests() const;
    void Record(const ReceivedRequest& request);
    // Off: requests are not kept (a benchmark's millions would fill memory).
    void KeepRequests(bool keep) { keepRequests_ = keep; }

private:
    void AcceptLoop();
    ConnectionHandler handler_;
    bool tls_;
    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> fds_;
    std::vector<ReceivedRequest> requests_;
    std::atomic<bool> keepRequests_{true};
};

// A complete response with a Content-Length.
std::string Response(int code, const std::string& body, const std::string& extraHeaders = {});

// A port on 127.0.0.1 that refuses connections while the object lives.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace corvane::http::testing
