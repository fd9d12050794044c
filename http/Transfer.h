#pragma once

// The transfer side of HttpClient, private to this folder: the connection's
// curl easy handle with the callbacks libcurl calls during a transfer, the
// sockets it opened (so that Abort can wake it from another thread), the
// response's header block as it arrives and the receive buffer the body goes
// into. Nothing here is part of the client's public header.

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http/CurlHandles.h"
#include "sync/OwningLock.h"

namespace corvane::http {

// The receive buffer: a private mapping resized in place (mremap), so that
// growing it never copies what was read. Capacity() is the capacity the
// growth rules ask for; the mapping behind it is page-rounded and is kept
// while answers stay large, so that repeated large responses do not fault
// their pages in again; Shrink gives it back after a small answer.
class ReceiveBuffer {
public:
    ReceiveBuffer() = default;
    ~ReceiveBuffer() { Free(); }
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

    [[nodiscard]] bool Resize(std::size_t capacity);
    // Gives memory back once the mapping holds far more than `inUse` bytes
    // need; those bytes stay.
    void Shrink(std::size_t inUse);
    void Free();
    char* Data() const { return data_; }
    std::size_t Capacity() const { return capacity_; }

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0;
};

class Transfer {
public:
    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // --- the connection ------------------------------------------------------
    CURL* Handle() const { return easy_.get(); }
    // A new easy handle in place of the old one; false when libcurl has none.
    [[nodiscard]] bool Connect();
    void Disconnect() {
        easy_.reset();
        cookieFilesListed_ = false;
    }
    // curl_easy_reset. libcurl 7.88's reset drops the handle's list of cookie
    // files to read without freeing it, so a listed one is cleared first.
    void ResetOptions();
    // Switches the handle's cookie engine on, with no file to read (an empty
    // name in the handle's list of cookie files).
    void EnableCookieEngine();
    // Points the handle's callbacks at this transfer (after curl_easy_reset).
    void InstallCallbacks();
    // Makes libcurl trust the certificates of these PEM files too (the list
    // must outlive the handle's use of it).
    void TrustCaFiles(const std::vector<std::string>* files);
    // Resolves host names as these CURLOPT_RESOLVE entries say (tests only).
    void ResolveAs(const std::vector<std::string>& entries);
    // True when a PEM file holds a certificate.
    [[nodiscard]] static bool HoldsCertificate(const std::string& pemFile);
    // The request headers as libcurl takes them, made again only when they
    // differ from the last ones: exactly these, none of libcurl's defaults.
    // `tag`, when not 0, names the headers' content for the caller: the same
    // tag as the last list's stands for the same headers, and spares
    // comparing them.
    const curl_slist* HeaderListFor(const std::vector<std::pair<std::string, std::string>>& headers,
                                    std::size_t tag = 0);

    // --- one transfer ----------------------------------------------------------
    struct Limits {
        long sendMs = 0, receiveMs = 0;  // stalls while sending / receiving; 0: none
        std::size_t maxBody = 0;         // 0: no limit
        bool head = false;               // a HEAD request: no body follows any length
    };
    // Runs the transfer on the configured handle (not at all once aborted).
    [[nodiscard]] CURLcode Run(const Limits& limits);
    [[nodiscard]] bool TooLong() const { return tooLong_; }
    [[nodiscard]] bool TimedOut() const { return timedOut_; }
    // libcurl's own words for a failure, else its text for the code.
    const char* ErrorText(CURLcode rc) const;

    // --- the response as it arrived ---------------------------------------------
    const std::string& RawHeaders() const { return rawHeaders_; }
    // A final (non-1xx) header block is complete.
    [[nodiscard]] bool HeadersReceived() const { return headersReceived_; }
    // Its Content-Length, -1 when none.
    std::int32_t AnnouncedLength() const { return announcedLength_; }
    // Whether the block holds "Location:" and "Set-Cookie:" anywhere.
    [[nodiscard]] bool HasLocation() const { return hasLocation_; }
    [[nodiscard]] bool HasSetCookie() const { return hasSetCookie_; }
    ReceiveBuffer& Buffer() { return buffer_; }
    const ReceiveBuffer& Buffer() const { return buffer_; }
    std::size_t Received() const { return received_; }
    // Forgets the last response (a new request was opened).
    void ClearResponse();

    // --- abort, from any thread ---------------------------------------------------
    void Abort();
    void ClearAbort();
    [[nodiscard]] bool AbortRequested() const { return abortRequested_.load(); }

private:
    static size_t OnHeaderLine(char* data, size_t size, size_t count, void* user);
    static size_t OnBodyData(char* data, size_t size, size_t count, void* user);
    static int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal,
                          curl_off_t ulnow);
    static curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* addr);
    static int OnCloseSocket(void* user, curl_socket_t fd);
    [[nodiscard]] bool OnHeaderBlockDone(int status);
    [[nodiscard]] bool OnBody(const char* data, std::size_t length);

    EasyHandle easy_;
    bool cookieFilesListed_ = false;  // the current handle holds a list of cookie files
    HeaderList headerList_;
    HeaderList resolveList_;
    std::vector<std::pair<std::string, std::string>> headerListFor_;
    std::size_t headerListTag_ = 0;
    char errorBuffer_[CURL_ERROR_SIZE] = {0};

    Limits limits_;
    // Stall detection: the last progress seen and when (a coarse clock).
    std::int64_t lastActivityNs_ = 0;
    std::int64_t sendStallNs_ = 0, receiveStallNs_ = 0;  // 0: no limit
    curl_off_t lastDown_ = -1, lastUp_ = -1;
    bool timedOut_ = false;
    bool tooLong_ = false;

    std::string rawHeaders_;  // current header block, each line ended by CRLF
    bool blockDone_ = true;
    bool headersReceived_ = false;
    std::int32_t announcedLength_ = -1;
    bool hasLocation_ = true, hasSetCookie_ = true;  // true: not known to be absent
    std::int32_t contentLength_ = -1;  // what the body bytes are kept for; 0: none kept

    ReceiveBuffer buffer_;
    std::size_t received_ = 0;  // body bytes received for the current request

    // Changed only with the sockets' lock held, so that no socket opens
    // unseen by an Abort; read without it.
    std::atomic<bool> abortRequested_{false};
    sync::OwningLock<std::set<int>> liveSockets_;
    std::atomic<bool> inFlight_{false};  // written by the transfer's thread only
};

}  // namespace corvane::http
