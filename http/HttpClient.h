#pragma once

// HttpClient: the program's synchronous HTTP and HTTPS client, built on the
// libcurl easy interface.
//
// The client keeps three handles, like a classic session / connection /
// request stack:
//   session     the client-wide settings (user agent, time-outs, proxy) and a
//               curl share object that holds the cookies of cookie mode 0;
//   connection  one curl easy handle bound to one host and port; it keeps the
//               TCP (or TLS) connection alive between requests and is replaced
//               when a request goes to another host or port;
//   request     the current request: verb, object name, its own header list
//               and options, and the response read for it.
//
// Texts are GBK (`Text`); response bodies are byte strings (`Bytes`).
// Certificates are always verified against the system's trust store; nothing
// in this class relaxes that.
//
// One client is used by one thread at a time. The only operation that may be
// called from any other thread, at any moment, is Abort().
//
// This file and HttpClient.cpp hold the session and request logic: the life
// cycle, Open, Send, redirects, options and the request headers. The other
// concerns live next to it:
//   HttpText.h    header parsing, cookie texts and URL resolution (no libcurl);
//   CookieJar.h   the jar of cookie mode 1 and its size bound;
//   CookieStore.h the file of cookie mode 2;
//   Transfer.h    (private to this folder) the easy handle, the callbacks
//                 libcurl calls, the sockets Abort wakes, the receive buffer.
//   CurlHandles.h (private) the owners of libcurl's objects.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/CookieJar.h"
#include "http/CookieStore.h"
#include "http/HttpText.h"
#include "http/TransportFailure.h"
#include "text/TextCodec.h"

namespace corvane::http {

class Transfer;
using text::Text;
using Bytes = std::string;

// Flags of SetRequestHeader.
inline constexpr std::uint32_t kHeaderAddIfNew = 0x10000000;  // keep an existing header
inline constexpr std::uint32_t kHeaderAdd = 0x20000000;       // add (another) line
inline constexpr std::uint32_t kHeaderCoalesceWithComma = 0x40000000;
inline constexpr std::uint32_t kHeaderCoalesceWithSemicolon = 0x01000000;
inline constexpr std::uint32_t kHeaderReplace = 0x80000000;  // replace; an empty value removes
inline constexpr std::uint32_t kHeaderAddReplace = kHeaderAdd | kHeaderReplace;

// Handle kinds of SetOption.
inline constexpr int kOptionKindSession = 0;
inline constexpr int kOptionKindConnection = 1;
inline constexpr int kOptionKindRequest = 2;

// Option numbers of SetOption. Any other number, or a number given for the
// wrong handle kind or with the wrong kind of value, answers false.
//   session  kOptionResolveTimeout, kOptionConnectTimeout, kOptionSendTimeout,
//            kOptionReceiveTimeout: integer, milliseconds, 0 = no limit;
//            kOptionUserAgent: text, the User-Agent of later requests;
//            kOptionMaxAutomaticRedirects: integer 0..100, the redirects that
//            libcurl itself follows in cookie mode 0 (default 10);
//            kOptionMaxBodySize: integer, bytes, 0 = no limit (the default):
//            the longest body a Send reads; a longer one (announced or
//            arriving) ends the request at once and Send answers false with
//            "answer too long";
//            kOptionSendDeadline: integer, milliseconds, 0 = no limit (the
//            default): how long one Send may take as a whole, its retries and
//            the redirects it follows included; past it the request ends and
//            Send answers false with "no answer within 60 s" (the limit in
//            seconds, or in ms when it is not a whole number of seconds);
//            kOptionIpFamily: kIpFamilyAny (the default), kIpFamilyV4 or
//            kIpFamilyV6: the address family later requests connect over. A
//            host name is resolved to addresses of that family only, and a
//            connection kept from a request over the other family is not
//            reused; a host with no address of the family (a literal of the
//            other one too) fails the Send as unresolvable.
//   request  kOptionDisableFeature: integer bit set of kDisableCookies and
//            kDisableRedirects for the current request;
//            kOptionProxyUsername, kOptionProxyPassword: text, credentials
//            for the proxy on the current request.
//   connection: no options.
inline constexpr int kOptionResolveTimeout = 2;
inline constexpr int kOptionConnectTimeout = 3;
inline constexpr int kOptionSendTimeout = 5;
inline constexpr int kOptionReceiveTimeout = 6;
inline constexpr int kOptionUserAgent = 41;
inline constexpr int kOptionDisableFeature = 63;
inline constexpr int kOptionMaxAutomaticRedirects = 89;
inline constexpr int kOptionMaxBodySize = 0x1004;
inline constexpr int kOptionSendDeadline = 0x1005;
inline constexpr int kOptionIpFamily = 0x1006;
inline constexpr int kOptionProxyUsername = 0x1002;
inline constexpr int kOptionProxyPassword = 0x1003;
inline constexpr std::int64_t kDisableCookies = 1;
inline constexpr std::int64_t kDisableRedirects = 2;
// Values of kOptionIpFamily.
inline constexpr std::int64_t kIpFamilyAny = 0;
inline constexpr std::int64_t kIpFamilyV4 = 4;
inline constexpr std::int64_t kIpFamilyV6 = 6;

// Credential targets and schemes of SetCredentials.
inline constexpr int kAuthTargetServer = 0;
inline constexpr int kAuthTargetProxy = 1;
inline constexpr int kAuthSchemeBasic = 1;
inline constexpr int kAuthSchemeNtlm = 2;
inline constexpr int kAuthSchemeDigest = 8;
inline constexpr int kAuthSchemeNegotiate = 0x10;

inline constexpr char kDefaultUserAgent[] = "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)";
inline constexpr std::size_t kInitialBufferSize = 10240;
inline constexpr std::size_t kBufferStep = 1048576;
inline constexpr int kMaxRedirects = 20;
// The cookie jar of mode 1 never grows beyond this (see CookieJar).
inline constexpr std::size_t kMaxJarSize = CookieJar::kMaxSize;

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // --- life cycle -------------------------------------------------------
    void Init(const Text& userAgent = {});
    void Close();
    void ResetOptions();
    void Reinitialise(const Text& userAgent = {});

    // --- requests ---------------------------------------------------------
    // An empty verb means GET.
    bool Open(const Text& verb, const Text& url);
    bool Open(const Text& url) { return Open({}, url); }
    // True only when a whole answer arrived: a body shorter than announced,
    // a chunked body without its end, a time-out, an abort, a body over the
    // largest size or a failed redirect hop answer false, with the reason in
    // GetLastErrorText(). The bytes that did arrive stay readable.
    bool Send(const Text& body = {}, bool keepExisting = false, int retries = 0);
    bool SendBytes(const Bytes& body = {}, bool keepExisting = false, int retries = 0);
    void ApplyRequestOptions();
    // False when a redirect it follows ends in a failed hop.
    bool FollowRedirect(bool keepExisting, int retries);
    Text GetLocation(bool absolute = false) const;

    // Ends the request in flight promptly (its Send answers false; what was
    // received so far stays readable) and makes every Send until the next
    // Open answer false at once. Callable from any thread at any moment; with
    // no request in flight it only affects the current request.
    void Abort();
    // Whether Abort was called since the last Open: a caller that works
    // through several requests stops there rather than opening the next.
    [[nodiscard]] bool WasAborted() const;

    // --- configuration ----------------------------------------------------
    void SetCookieMode(int mode = 1);
    void SetAutoHeaders(int value = 1);
    void SetAutoRedirect(std::optional<bool> follow = std::nullopt);
    bool SetTimeouts(int resolve = 10000, int connect = 15000, int send = 120000,
                     int receive = 300000);
    bool SetProxy(const Text& proxy, const Text& user = {}, const Text& password = {});
    bool SetCredentials(const Text& user, const Text& password, int target = kAuthTargetServer,
                        int scheme = kAuthSchemeBasic);
    bool SetOption(int kind, int option, std::int64_t value);
    bool SetOption(int kind, int option, const Text& value);
    const void* GetSessionHandle() const;
    const void* GetConnectionHandle() const;
    const void* GetRequestHandle() const;

    // --- request headers and cookies --------------------------------------
    void AddDefaultHeaders(bool hasBody);
    bool AddJarCookieHeader();
    bool AddSystemCookieHeader();
    void MergeSetCookies(bool keepExisting);
    void StoreSetCookies(bool keepExisting);
    bool SetSystemCookies(const Text& cookies);
    bool SetRequestHeader(const Text& name, const Text& value,
                          std::uint32_t flags = kHeaderAddReplace);
    bool RemoveRequestHeader(const Text& name);
    bool SetCookies(const Text& cookies);
    bool SetUserAgent(const Text& value = {});
    bool SetReferer(const Text& value = {});
    bool SetAccept(const Text& value = {});
    bool SetAcceptLanguage(const Text& value = {});
    bool SetContentType(const Text& value = {});
    bool SetAjaxHeader();
    bool SetForwardedFor(const Text& address);
    Text JarCookies() const;
    Text JarCookies(const Text& cookies);
    Text GetJarCookie(const Text& name, bool withName = false) const;
    bool AddJarCookies(const Text& cookies);
    bool DeleteJarCookies(const Text& names);

    // --- response ---------------------------------------------------------
    bool ReadResponseHeaders(bool keepExisting);
    // The body bytes, without a copy: the view stays valid until the next
    // Open, Send, Close or the client's end.
    std::string_view GetResponseBody();
    Text GetResponseText();
    Text GetResponseBodyText();
    int GetStatusCode() const;
    Text GetStatusText() const;
    Text GetResponseHeaders() const { return responseHeaders_; }
    Text GetResponseHeader(const Text& name) const;
    Text GetResponseCookies() const;
    Text GetResponseCookie(const Text& name) const;

    // --- state, for callers and tests --------------------------------------
    const Text& GetUrl() const { return url_; }
    int GetScheme() const { return scheme_; }
    [[nodiscard]] bool IsPost() const { return isPost_; }
    const Text& GetConnectedHost() const { return connectedHost_; }
    int GetConnectedPort() const { return connectedPort_; }
    int GetCookieMode() const { return static_cast<int>(cookieMode_); }
    int GetAutoHeaders() const { return autoHeaders_; }
    bool GetNoRedirect() const { return noRedirect_; }
    int GetRedirectCount() const { return redirectCount_; }
    std::int32_t GetContentLength() const { return contentLength_; }
    std::size_t GetBodyLength() const { return bodyLength_; }
    std::size_t GetReceiveBufferCapacity() const;
    const Text& GetCookieJar() const { return jar_.Raw(); }
    std::size_t GetCookieJarLength() const { return jar_.Raw().size(); }
    // A short English reason for the last failed Send (empty after success).
    Text GetLastErrorText() const { return lastError_; }
    // The kind of the last failed Send's failure (none after success).
    std::optional<TransportFailure> GetLastFailure() const { return lastFailure_; }
    // How many times the last Send tried to reach the server (0: not at all).
    int GetLastSendAttempts() const { return lastAttempts_; }
    // Request headers of the current request, as "Name: value" lines.
    std::vector<std::pair<Text, Text>> GetRequestHeaders() const;

    // Cookie mode 2 keeps cookies in this file (default: CookieStore::DefaultPath()).
    void UseCookieStoreFile(const std::filesystem::path& file);

    // Tests only; the program never calls this: trust the CA certificates of
    // a PEM file in addition to the system's store. Answers false when the
    // file holds no certificate.
    [[nodiscard]] bool TrustCaFileForTesting(const std::string& pemFile);
    // Tests only: resolve a host name as told, "HOST:PORT:ADDRESS[,ADDRESS...]"
    // (IPv6 addresses in brackets), so that one name can stand for a page on
    // 127.0.0.1 and ::1 without touching the system's resolver.
    void ResolveForTesting(const std::string& entry);

private:
    struct Session;
    struct Request;
    // Cookie modes, by their numbers in SetCookieMode: libcurl's engine in
    // the session, the client's own jar, the persistent store.
    enum class CookieMode { kSession = 0, kJar = 1, kStore = 2 };
    enum class Outcome { kOk, kRetry, kFail };
    [[nodiscard]] bool SendData(const char* data, std::size_t length, bool keepExisting,
                                int retries);
    // onlyDefaults: not 0 when the request's headers are that many of the
    // default headers and nothing else.
    Outcome Perform(const char* data, std::size_t length, std::size_t onlyDefaults);
    void ConfigureHandle(const char* data, std::size_t length, std::size_t onlyDefaults);
    [[nodiscard]] bool OpenInternal(const Text& verb, const Text& url);
    // A URL's parts as the client and libcurl use them.
    struct ParsedUrl {
        Text opened;  // as given to Open, the key of the cache below
        Text url;     // normalised
        Text host;
        int port = 0;
        int scheme = 0;
        std::string objectName, curlUrl;
    };
    static std::optional<ParsedUrl> ParseUrl(const Text& url);
    [[nodiscard]] bool AddHeaderLines(const Text& lines, std::uint32_t flags);
    void DisableCookiesIfCookieHeader(const Text& name);
    CookieStore& Store();
    [[nodiscard]] bool DeadlinePassed() const;
    Text DeadlineText() const;

    std::unique_ptr<Transfer> transfer_;  // the connection and what its callbacks reach
    std::unique_ptr<Session> session_;
    // The settings the connection handle holds after a plain GET; empty when
    // the next request must configure it afresh.
    struct HandleSettings {
        std::string userAgent, proxy;
        long connectLimit = 0, maxRedirects = 0;
        bool cookies = false, follow = false;
        long ipResolve = 0;
        std::size_t caFiles = 0, resolves = 0;
    };
    std::optional<HandleSettings> configured_;
    // The per-request options the connection handle holds now.
    struct Applied {
        std::string url;
        long timeoutMs = -1;
        const void* headers = nullptr;  // the header list it was given
    };
    Applied applied_;
    std::optional<ParsedUrl> lastParsed_;  // the last URL opened
    std::unique_ptr<Request> request_;
    std::unique_ptr<Request> spareRequest_;  // the last request's object, for reuse
    Text connectedHost_;
    int connectedPort_ = 0;
    Text url_;
    int scheme_ = 0;
    bool isPost_ = false;

    std::size_t bodyLength_ = 0;
    std::int32_t contentLength_ = 0;
    Text responseHeaders_;
    // False when responseHeaders_ is known to hold no "Location:" or no
    // "Set-Cookie:", which spares searching it after every answer.
    bool responseHasLocation_ = true, responseHasSetCookie_ = true;

    int autoHeaders_ = 1;
    CookieMode cookieMode_ = CookieMode::kSession;
    CookieJar jar_;
    bool noRedirect_ = false;
    int redirectCount_ = 0;
    bool inRedirect_ = false;
    bool proxyCredentialsPending_ = false;
    Text proxyUser_;
    Text proxyPassword_;

    Text lastError_;
    std::optional<TransportFailure> lastFailure_;  // the kind of lastError_
    int lastAttempts_ = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline_;  // of the running Send
    std::optional<std::filesystem::path> cookieStoreFile_;
    std::unique_ptr<CookieStore> store_;
    std::vector<std::string> extraCaFiles_;
    std::vector<std::string> testResolves_;
};

}  // namespace corvane::http
