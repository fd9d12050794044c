/*
 * Runs a loopback HTTP(S) server. The constructor binds an ephemeral port and starts AcceptLoop on
 * its own thread, which starts a worker thread for each accepted connection; the worker does the
 * TLS handshake when asked and passes a Connection to the handler. Connection gathers bytes in
 * pending_ through Fill and cuts them into requests, and each request is recorded in the server
 * under mutex_. The destructor sets stopping_, wakes the accept loop through the pipe, shuts down
 * every accepted socket, joins all threads and only then closes the descriptors.
 */
#include "tests/support/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace corvane::http::testing {

namespace {

// A peer that hangs up must not kill the test process through SIGPIPE.
const bool kIgnoreSigpipe = [] {
    // With SIG_IGN, SSL_write also gets an error on a closed peer, since it has no MSG_NOSIGNAL of
    // its own.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::string ReceivedRequest::Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (SameNoCase(n, name)) return v;
    }
    return {};
}

bool ReceivedRequest::HasHeader(const std::string& name) const {
    for (const auto& h : headers) {
        if (SameNoCase(h.first, name)) return true;
    }
    return false;
}

bool Connection::Fill() {
    char buf[65536];
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        // Bytes that SSL has already decrypted are invisible to poll, so they are read without
        // waiting.
        if (ssl_ && SSL_pending(ssl_) > 0) {
            p.revents = POLLIN;
        } else if (::poll(&p, 1, 100) == 0) {
            continue;
        }
        int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::read(fd_, buf, sizeof buf);
        // A zero (the peer closed) or an error ends the connection for the caller.
        if (n <= 0) return false;
        pending_.append(buf, n);
        return true;
    }
    return false;
}

bool Connection::ReadRequest(ReceivedRequest& r) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill()) return false;
    }
    // The head keeps the last header's CRLF, so each header line below ends in one; the erase also
    // drops the blank line. For "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" the head is the request line
    // and the Host line, each ending in CRLF.
    std::string head = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    r = ReceivedRequest{};
    r.connection = number_;
    std::size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    // The method runs up to the first space and the target lies between the first and last spaces:
    // for "GET /a HTTP/1.1", s1=3, s2=6, so the target is substr(4, 2) = "/a".
    std::size_t s1 = line.find(' '), s2 = line.rfind(' ');
    r.method = line.substr(0, s1);
    r.target = line.substr(s1 + 1, s2 - s1 - 1);
    std::size_t pos = eol + 2;
    while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        std::string h = head.substr(pos, e - pos);
        pos = e + 2;
        std::size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        // Only the spaces after the colon are dropped; tabs and trailing spaces stay in the value.
        std::size_t v = colon + 1;
        while (v < h.size() && h[v] == ' ') ++v;
        r.headers.emplace_back(h.substr(0, colon), h.substr(v));
    }
    // Without a Content-Length header, strtoul sees an empty string and gives 0, so the body is
    // empty.
    std::size_t length = std::strtoul(r.Header("Content-Length").c_str(), nullptr, 10);
    while (pending_.size() < length) {
        if (!Fill()) return false;
    }
    r.body = pending_.substr(0, length);
    pending_.erase(0, length);
    // The request is recorded only after its whole body has arrived.
    server_->Record(r);
    return true;
}

bool Connection::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Loops because send may write only part of the bytes; MSG_NOSIGNAL keeps a closed peer
        // from raising SIGPIPE.
        int n = ssl_ ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                     : static_cast<int>(
                           ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Connection::Stall() {
    char buf[4096];
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            // Incoming bytes are read and thrown away; only a recv of 0, the peer's close, ends
            // the wait early.
            if (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) == 0) return;
        }
    }
}

TestServer::TestServer(ConnectionHandler handler, bool tls, std::string certDir)
    : handler_(std::move(handler)), tls_(tls) {
    if (tls_) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        // An empty certDir selects the built-in test certificate folder.
        std::string dir = certDir.empty() ? std::string(CORVANE_TEST_TLS_DIR) : certDir;
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, (dir + "/server.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM) !=
                1) {
            throw std::runtime_error("test server: cannot load the test certificate");
        }
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        throw std::runtime_error("test server: cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The address was bound with port 0, so the kernel picked a free port, which getsockname reads
    // back.
    port_ = ntohs(a.sin_port);
    // The destructor writes to this pipe to wake AcceptLoop out of a poll that has no timeout.
    if (::pipe(wakePipe_) != 0) throw std::runtime_error("test server: pipe");
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

std::unique_ptr<TestServer> TestServer::Http(RequestHandler handler, bool tls,
                                             std::string certDir) {
    return std::make_unique<TestServer>(
        [handler](Connection& c) {
            ReceivedRequest r;
            while (c.ReadRequest(r)) {
                if (!handler(r, c)) break;
            }
        },
        tls, std::move(certDir));
}

void TestServer::AcceptLoop() {
    while (!stopping_) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // A byte on the wake pipe or a poll error ends the loop.
        if (::poll(p, 2, -1) <= 0 || p[1].revents) break;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Numbers start at 1 and follow the order of accepts.
        int number = ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        // Descriptors are kept so that the destructor can shut them down and close them; workers
        // only shut them down.
        fds_.push_back(fd);
        workers_.emplace_back([this, fd, number] {
            SSL* ssl = nullptr;
            if (tls_) {
                ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, fd);
                // A failed handshake ends the connection without calling the handler.
                if (SSL_accept(ssl) != 1) {
                    SSL_free(ssl);
                    ::shutdown(fd, SHUT_RDWR);
                    return;
                }
            }
            {
                // Connection lives in its own scope, so it is gone before the SSL object it uses
                // is freed.
                Connection c(this, fd, ssl, number, stopping_);
                handler_(c);
            }
            if (ssl) {
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            ::shutdown(fd, SHUT_RDWR);
        });
    }
}

TestServer::~TestServer() {
    // The order matters: the flag ends the loops in Fill and Stall, the pipe wakes the accept
    // thread, and that thread is joined before fds_ and workers_ are read, so no connection is
    // added afterwards.
    stopping_ = true;
    (void)!::write(wakePipe_[1], "x", 1);
    acceptThread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutting down the sockets wakes workers blocked on reads. Closing waits until every
        // worker is joined, so no descriptor number is reused under a running thread.
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    if (ctx_) SSL_CTX_free(ctx_);
}

std::string TestServer::Base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<ReceivedRequest> TestServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TestServer::Record(const ReceivedRequest& request) {
    // keepRequests_ is atomic, so it is read without the lock.
    if (!keepRequests_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
}

std::string Response(int code, const std::string& body, const std::string& extraHeaders) {
    // Any code other than 200 gets the reason phrase Other. Each header in extraHeaders must end
    // in CRLF, as in Response(404, "no", "X-A: 1\r\n").
    return "HTTP/1.1 " + std::to_string(code) + " " + (code == 200 ? "OK" : "Other") +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
           body;
}

RefusedPort::RefusedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);  // bound, never listening
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

RefusedPort::~RefusedPort() { ::close(fd_); }

}  // namespace corvane::http::testing
