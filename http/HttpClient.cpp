/*
 * Drives HTTP/1.1 requests through one libcurl easy handle held by Transfer. Open parses the URL,
 * reusing the last parse for the same text, and keeps the connection when host and port are
 * unchanged. It then fills a Request that the header and credential setters edit. Send adds the
 * cookie mode's Cookie header and the default headers, then runs Perform in a retry loop under one
 * deadline. configured_ and applied_ record what the handle already carries, so repeated plain
 * GETs skip libcurl's reset. In cookie mode 0 libcurl keeps cookies and follows redirects; modes 1
 * and 2 use the CookieJar or CookieStore and follow each Location here.
 */
#include "http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "http/CurlHandles.h"
#include "http/Transfer.h"

namespace corvane::http {

namespace {

using Clock = std::chrono::steady_clock;

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The function-local static runs curl_global_init once, when the first HttpClient is built, and
// C++ makes that first initialisation thread-safe.
void EnsureCurl() { static CurlGlobal global; }

// The kind of a libcurl failure that is none of the client's own (too long,
// the deadline, a quiet server, an abort).
TransportFailure FailureOf(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return TransportFailure::kNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return TransportFailure::kRefused;
        case CURLE_OPERATION_TIMEDOUT:
            return TransportFailure::kTimedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return TransportFailure::kTls;
        case CURLE_PARTIAL_FILE:  // fewer bytes than announced, or no last chunk
        case CURLE_GOT_NOTHING:   // closed before any answer
        case CURLE_RECV_ERROR:    // the connection dropped
        case CURLE_SEND_ERROR:
            return TransportFailure::kCutShort;
        case CURLE_ABORTED_BY_CALLBACK:
            return TransportFailure::kAborted;
        default:
            return TransportFailure::kOther;
    }
}

}  // namespace

using namespace detail;

// ---------------------------------------------------------------------------
// Handles

struct HttpClient::Session {
    std::string userAgent;
    // These limits are in milliseconds, the same values ResetOptions sets again through
    // SetTimeouts.
    long resolveMs = 10000, connectMs = 15000, sendMs = 120000, receiveMs = 300000;
    long maxAutoRedirects = 10;
    std::size_t maxBody = 0;  // 0: no limit
    long deadlineMs = 0;      // 0: no limit
    long ipResolve = CURL_IPRESOLVE_WHATEVER;
    std::string proxy;  // empty: no proxy (and never one from the environment)
    // The share handle carries only cookies (set just below). ConfigureHandle attaches it in
    // cookie mode 0, so those cookies belong to the session rather than to one request.
    ShareHandle share{curl_share_init()};

    Session() {
        // When curl_share_init fails, share stays null and ConfigureHandle attaches no share.
        if (share) curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
};

struct HttpClient::Request {
    std::string verb;
    std::string curlUrl;  // scheme://host:port/object, what libcurl fetches
    std::string objectName;
    std::vector<std::pair<Text, Text>> headers;
    bool disableCookies = false;
    bool disableRedirects = false;
    std::optional<std::string> proxyUser, proxyPassword;
    std::optional<std::string> user, password;
    long authScheme = CURLAUTH_BASIC;
    std::optional<std::string> proxyAuthUser, proxyAuthPassword;
    long proxyAuthScheme = CURLAUTH_BASIC;

    // As new, but the strings and the header list keep their memory.
    // (Every field is listed here: a new one must be cleared here too.)
    void Clear() {
        verb.clear();
        curlUrl.clear();
        objectName.clear();
        headers.clear();
        disableCookies = disableRedirects = false;
        proxyUser.reset();
        proxyPassword.reset();
        user.reset();
        password.reset();
        authScheme = CURLAUTH_BASIC;
        proxyAuthUser.reset();
        proxyAuthPassword.reset();
        proxyAuthScheme = CURLAUTH_BASIC;
    }
};

// ---------------------------------------------------------------------------
// Life cycle

HttpClient::HttpClient() : transfer_(std::make_unique<Transfer>()) {
    // EnsureCurl must come first because Init creates the session's curl share handle.
    // ResetOptions must follow Init because SetTimeouts does nothing without a session.
    EnsureCurl();
    Init();
    ResetOptions();
}

HttpClient::~HttpClient() { Close(); }

void HttpClient::Init(const Text& userAgent) {
    // A new Session puts every session setting (timeouts, proxy, limits, IP family) back to its
    // default and starts with a new cookie share.
    session_ = std::make_unique<Session>();
    session_->userAgent = userAgent.empty() ? std::string(kDefaultUserAgent) : userAgent;
    // Only a head start: every transfer sizes the buffer again for its first
    // bytes and fails there when it cannot.
    static_cast<void>(transfer_->Buffer().Resize(kInitialBufferSize));
}

void HttpClient::ResetOptions() {
    // The value 1 turns on the default headers in SendData and the POST tracking in OpenInternal.
    autoHeaders_ = 1;
    cookieMode_ = CookieMode::kSession;
    jar_.Clear();
    SetTimeouts(10000, 15000, 120000, 300000);
}

// After Close, session_ is null, so OpenInternal and the session setters fail until Reinitialise
// calls Init again. configured_ is dropped because it describes the handle that is being
// disconnected.
void HttpClient::Close() {
    request_.reset();
    transfer_->Disconnect();
    configured_.reset();
    session_.reset();
    transfer_->Buffer().Free();
    transfer_->ClearResponse();
    bodyLength_ = 0;
    contentLength_ = 0;
    connectedPort_ = 0;
    noRedirect_ = false;
    proxyCredentialsPending_ = false;
    responseHeaders_.clear();
    responseHasLocation_ = responseHasSetCookie_ = true;
    proxyUser_.clear();
    proxyPassword_.clear();
    connectedHost_.clear();
    url_.clear();
}

void HttpClient::Reinitialise(const Text& userAgent) {
    Close();
    Init(userAgent);
    ResetOptions();
}

// The three objects are handed out only as opaque pointers, null when the object does not exist.
const void* HttpClient::GetSessionHandle() const { return session_.get(); }
const void* HttpClient::GetConnectionHandle() const { return transfer_->Handle(); }
const void* HttpClient::GetRequestHandle() const { return request_.get(); }

std::size_t HttpClient::GetReceiveBufferCapacity() const { return transfer_->Buffer().Capacity(); }

// ---------------------------------------------------------------------------
// Open

bool HttpClient::Open(const Text& verb, const Text& url) {
    // Only this public entry clears the abort flag. Redirect hops go straight to OpenInternal, so
    // an Abort made during a chain is still seen by FollowRedirect.
    transfer_->ClearAbort();
    return OpenInternal(verb, url);
}

std::optional<HttpClient::ParsedUrl> HttpClient::ParseUrl(const Text& url) {
    const std::string forCurl = UrlForCurl(url);
    UrlHandle handle(curl_url());
    if (!handle) return std::nullopt;
    CURLU* u = handle.get();
    if (curl_url_set(u, CURLUPART_URL, forCurl.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Each part comes back as a libcurl string, which is copied and then released through
    // CurlString; a part libcurl cannot give becomes nullopt.
    auto part = [u](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
        char* v = nullptr;
        if (curl_url_get(u, which, &v, flags) != CURLUE_OK || !v) return std::nullopt;
        return std::string(CurlString(v).get());
    };
    auto schemeText = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    auto portText = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!schemeText || !host || host->empty() || !portText) return std::nullopt;
    std::string schemeLower = LowerAscii(*schemeText);
    int scheme = schemeLower == "https" ? kSchemeHttps : schemeLower == "http" ? kSchemeHttp : 0;
    if (scheme == 0) return std::nullopt;
    // atoi gives 0 for text that is not a number, and the range check then refuses it.
    int port = std::atoi(portText->c_str());
    if (port <= 0 || port > 65535) return std::nullopt;
    std::string path = part(CURLUPART_PATH).value_or("/");
    auto query = part(CURLUPART_QUERY);
    std::string objectName = path.empty() ? "/" : path;
    if (query) objectName += "?" + *query;
    // What libcurl fetches: no user information and no fragment.
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
    auto curlUrl = part(CURLUPART_URL);
    if (!curlUrl) return std::nullopt;
    // The first field is left empty here; OpenInternal fills it with the URL text exactly as the
    // caller passed it.
    return ParsedUrl{{}, url, *host, port, scheme, objectName, *curlUrl};
}

bool HttpClient::OpenInternal(const Text& verbIn, const Text& urlIn) {
    if (!session_) return false;
    // The cache key is the text as passed, before NormaliseUrl, so a hit skips normalising as well
    // as parsing. Such text already passed the NUL check when it was first parsed.
    const bool sameUrl = lastParsed_ && lastParsed_->opened == urlIn;
    // A NUL would cut the URL short once it is handed to libcurl as a C string.
    if (!sameUrl && urlIn.find('\0') != std::string::npos) return false;

    // The verb goes into the request line: only a token is accepted.
    std::string verb;
    if (verbIn.empty() || verbIn == "GET") {
        verb = "GET";  // nearly every request: a token already
    } else {
        verb = verbIn;
        // "post" becomes "POST". A verb with a space or another non-token byte is refused before
        // anything changes.
        for (char& c : verb) c = AsciiUpper(c);
        if (!IsToken(verb)) return false;
    }

    // A client asks for the same page again and again: the last URL's parts
    // are kept, so that only a new URL is parsed.
    if (!sameUrl) {
        // Every failure up to here returns false and leaves the previous request and response
        // untouched.
        std::optional<ParsedUrl> parsed = ParseUrl(detail::NormaliseUrl(urlIn));
        if (!parsed) return false;
        parsed->opened = urlIn;
        lastParsed_ = std::move(parsed);
    }
    const ParsedUrl& parsed = *lastParsed_;
    const int scheme = parsed.scheme;
    const int port = parsed.port;

    // The URL is good: from here on the old request is replaced.
    url_ = parsed.url;
    contentLength_ = 0;
    bodyLength_ = 0;
    responseHeaders_.clear();
    responseHasLocation_ = responseHasSetCookie_ = true;
    transfer_->ClearResponse();
    // The old request's object is kept for the new one: its strings and
    // header list keep their memory.
    if (request_) spareRequest_ = std::move(request_);

    const Text& hostText = parsed.host;
    // The connection is kept only when a handle exists and both host and port match the last
    // connect.
    if (!(transfer_->Handle() && connectedHost_ == hostText && connectedPort_ == port)) {
        // A fresh connect voids the record of the handle's settings, so the next request does the
        // full setup.
        configured_.reset();
        if (!transfer_->Connect()) {
            connectedHost_.clear();
            connectedPort_ = 0;
            return false;
        }
        connectedHost_ = hostText;
        connectedPort_ = port;
    }

    // With automatic headers off, isPost_ keeps its earlier value.
    if (autoHeaders_ == 1) isPost_ = verb == "POST";
    scheme_ = scheme;

    if (spareRequest_) {
        request_ = std::move(spareRequest_);
        // The reused object is cleared field by field, so no option of the last request carries
        // over.
        request_->Clear();
    } else {
        request_ = std::make_unique<Request>();
    }
    request_->verb = std::move(verb);
    request_->objectName = parsed.objectName;
    request_->curlUrl = parsed.curlUrl;
    return true;
}

// ---------------------------------------------------------------------------
// Send

bool HttpClient::Send(const Text& body, bool keepExisting, int retries) {
    // A body is text up to its terminating zero.
    std::size_t length = std::strlen(body.c_str());
    // Example: a body "a\0b" sends one byte.
    return SendData(body.data(), length, keepExisting, retries);
}

bool HttpClient::SendBytes(const Bytes& body, bool keepExisting, int retries) {
    return SendData(body.data(), body.size(), keepExisting, retries);
}

void HttpClient::ApplyRequestOptions() {
    if (!request_) return;
    // Proxy credentials that SetProxy received while no request was open wait until here. They go
    // to the first request sent and are then cleared.
    if (proxyCredentialsPending_) {
        request_->proxyUser = proxyUser_;
        request_->proxyPassword = proxyPassword_;
        proxyCredentialsPending_ = false;
        proxyUser_.clear();
        proxyPassword_.clear();
    }
    // In modes 1 and 2 libcurl neither follows redirects nor keeps cookies. FollowRedirect opens
    // each hop again, so every hop's Set-Cookie passes through ReadResponseHeaders and every hop
    // gets a fresh Cookie header here.
    if (noRedirect_ || cookieMode_ != CookieMode::kSession) request_->disableRedirects = true;
    if (cookieMode_ != CookieMode::kSession) {
        request_->disableCookies = true;
        if (cookieMode_ == CookieMode::kJar) {
            AddJarCookieHeader();
        } else if (cookieMode_ == CookieMode::kStore) {
            AddSystemCookieHeader();
        }
    }
}

bool HttpClient::SendData(const char* data, std::size_t length, bool keepExisting, int retries) {
    // During a redirect hop inRedirect_ is set, so the hop count and the deadline of the outer
    // Send stay in force.
    if (!inRedirect_) {
        redirectCount_ = 0;
        // One deadline for the whole Send: its retries and the hops it follows.
        deadline_.reset();
        if (session_ && session_->deadlineMs > 0) {
            deadline_ = Clock::now() + std::chrono::milliseconds(session_->deadlineMs);
        }
    }
    lastAttempts_ = 0;
    if (!request_) {
        lastError_ = "no request is open";
        lastFailure_ = TransportFailure::kOther;
        return false;
    }
    ApplyRequestOptions();
    // Headers that are the defaults alone are told by their number: the
    // header list for them needs no comparing on every request.
    std::size_t onlyDefaults = 0;
    // Example: with no headers set and a body to send, AddDefaultHeaders adds four headers and
    // onlyDefaults is 4. Once the caller has added any header, onlyDefaults stays 0.
    if (autoHeaders_ == 1) {
        const bool none = request_->headers.empty();
        AddDefaultHeaders(length > 0);
        if (none) onlyDefaults = request_->headers.size();
    }

    bool ok = false;
    // A negative retries gives one attempt, and 2 gives up to three; only Outcome::kRetry goes
    // round again.
    for (int attempt = 0; attempt <= (retries < 0 ? 0 : retries); ++attempt) {
        if (transfer_->AbortRequested()) {
            lastError_ = "aborted";
            lastFailure_ = TransportFailure::kAborted;
            break;
        }
        if (DeadlinePassed()) {
            lastError_ = DeadlineText();
            lastFailure_ = TransportFailure::kTimedOut;
            break;
        }
        ++lastAttempts_;
        Outcome outcome = Perform(data, length, onlyDefaults);
        if (outcome == Outcome::kOk) {
            ok = true;
            break;
        }
        if (outcome == Outcome::kFail) break;
    }
    if (!ok) {
        // An answer cut short keeps its headers and the bytes that came, but
        // it is never taken as the response: no redirect is followed from it.
        if (transfer_->HeadersReceived()) {
            const Text reason = lastError_;
            const auto failure = lastFailure_;
            ReadResponseHeaders(keepExisting);
            lastError_ = reason;
            lastFailure_ = failure;
        }
        return false;
    }
    lastError_.clear();
    lastFailure_.reset();
    ReadResponseHeaders(keepExisting);
    // When there is no hop to follow, FollowRedirect returns true, so the result is this
    // response's.
    return FollowRedirect(keepExisting, retries);
}

bool HttpClient::DeadlinePassed() const { return deadline_ && Clock::now() >= *deadline_; }

Text HttpClient::DeadlineText() const {
    const long ms = session_ ? session_->deadlineMs : 0;
    // Example: 2000 gives "no answer within 2 s", and 1500 gives "no answer within 1500 ms".
    return ms % 1000 == 0 ? "no answer within " + std::to_string(ms / 1000) + " s"
                          : "no answer within " + std::to_string(ms) + " ms";
}

bool HttpClient::FollowRedirect(bool keepExisting, int retries) {
    // In mode 0 libcurl follows redirects itself (CURLOPT_FOLLOWLOCATION in ConfigureHandle), so
    // there is nothing to do here.
    if (cookieMode_ == CookieMode::kSession || noRedirect_) return true;
    // When the transfer saw no Location header, the headers are not searched.
    Text target = responseHasLocation_ ? GetLocation(true) : Text();
    if (target.empty()) {
        redirectCount_ = 0;
        return true;
    }
    // Past kMaxRedirects hops, or after an Abort, the chain stops with success and the last
    // redirect answer stays the response. The counter is zeroed for the next Send.
    if (++redirectCount_ > kMaxRedirects || transfer_->AbortRequested()) {
        redirectCount_ = 0;
        return true;
    }
    // A target that cannot be opened ends the chain: the redirect answer
    // stays the response, rather than sending the old request again.
    if (!OpenInternal({}, target)) {
        redirectCount_ = 0;
        return true;
    }
    // The flag is saved and restored rather than cleared because hops nest: each hop's Send may
    // call FollowRedirect again.
    bool outer = inRedirect_;
    inRedirect_ = true;
    // The hop's answer is the answer: a failed hop fails the whole Send.
    const bool ok = Send({}, keepExisting, retries);
    inRedirect_ = outer;
    return ok;
}

// The flag is read between attempts, in Perform's classification of a failure, and before each
// redirect hop; Open clears it.
void HttpClient::Abort() { transfer_->Abort(); }

bool HttpClient::WasAborted() const { return transfer_->AbortRequested(); }

// Configures the connection handle for the current request. The handle
// keeps its options between requests: a plain GET made with the settings the
// handle already has only needs its URL, time limit and header list set
// again, which spares libcurl's reset (and the receive buffer it would
// reallocate) on every request of a kept connection.
void HttpClient::ConfigureHandle(const char* data, std::size_t length, std::size_t onlyDefaults) {
    CURL* c = transfer_->Handle();
    Request& r = *request_;
    Session& s = *session_;
    // Name resolution and connecting (with the TLS handshake) share one limit.
    const long connectLimit = (s.resolveMs > 0 && s.connectMs > 0) ? s.resolveMs + s.connectMs : 0;
    // Cookies of mode 0 live in the session; the request may opt out.
    const bool cookies = cookieMode_ == CookieMode::kSession && !r.disableCookies;
    const bool follow = cookieMode_ == CookieMode::kSession && !noRedirect_ && !r.disableRedirects;
    // Credentials of any kind leave options on the handle, so a request that carries them never
    // counts as plain.
    const bool plainGet = r.verb == "GET" && length == 0 && !r.proxyUser && !r.proxyPassword &&
                          !r.proxyAuthUser && !r.user;
    // CA files and resolve entries are compared by count only, so adding one makes the next
    // request do the full setup.
    const bool same = configured_ && configured_->userAgent == s.userAgent &&
                      configured_->proxy == s.proxy && configured_->connectLimit == connectLimit &&
                      configured_->maxRedirects == s.maxAutoRedirects &&
                      configured_->cookies == cookies && configured_->follow == follow &&
                      configured_->ipResolve == s.ipResolve &&
                      configured_->caFiles == extraCaFiles_.size() &&
                      configured_->resolves == testResolves_.size();
    if (!(plainGet && same)) {
        // After the reset applied_ is emptied, so the URL, the time limit and the header list are
        // all set again below.
        transfer_->ResetOptions();
        applied_ = Applied{};
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // Only http and https are allowed, both for the request itself and for any redirect
        // libcurl follows.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
        // The handle's connection cache holds at most one connection.
        curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 1L);
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, s.userAgent.c_str());
        curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectLimit);
        curl_easy_setopt(c, CURLOPT_IPRESOLVE, s.ipResolve);
        transfer_->InstallCallbacks();
        // The proxy is the session's; an empty one also ignores the environment.
        curl_easy_setopt(c, CURLOPT_PROXY, s.proxy.c_str());
        if (r.proxyUser) curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, r.proxyUser->c_str());
        if (r.proxyPassword) curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, r.proxyPassword->c_str());
        // These are set after the SetProxy credentials, so credentials from SetCredentials win
        // when both were given. SetCredentials always sets the user and the password together.
        if (r.proxyAuthUser) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, r.proxyAuthUser->c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, r.proxyAuthPassword->c_str());
            curl_easy_setopt(c, CURLOPT_PROXYAUTH, r.proxyAuthScheme);
        }
        if (r.user) {
            curl_easy_setopt(c, CURLOPT_USERNAME, r.user->c_str());
            curl_easy_setopt(c, CURLOPT_PASSWORD, r.password->c_str());
            curl_easy_setopt(c, CURLOPT_HTTPAUTH, r.authScheme);
        }
        // A null share detaches the session's cookies from the handle.
        curl_easy_setopt(c, CURLOPT_SHARE, cookies ? s.share.get() : nullptr);
        if (cookies) transfer_->EnableCookieEngine();
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, s.maxAutoRedirects);
        if (!extraCaFiles_.empty()) transfer_->TrustCaFiles(&extraCaFiles_);
        if (!testResolves_.empty()) transfer_->ResolveAs(testResolves_);

        // The verb and the body.
        if (r.verb == "HEAD") {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else if (length > 0 || r.verb == "POST") {
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, length > 0 ? data : "");
            if (r.verb != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
        } else if (r.verb != "GET") {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
        }
        // Only a plain GET leaves the handle fit for the next one as it is.
        if (plainGet) {
            configured_ = HandleSettings{
                s.userAgent, s.proxy,     connectLimit,         s.maxAutoRedirects,  cookies,
                follow,      s.ipResolve, extraCaFiles_.size(), testResolves_.size()};
        } else {
            configured_.reset();
        }
    }

    // What the handle already holds is not set again.
    if (applied_.url != r.curlUrl) {
        curl_easy_setopt(c, CURLOPT_URL, r.curlUrl.c_str());
        applied_.url = r.curlUrl;
    }
    long limit = 0;
    if (deadline_) {
        // Rounded up, so that libcurl's timer fires only once the deadline
        // has passed and the time-out is told as the deadline's.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count() + 1;
        limit = static_cast<long>(std::max<long long>(left, 1));
    }
    if (applied_.timeoutMs != limit) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit);
        applied_.timeoutMs = limit;
    }

    // Exactly the request's headers: libcurl adds none of its own defaults.
    const curl_slist* headers = transfer_->HeaderListFor(r.headers, onlyDefaults);
    if (applied_.headers != headers) {
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        applied_.headers = headers;
    }
}

HttpClient::Outcome HttpClient::Perform(const char* data, std::size_t length,
                                        std::size_t onlyDefaults) {
    const Session& s = *session_;
    // Zeroing the cached body length makes GetResponseBody measure this attempt's bytes.
    bodyLength_ = 0;
    ConfigureHandle(data, length, onlyDefaults);
    Transfer& t = *transfer_;
    const CURLcode rc = t.Run({s.sendMs, s.receiveMs, s.maxBody, request_->verb == "HEAD"});

    if (rc == CURLE_OK) return Outcome::kOk;

    // The checks run from the client's own causes (size, deadline, own time-out, abort) to
    // libcurl's code, so the first that applies names the failure.
    if (t.TooLong()) {
        lastError_ = "answer too long";
        lastFailure_ = TransportFailure::kTooLong;
    } else if (DeadlinePassed() || (rc == CURLE_OPERATION_TIMEDOUT && deadline_ &&
                                    *deadline_ - Clock::now() < std::chrono::milliseconds(50))) {
        lastError_ = DeadlineText();
        lastFailure_ = TransportFailure::kTimedOut;
    } else if (t.TimedOut()) {
        lastError_ = "timed out waiting for the server";
        lastFailure_ = TransportFailure::kTimedOut;
    } else if (t.AbortRequested()) {
        lastError_ = "aborted";
        lastFailure_ = TransportFailure::kAborted;
    } else {
        lastError_ = t.ErrorText(rc);
        lastFailure_ = FailureOf(rc);
    }
    // libcurl stops following after its limit: the last redirect answer came
    // whole and stays the response.
    if (rc == CURLE_TOO_MANY_REDIRECTS && t.HeadersReceived()) return Outcome::kOk;
    // A response cut short is never retried: the server has acted on the
    // request. Its body keeps what came before the failure.
    if (t.HeadersReceived() || t.TooLong() || DeadlinePassed()) return Outcome::kFail;
    switch (rc) {
        case CURLE_COULDNT_CONNECT:  // refused or unreachable
        case CURLE_SEND_ERROR:       // the connection dropped
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            // Connection-level failures before any header arrived are retried, unless an abort or
            // the transfer's own time-out caused them.
            return (t.AbortRequested() || t.TimedOut()) ? Outcome::kFail : Outcome::kRetry;
        default:
            return Outcome::kFail;
    }
}

// ---------------------------------------------------------------------------
// Location and configuration

Text HttpClient::GetLocation(bool absolute) const {
    // The Location is resolved with the scheme, host, port and URL of the current request.
    return detail::GetLocation(responseHeaders_, absolute, scheme_, connectedHost_, connectedPort_,
                               url_);
}

void HttpClient::SetCookieMode(int mode) {
    // Example: 5 or -1 gives mode 0 (kSession).
    cookieMode_ = (mode < 0 || mode > 2) ? CookieMode::kSession : static_cast<CookieMode>(mode);
}

void HttpClient::SetAutoHeaders(int value) { autoHeaders_ = value; }

void HttpClient::SetAutoRedirect(std::optional<bool> follow) {
    // Only an explicit false turns redirects off; nullopt and true both follow them.
    noRedirect_ = follow.has_value() && !*follow;
}

bool HttpClient::SetTimeouts(int resolve, int connect, int send, int receive) {
    if (!session_) return false;
    // 0 and -1 mean no limit; other negative values are refused.
    if (resolve < -1 || connect < -1 || send < -1 || receive < -1) return false;
    // -1 becomes 0, which here means no limit.
    auto norm = [](int v) { return v < 0 ? 0L : static_cast<long>(v); };
    session_->resolveMs = norm(resolve);
    session_->connectMs = norm(connect);
    session_->sendMs = norm(send);
    session_->receiveMs = norm(receive);
    return true;
}

bool HttpClient::SetProxy(const Text& proxy, const Text& user, const Text& password) {
    if (!session_) return false;
    if (proxy.empty()) {
        session_->proxy.clear();
        return true;
    }
    // The set is built with its length, so the NUL is part of it. A proxy containing a line end,
    // NUL or space is refused.
    if (proxy.find_first_of(std::string("\r\n\0 ", 4)) != std::string::npos) return false;
    // Without an open request, the credentials wait in proxyUser_ and proxyPassword_ until
    // ApplyRequestOptions hands them to the next request sent.
    if (request_) {
        request_->proxyUser = user;
        request_->proxyPassword = password;
    } else {
        proxyCredentialsPending_ = true;
        proxyUser_ = user;
        proxyPassword_ = password;
    }
    // A bare host:port is an HTTP proxy.
    session_->proxy = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    return true;
}

bool HttpClient::SetCredentials(const Text& user, const Text& password, int target, int scheme) {
    // Credentials belong to the open request only, and the next Open clears them.
    if (!request_) return false;
    long curlScheme;
    switch (scheme) {
        case kAuthSchemeBasic:
            curlScheme = CURLAUTH_BASIC;
            break;
        case kAuthSchemeNtlm:
            curlScheme = CURLAUTH_NTLM;
            break;
        case kAuthSchemeDigest:
            curlScheme = CURLAUTH_DIGEST;
            break;
        case kAuthSchemeNegotiate:
            curlScheme = CURLAUTH_NEGOTIATE;
            break;
        default:
            return false;
    }
    if (target == kAuthTargetServer) {
        request_->user = user;
        request_->password = password;
        request_->authScheme = curlScheme;
    } else if (target == kAuthTargetProxy) {
        request_->proxyAuthUser = user;
        request_->proxyAuthPassword = password;
        request_->proxyAuthScheme = curlScheme;
    } else {
        return false;
    }
    return true;
}

bool HttpClient::SetOption(int kind, int option, std::int64_t value) {
    // There are no connection options, so that kind is always refused.
    if (kind == kOptionKindConnection) return false;  // no connection options
    if (kind == kOptionKindRequest) {
        if (!request_ || option != kOptionDisableFeature) return false;
        // Any unknown bit refuses the whole value. The flags are only ever set here; the next Open
        // clears them.
        if (value & ~(kDisableCookies | kDisableRedirects)) return false;
        if (value & kDisableCookies) request_->disableCookies = true;
        if (value & kDisableRedirects) request_->disableRedirects = true;
        return true;
    }
    if (!session_) return false;
    // Session values must lie between 0 and INT32_MAX, and the redirect limit must also be at most
    // 100.
    if (value < 0 || value > INT32_MAX) return false;
    switch (option) {
        case kOptionResolveTimeout:
            session_->resolveMs = static_cast<long>(value);
            return true;
        case kOptionConnectTimeout:
            session_->connectMs = static_cast<long>(value);
            return true;
        case kOptionSendTimeout:
            session_->sendMs = static_cast<long>(value);
            return true;
        case kOptionReceiveTimeout:
            session_->receiveMs = static_cast<long>(value);
            return true;
        case kOptionMaxAutomaticRedirects:
            if (value > 100) return false;
            session_->maxAutoRedirects = static_cast<long>(value);
            return true;
        case kOptionMaxBodySize:
            session_->maxBody = static_cast<std::size_t>(value);
            return true;
        case kOptionSendDeadline:
            session_->deadlineMs = static_cast<long>(value);
            return true;
        case kOptionIpFamily:
            if (value == kIpFamilyAny) {
                session_->ipResolve = CURL_IPRESOLVE_WHATEVER;
            } else if (value == kIpFamilyV4) {
                session_->ipResolve = CURL_IPRESOLVE_V4;
            } else if (value == kIpFamilyV6) {
                session_->ipResolve = CURL_IPRESOLVE_V6;
            } else {
                return false;
            }
            return true;
        default:
            return false;
    }
}

bool HttpClient::SetOption(int kind, int option, const Text& value) {
    if (kind == kOptionKindConnection) return false;
    if (kind == kOptionKindRequest) {
        if (!request_) return false;
        if (option == kOptionProxyUsername) {
            request_->proxyUser = value;
            return true;
        }
        if (option == kOptionProxyPassword) {
            request_->proxyPassword = value;
            return true;
        }
        return false;
    }
    if (!session_ || option != kOptionUserAgent) return false;
    // As with the proxy, NUL is part of the set; a user agent containing a line end or NUL is
    // refused.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    session_->userAgent = value;
    return true;
}

// Each added entry changes the count that ConfigureHandle compares, so the next request does the
// full setup.
void HttpClient::ResolveForTesting(const std::string& entry) { testResolves_.push_back(entry); }

bool HttpClient::TrustCaFileForTesting(const std::string& pemFile) {
    // A file that holds no certificate is refused and not kept.
    if (!Transfer::HoldsCertificate(pemFile)) return false;
    extraCaFiles_.push_back(pemFile);
    return true;
}

// ---------------------------------------------------------------------------
// Request headers

bool HttpClient::AddHeaderLines(const Text& lines, std::uint32_t flags) {
    if (!request_) return false;
    auto& headers = request_->headers;
    bool all = true;
    std::size_t start = 0;
    // Lines are split at CRLF, and a trailing CRLF adds no empty header. A lone CR or LF inside a
    // line refuses that line. Example: "A: 1\r\nB:2" gives A "1" and B "2", with the value's
    // leading blanks dropped.
    while (start < lines.size()) {
        std::size_t end = lines.find("\r\n", start);
        if (end == std::string::npos) end = lines.size();
        std::string line = lines.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        // A line end or NUL inside a line would smuggle a header of its own.
        std::size_t colon = line.find(':');
        if (colon == std::string::npos ||
            line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            all = false;
            continue;
        }
        std::string name = line.substr(0, colon);
        std::size_t v = colon + 1;
        while (v < line.size() && text::IsBlank(line[v])) ++v;
        std::string value = line.substr(v);
        // The name is everything before the first colon and must be a token, so "Bad Name: x" is
        // refused.
        if (!IsToken(name)) {
            all = false;
            continue;
        }
        auto find = [&]() {
            for (auto it = headers.begin(); it != headers.end(); ++it) {
                if (EqualsNoCase(it->first, name)) return it;
            }
            return headers.end();
        };
        auto it = find();
        // With kHeaderReplace, an empty value removes every header of that name and fails when
        // there is none. A non-empty value replaces the first match's value, and a new name is
        // added only when kHeaderAdd is also set.
        if (flags & kHeaderReplace) {
            if (value.empty()) {
                if (it == headers.end()) {
                    all = false;
                    continue;
                }
                std::erase_if(headers, [&](auto& h) { return EqualsNoCase(h.first, name); });
            } else if (it != headers.end()) {
                it->second = value;
            } else if (flags & kHeaderAdd) {
                headers.emplace_back(name, value);
            } else {
                all = false;
            }
        } else if (flags & kHeaderAddIfNew) {
            if (it != headers.end()) {
                all = false;
            } else {
                headers.emplace_back(name, value);
            }
        } else if (flags & (kHeaderCoalesceWithComma | kHeaderCoalesceWithSemicolon)) {
            if (it != headers.end()) {
                // Example: "Accept: a" coalesced with "b" by comma gives "a, b", and by semicolon
                // gives "a; b".
                it->second += ((flags & kHeaderCoalesceWithComma) ? ", " : "; ") + value;
            } else {
                headers.emplace_back(name, value);
            }
        } else {
            // With no flag, the header is appended even when its name is already present.
            headers.emplace_back(name, value);
        }
    }
    // Valid lines are applied even when another line is refused; false only reports that some line
    // was.
    return all;
}

std::vector<std::pair<Text, Text>> HttpClient::GetRequestHeaders() const {
    return request_ ? request_->headers : std::vector<std::pair<Text, Text>>{};
}

void HttpClient::AddDefaultHeaders(bool hasBody) {
    if (!request_) return;
    // What AddHeaderLines does with kHeaderAddIfNew, without parsing lines
    // on every request.
    static const std::pair<Text, Text> kDefaults[] = {
        {"Accept", "*/*"},
        {"Accept-Language", "zh-cn"},
        {"Cache-Control", "no-cache"},
        {"Content-Type", "application/x-www-form-urlencoded"},
    };
    auto& headers = request_->headers;
    // Content-Type is the last table entry, so taking 3 entries instead of 4 leaves it out when
    // the request is neither a POST nor carries a body.
    const bool withContentType = isPost_ || hasBody;
    const std::size_t wanted = withContentType ? 4 : 3;
    if (headers.empty()) {
        // The usual request: the defaults alone, made in one go.
        headers.assign(std::begin(kDefaults), std::begin(kDefaults) + wanted);
        return;
    }
    // One pass over the present headers finds which defaults they already hold.
    bool present[4] = {false, false, false, false};
    for (const auto& header : headers) {
        for (std::size_t i = 0; i < wanted; ++i) {
            // One pass over the present headers, comparing names without case, marks the defaults
            // already given; the missing ones are appended in table order.
            present[i] = present[i] || EqualsNoCase(header.first, kDefaults[i].first);
        }
    }
    for (std::size_t i = 0; i < wanted; ++i) {
        if (!present[i]) headers.push_back(kDefaults[i]);
    }
}

bool HttpClient::AddJarCookieHeader() {
    if (!request_) return false;
    // Four bytes or fewer is the empty jar, as in CookieJar::Cookies; the result is true only when
    // a header was removed.
    if (jar_.Raw().size() <= 4) {
        // An empty jar removes a Cookie header, as an empty value does.
        return std::erase_if(request_->headers,
                             [](const auto& h) { return EqualsNoCase(h.first, "Cookie"); }) > 0;
    }
    Text value = jar_.Cookies();
    return AddHeaderLines("Cookie:" + OneLine(value), kHeaderAddReplace);
}

bool HttpClient::AddSystemCookieHeader() {
    if (!request_) return false;
    // Mode 2 reads the store file on every Send to build this header for the current URL's host.
    Text cookies = Store().GetCookies(url_);
    if (cookies.empty()) return false;
    return AddHeaderLines("Cookie:" + OneLine(cookies), kHeaderAddReplace);
}

void HttpClient::DisableCookiesIfCookieHeader(const Text& name) {
    // A caller's own Cookie header in mode 0 turns the session's cookie engine off for this
    // request (see ConfigureHandle).
    if (cookieMode_ == CookieMode::kSession && LowerAscii(name) == "cookie")
        request_->disableCookies = true;
}

bool HttpClient::SetRequestHeader(const Text& name, const Text& value, std::uint32_t flags) {
    if (!request_ || name.empty()) return false;
    DisableCookiesIfCookieHeader(name);
    // One name and one value: a line end inside either is refused.
    if (name.find_first_of(std::string("\r\n:\0", 4)) != std::string::npos ||
        value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        return false;
    }
    return AddHeaderLines(name + ":" + value, flags);
}

bool HttpClient::RemoveRequestHeader(const Text& name) {
    if (!request_ || name.empty()) return false;
    DisableCookiesIfCookieHeader(name);
    if (name.find_first_of(std::string("\r\n:\0", 4)) != std::string::npos) return false;
    // "name:" has an empty value, which with kHeaderReplace removes every header of that name and
    // fails when there is none.
    return AddHeaderLines(name + ":", kHeaderReplace);
}

bool HttpClient::SetCookies(const Text& cookies) {
    // Mode 0 sends the text as this request's Cookie header only. Mode 1 adds it to the jar, and
    // mode 2 adds it to the store file under the current URL's host.
    switch (cookieMode_) {
        case CookieMode::kSession:
            if (!request_) return false;
            request_->disableCookies = true;
            return SetRequestHeader("Cookie", cookies);
        case CookieMode::kJar:
            return AddJarCookies(cookies);
        case CookieMode::kStore:
            return SetSystemCookies(cookies);
    }
    return false;
}

bool HttpClient::SetUserAgent(const Text& value) {
    return SetRequestHeader("User-Agent", value.empty() ? Text(kDefaultUserAgent) : value);
}
bool HttpClient::SetReferer(const Text& value) {
    // An empty value sends the current URL as the referer.
    return SetRequestHeader("Referer", value.empty() ? url_ : value);
}
bool HttpClient::SetAccept(const Text& value) {
    return SetRequestHeader("Accept", value.empty() ? Text("*/*") : value);
}
bool HttpClient::SetAcceptLanguage(const Text& value) {
    return SetRequestHeader("Accept-Language", value.empty() ? Text("zh-cn") : value);
}
bool HttpClient::SetContentType(const Text& value) {
    return SetRequestHeader("Content-Type",
                            value.empty() ? Text("application/x-www-form-urlencoded") : value);
}
bool HttpClient::SetAjaxHeader() { return SetRequestHeader("x-requested-with", "XMLHttpRequest"); }

bool HttpClient::SetForwardedFor(const Text& address) {
    if (!request_) return false;
    if (address.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    // The one address is written under four header names at once.
    return AddHeaderLines("X-Forwarded-For:" + address + "\r\nCLIENT_IP:" + address +
                              "\r\nVIA:" + address + "\r\nREMOTE_ADDR:" + address,
                          kHeaderAddReplace);
}

// ---------------------------------------------------------------------------
// Cookies of modes 1 and 2

Text HttpClient::JarCookies() const { return jar_.Cookies(); }

Text HttpClient::JarCookies(const Text& cookies) {
    // An empty text reads the jar; any other text replaces the jar whole through Assign.
    if (cookies.empty()) return JarCookies();
    jar_.Assign(cookies);
    return cookies;
}

Text HttpClient::GetJarCookie(const Text& name, bool withName) const {
    return jar_.Get(name, withName);
}

bool HttpClient::AddJarCookies(const Text& cookies) { return jar_.Add(cookies); }

bool HttpClient::DeleteJarCookies(const Text& names) { return jar_.Remove(names); }

void HttpClient::MergeSetCookies(bool keepExisting) { jar_.Merge(responseHeaders_, keepExisting); }

void HttpClient::StoreSetCookies(bool keepExisting) {
    // A cookie the store cannot keep is lost for later requests only: the
    // answer that brought it is whole, so it does not fail for that.
    for (const auto& [name, value] : StoredSetCookies(responseHeaders_, keepExisting)) {
        static_cast<void>(Store().SetCookie(url_, name, value));
    }
}

bool HttpClient::SetSystemCookies(const Text& cookies) {
    if (cookies.empty()) return false;
    // Each pair is one SetCookie call, and each call rewrites the store file.
    const auto pairs = CookiePairs(cookies);
    // The answer tells whether cookies were handed to the store, whatever it
    // made of them.
    for (const auto& [name, value] : pairs) {
        static_cast<void>(Store().SetCookie(url_, name, value));
    }
    return !pairs.empty();
}

void HttpClient::UseCookieStoreFile(const std::filesystem::path& file) {
    cookieStoreFile_ = file;
    // The store is built again from the new file at its next use.
    store_.reset();
}

CookieStore& HttpClient::Store() {
    if (!store_) {
        // The store is made on first use, so DefaultPath reads the environment only then.
        store_ = std::make_unique<CookieStore>(cookieStoreFile_ ? *cookieStoreFile_
                                                                : CookieStore::DefaultPath());
    }
    return *store_;
}

// ---------------------------------------------------------------------------
// Response

bool HttpClient::ReadResponseHeaders(bool keepExisting) {
    if (!request_ || !transfer_->HeadersReceived() || transfer_->RawHeaders().empty()) {
        // The value is -1 rather than 0, so GetResponseBody still hands out whatever bytes
        // arrived.
        contentLength_ = -1;
        return false;
    }
    responseHeaders_ = transfer_->RawHeaders();
    responseHasLocation_ = transfer_->HasLocation();
    responseHasSetCookie_ = transfer_->HasSetCookie();
    contentLength_ = transfer_->AnnouncedLength();  // read when the block arrived
    // Set-Cookie is taken up here only in modes 1 and 2; in mode 0 libcurl's cookie engine keeps
    // it.
    if (!responseHasSetCookie_) return true;        // nothing to merge or store
    if (cookieMode_ == CookieMode::kJar) {
        MergeSetCookies(keepExisting);
    } else if (cookieMode_ == CookieMode::kStore) {
        StoreSetCookies(keepExisting);
    }
    return true;
}

std::string_view HttpClient::GetResponseBody() {
    const char* data = transfer_->Buffer().Data();
    // An announced length of 0 gives an empty body, whatever arrived.
    if (!request_ || contentLength_ == 0 || !data) return {};
    // The length stays cached until the next Open or attempt zeroes it.
    if (bodyLength_ == 0) bodyLength_ = transfer_->Received();
    return std::string_view(data, bodyLength_);
}

Text HttpClient::GetResponseText() {
    std::string_view body = GetResponseBody();
    if (body.empty()) return {};
    // The body is converted from UTF-8 to GBK and cut at its first NUL.
    Text out = text::Utf8ToGbk(body);
    std::size_t zero = out.find('\0');
    if (zero != std::string::npos) out.resize(zero);
    return out;
}

Text HttpClient::GetResponseBodyText() {
    // The raw bytes are cut at the first NUL, with no conversion.
    Bytes body(GetResponseBody());
    std::size_t zero = body.find('\0');
    if (zero != std::string::npos) body.resize(zero);
    return body;
}

int HttpClient::GetStatusCode() const {
    // 0 means there is no response.
    if (!request_ || responseHeaders_.empty()) return 0;
    return StatusCode(responseHeaders_);
}

Text HttpClient::GetStatusText() const {
    if (!request_ || responseHeaders_.empty()) return {};
    return StatusText(responseHeaders_);
}

Text HttpClient::GetResponseHeader(const Text& name) const {
    return detail::GetResponseHeader(responseHeaders_, name);
}

Text HttpClient::GetResponseCookies() const { return detail::GetResponseCookies(responseHeaders_); }

Text HttpClient::GetResponseCookie(const Text& name) const {
    return detail::GetResponseCookie(responseHeaders_, name);
}

}  // namespace corvane::http
