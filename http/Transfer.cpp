#include "http/Transfer.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

#include "http/HttpClient.h"
#include "http/HttpText.h"

namespace corvane::http {

namespace {

// The monotonic clock read at the kernel's tick (a few ms), far cheaper than
// a precise reading: the progress callback runs many times per request, and
// the limits it checks are far coarser than a tick.
std::int64_t CoarseNowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::size_t PageRound(std::size_t n) {
    // The page size is a power of two.
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) & ~(page - 1);
}

CURLcode OnSslContext(CURL*, void* sslctx, void* user) {
    const auto* files = static_cast<const std::vector<std::string>*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
    for (const auto& name : *files) {
        File f(std::fopen(name.c_str(), "r"));
        if (!f) continue;
        while (X509* cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
    }
    return CURLE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// ReceiveBuffer

bool ReceiveBuffer::Resize(std::size_t capacity) {
    std::size_t want = PageRound(capacity == 0 ? 1 : capacity);
    void* p;
    if (!data_) {
        p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else if (want <= mapped_) {
        p = data_;
        want = mapped_;
    } else {
        p = ::mremap(data_, mapped_, want, MREMAP_MAYMOVE);
    }
    if (p == MAP_FAILED) return false;
    data_ = static_cast<char*>(p);
    mapped_ = want;
    capacity_ = capacity;
    return true;
}

void ReceiveBuffer::Shrink(std::size_t inUse) {
    if (!data_) return;
    const std::size_t keep = PageRound(std::max(inUse, kInitialBufferSize));
    if (mapped_ <= keep + kBufferStep) return;
    void* p = ::mremap(data_, mapped_, keep, 0);  // shrinking never moves
    if (p == MAP_FAILED) return;
    mapped_ = keep;
    capacity_ = std::min(capacity_, keep);
}

void ReceiveBuffer::Free() {
    if (data_) ::munmap(data_, mapped_);
    data_ = nullptr;
    mapped_ = 0;
    capacity_ = 0;
}

// ---------------------------------------------------------------------------
// The connection

bool Transfer::Connect() {
    easy_.reset(curl_easy_init());
    cookieFilesListed_ = false;
    return easy_ != nullptr;
}

void Transfer::ResetOptions() {
    if (cookieFilesListed_) {
        // Frees the list; cookies held by a share stay there.
        curl_easy_setopt(easy_.get(), CURLOPT_COOKIEFILE, nullptr);
        cookieFilesListed_ = false;
    }
    curl_easy_reset(easy_.get());
}

void Transfer::EnableCookieEngine() {
    if (curl_easy_setopt(easy_.get(), CURLOPT_COOKIEFILE, "") == CURLE_OK)
        cookieFilesListed_ = true;
}

void Transfer::InstallCallbacks() {
    CURL* c = easy_.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBodyData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
}

void Transfer::TrustCaFiles(const std::vector<std::string>* files) {
    curl_easy_setopt(easy_.get(), CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    curl_easy_setopt(easy_.get(), CURLOPT_SSL_CTX_DATA, files);
}

void Transfer::ResolveAs(const std::vector<std::string>& entries) {
    curl_slist* list = nullptr;
    for (const std::string& entry : entries) {
        if (curl_slist* longer = curl_slist_append(list, entry.c_str())) list = longer;
    }
    resolveList_.reset(list);
    curl_easy_setopt(easy_.get(), CURLOPT_RESOLVE, list);
}

bool Transfer::HoldsCertificate(const std::string& pemFile) {
    File f(std::fopen(pemFile.c_str(), "r"));
    if (!f) return false;
    X509* cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr);
    if (!cert) return false;
    X509_free(cert);
    return true;
}

const curl_slist* Transfer::HeaderListFor(
    const std::vector<std::pair<std::string, std::string>>& headers, std::size_t tag) {
    if (headerList_ && tag != 0 && tag == headerListTag_) return headerList_.get();
    headerListTag_ = tag;
    if (headerList_ && headerListFor_ == headers) return headerList_.get();
    curl_slist* list = nullptr;
    // Each append keeps the list whole: on a failure the list so far is kept.
    auto append = [&list](const char* line) {
        if (curl_slist* longer = curl_slist_append(list, line)) list = longer;
    };
    bool hasAccept = false, hasContentType = false;
    for (const auto& [name, value] : headers) {
        hasAccept = hasAccept || detail::EqualsNoCase(name, "Accept");
        hasContentType = hasContentType || detail::EqualsNoCase(name, "Content-Type");
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        append(line.c_str());
    }
    if (!hasAccept) append("Accept:");
    if (!hasContentType) append("Content-Type:");
    append("Expect:");
    headerList_.reset(list);
    headerListFor_ = headers;
    return headerList_.get();
}

// ---------------------------------------------------------------------------
// One transfer

CURLcode Transfer::Run(const Limits& limits) {
    limits_ = limits;
    // Whole milliseconds past a limit count, as nanoseconds from the last
    // activity: worked out once here, not on every progress call.
    auto stallNs = [](long ms) {
        return ms > 0 ? (static_cast<std::int64_t>(ms) + 1) * 1000000 : 0;
    };
    sendStallNs_ = stallNs(limits.sendMs);
    receiveStallNs_ = stallNs(limits.receiveMs);
    rawHeaders_.clear();
    blockDone_ = true;
    headersReceived_ = false;
    received_ = 0;
    tooLong_ = false;
    timedOut_ = false;
    contentLength_ = -1;
    // No progress libcurl reports equals -1: its first report counts as
    // activity and sets the time, before any stall is checked.
    lastActivityNs_ = 0;
    lastDown_ = lastUp_ = -1;
    errorBuffer_[0] = '\0';
    // Abort sets its flag before it looks at this one, and this side the
    // other way round (both sequentially consistent): an Abort either finds
    // the transfer in flight and wakes it, or is seen here.
    inFlight_.store(true);
    CURLcode rc =
        abortRequested_.load() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(easy_.get());
    inFlight_.store(false);
    buffer_.Shrink(received_);
    return rc;
}

const char* Transfer::ErrorText(CURLcode rc) const {
    return errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc);
}

void Transfer::ClearResponse() {
    rawHeaders_.clear();
    blockDone_ = true;
    headersReceived_ = false;
    announcedLength_ = -1;
    hasLocation_ = hasSetCookie_ = true;
    received_ = 0;
}

size_t Transfer::OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t len = size * count;
    std::string_view line(data, len);
    if (t.blockDone_) {
        // Only a status line starts a new block; trailers after the body are ignored.
        if (!line.starts_with("HTTP/")) return len;
        t.rawHeaders_.clear();
        t.blockDone_ = false;
        t.headersReceived_ = false;
    }
    // A line that already ends in CRLF, as nearly all do, goes in whole.
    if (line.ends_with("\r\n")) {
        t.rawHeaders_.append(line.data(), line.size());
        line.remove_suffix(2);
    } else {
        if (line.ends_with('\n')) line.remove_suffix(1);
        t.rawHeaders_.append(line.data(), line.size()).append("\r\n", 2);
    }
    if (line.empty()) {
        t.blockDone_ = true;
        // The status code follows the first space of the status line.
        const std::string& h = t.rawHeaders_;
        const std::size_t sp = h.find(' ');
        const int code = sp == std::string::npos ? 0 : detail::ReadDecimal(h, sp + 1, h.size());
        if (code >= 200 || code < 100) {
            t.headersReceived_ = true;
            if (!t.OnHeaderBlockDone(code)) return 0;  // ends the transfer
        }
    }
    return len;
}

size_t Transfer::OnBodyData(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t len = size * count;
    if (!t.headersReceived_) return len;
    return t.OnBody(data, len) ? len : 0;
}

int Transfer::OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal,
                         curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    // An Abort is seen by the call after it, or wakes the transfer itself.
    if (t.abortRequested_.load(std::memory_order_relaxed)) return 1;
    if (dlnow != t.lastDown_ || ulnow != t.lastUp_) {
        t.lastDown_ = dlnow;
        t.lastUp_ = ulnow;
        t.lastActivityNs_ = CoarseNowNs();
        return 0;
    }
    const std::int64_t stall =
        (ultotal > 0 && ulnow < ultotal) ? t.sendStallNs_ : t.receiveStallNs_;
    if (stall > 0 && CoarseNowNs() - t.lastActivityNs_ >= stall) {
        t.timedOut_ = true;
        return 1;
    }
    return 0;
}

curl_socket_t Transfer::OnOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
    auto& t = *static_cast<Transfer*>(user);
    auto sockets = t.liveSockets_.Acquire();
    if (t.abortRequested_) return CURL_SOCKET_BAD;
    int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd >= 0) sockets->insert(fd);
    return fd;
}

int Transfer::OnCloseSocket(void* user, curl_socket_t fd) {
    auto& t = *static_cast<Transfer*>(user);
    const auto sockets = t.liveSockets_.Acquire();
    sockets->erase(fd);
    ::close(fd);
    return 0;
}

bool Transfer::OnHeaderBlockDone(int status) {
    // The buffer is sized for the response as soon as its length is known.
    // One pass finds the length and what the client looks up later.
    const detail::HeaderBlockNames names = detail::FindHeaderBlockNames(rawHeaders_);
    contentLength_ = detail::ContentLengthAt(rawHeaders_, names.contentLength);
    hasLocation_ = names.location;
    hasSetCookie_ = names.setCookie;
    announcedLength_ = contentLength_;
    received_ = 0;
    if (contentLength_ == 0) return true;
    // An announced body over the limit is not waited for. HEAD, 204 and 304
    // announce a length without sending a body.
    const std::size_t max = limits_.maxBody;
    const bool bodyFollows = !limits_.head && status != 204 && status != 304;
    if (max > 0 && bodyFollows && contentLength_ > 0 &&
        static_cast<std::size_t>(contentLength_) > max) {
        tooLong_ = true;
        return false;
    }
    std::size_t first = contentLength_ < 0 ? kInitialBufferSize
                                           : std::min<std::size_t>(contentLength_, kBufferStep);
    if (!buffer_.Resize(first)) contentLength_ = 0;  // nothing can be kept
    return true;
}

bool Transfer::OnBody(const char* data, std::size_t length) {
    if (contentLength_ == 0) return true;  // nothing to keep, by announcement
    std::size_t needed = received_ + length;
    const std::size_t max = limits_.maxBody;
    if (max > 0 && needed > max) {
        tooLong_ = true;
        return false;  // ends the transfer at once; the bytes so far stay
    }
    if (needed > buffer_.Capacity()) {
        std::size_t grown;
        const auto cl = static_cast<std::size_t>(contentLength_);
        if (contentLength_ < 0 || cl < needed) {
            grown = needed + kInitialBufferSize;
        } else if (cl - needed > kBufferStep) {
            grown = needed + kBufferStep;
        } else {
            grown = cl;
        }
        if (max > 0) grown = std::min(grown, max);
        if (!buffer_.Resize(grown)) return false;  // the bytes so far stay
    }
    std::memcpy(buffer_.Data() + received_, data, length);
    received_ = needed;
    return true;
}

// ---------------------------------------------------------------------------
// Abort

void Transfer::Abort() {
    const auto sockets = liveSockets_.Acquire();
    abortRequested_.store(true);
    if (inFlight_.load()) {
        // Wakes the transfer at once; the descriptors stay libcurl's to close.
        for (int fd : *sockets) ::shutdown(fd, SHUT_RDWR);
    }
}

void Transfer::ClearAbort() {
    // Nothing to clear is the common case; an Abort racing with this call
    // then simply comes after it, as it could with the lock taken.
    if (!abortRequested_.load()) return;
    const auto sockets = liveSockets_.Acquire();
    abortRequested_ = false;
}

}  // namespace corvane::http
