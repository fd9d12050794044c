#include "http/tests/DualStackPage.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::http::testing {

namespace {

// A socket listening on [::1]:port, or -1 when that port is taken there.
int ListenOnIpv6Loopback(int port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("dual-stack page: no IPv6 socket");
    // V6ONLY keeps this socket to IPv6; SO_REUSEADDR lets bind take a port whose earlier
    // connections are still closing.
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0) {
        return fd;
    }
    const int error = errno;
    ::close(fd);
    // A port in use on ::1 returns -1 so that the constructor retries; any other failure throws.
    if (error == EADDRINUSE) return -1;
    throw std::runtime_error("dual-stack page: cannot listen on ::1");
}

}  // namespace

DualStackPage::DualStackPage(Handler handler) : handler_(std::move(handler)) {
    // The IPv4 side picks the port; the rare port already taken on ::1 costs
    // another try.
    for (int attempt = 0; attempt < 20 && listenFd_ < 0; ++attempt) {
        // Each attempt replaces ipv4_, which ends the previous server and frees its port.
        ipv4_ = TestServer::Http(
            [this](const ReceivedRequest& r, Connection& c) { return handler_(r, c, AF_INET); });
        listenFd_ = ListenOnIpv6Loopback(ipv4_->Port());
    }
    if (listenFd_ < 0) throw std::runtime_error("dual-stack page: no port free on both");
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("dual-stack page: pipe");
    // Started only after the pipe exists, since stopping relies on a byte written to it to wake
    // poll.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void DualStackPage::AcceptLoop() {
    while (!stopping_) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // Blocks until a connection arrives; a byte on the wake pipe or a poll error ends the
        // loop.
        if (::poll(p, 2, -1) <= 0 || p[1].revents) break;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // fds_ and workers_ are shared with the destructor's pass that shuts down the connections.
        std::lock_guard lock(mutex_);
        fds_.push_back(fd);
        const int number = static_cast<int>(fds_.size());
        workers_.emplace_back([this, fd, number] {
            // The IPv4 server keeps the requests of both sides.
            Connection c(ipv4_.get(), fd, nullptr, -number, stopping_);
            ReceivedRequest r;
            while (c.ReadRequest(r)) {
                if (!handler_(r, c, AF_INET6)) break;
            }
            ::shutdown(fd, SHUT_RDWR);
        });
    }
}

DualStackPage::~DualStackPage() {
    stopping_ = true;
    if (acceptThread_.joinable()) {
        (void)!::write(wakePipe_[1], "x", 1);
        acceptThread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        // Shutting the connections down ends the workers' blocked reads, so the joins below
        // return; the descriptors are closed only after the joins, so no worker is left using a
        // closed one.
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    for (int fd : fds_) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    for (int fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
    }
    ipv4_.reset();  // its connections end before the handler goes
}

std::string DualStackPage::Url(const std::string& path) const {
    return std::string("http://") + kHost + ":" + std::to_string(Port()) + path;
}

std::string DualStackPage::ResolveEntry() const {
    const std::string port = std::to_string(Port());
    // A CURLOPT_RESOLVE entry of the form host:port:addresses, listing both loopback addresses for
    // kHost.
    return std::string(kHost) + ":" + port + ":127.0.0.1,[::1]";
}

}  // namespace corvane::http::testing
