#pragma once

// The client's text functions over header blocks, cookie texts and URLs.
// They need neither libcurl nor a server, so they build into a library of
// their own that the fuzz target and the unit tests link alone.
//
// Header blocks are the response's lines, each ended by CRLF, as the client
// keeps them; texts are GBK bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/Bytes.h"

namespace corvane::http {

// Scheme numbers reported by GetScheme.
inline constexpr int kSchemeHttp = 1;
inline constexpr int kSchemeHttps = 2;

namespace detail {

// --- bytes -------------------------------------------------------------------
// Case-blind ASCII comparisons are the program's own (text/Bytes.h).
using text::AsciiUpper;
using text::EqualsNoCase;
using text::LowerAscii;
using text::StartsWithNoCase;
// Without leading ASCII spaces.
std::string LeftTrimAscii(const std::string& s);
// Without leading and trailing ASCII spaces and GBK full-width spaces (A1 A1).
std::string TrimSpaces(const std::string& s);
// Leading blanks, an optional sign and decimal digits in [from, to); anything
// else reads as 0. Values beyond 32 bits are clamped.
std::int32_t ReadDecimal(const std::string& s, std::size_t from, std::size_t to);
std::vector<std::string> SplitAt(const std::string& s, char sep);
// An HTTP token: what a verb and a header name may be.
[[nodiscard]] bool IsToken(const std::string& s);
// Finds `needle` in `hay` from `from`, ignoring the case of ASCII letters.
std::size_t FindNoCase(const std::string& hay, const std::string& needle, std::size_t from = 0);
// Without its CR, LF and NUL bytes: what may go out as one header value.
std::string OneLine(std::string value);

// --- URLs --------------------------------------------------------------------
// Prefixes "http://" unless the text starts with http:// or https:// (any case).
std::string NormaliseUrl(const std::string& url);
// The URL as libcurl takes it: bytes beyond ASCII are GBK and go out as
// percent-encoded UTF-8.
std::string UrlForCurl(const std::string& url);
// The Location of a header block; with `absolute`, resolved against the
// current URL (its scheme, host and port for a path, its folder otherwise).
std::string GetLocation(const std::string& headers, bool absolute, int scheme,
                        const std::string& host, int port, const std::string& url);

// --- header blocks -----------------------------------------------------------
// The Content-Length of a header block: -1 when there is none.
std::int32_t ParseContentLength(const std::string& headers);
// The names a response's lookups search its header block for, found in one
// pass, each as FindNoCase finds the name with its colon (anywhere, also at
// the end of a longer name).
struct HeaderBlockNames {
    std::size_t contentLength = std::string::npos;  // where the first one starts
    bool location = false;
    bool setCookie = false;
};
HeaderBlockNames FindHeaderBlockNames(const std::string& headers);
// The Content-Length whose name starts at `at` (npos: none, -1).
std::int32_t ContentLengthAt(const std::string& headers, std::size_t at);
// The status code and reason of the block's status line (0 and empty when
// there is none).
int StatusCode(const std::string& headers);
std::string StatusText(const std::string& headers);
std::string GetResponseHeader(const std::string& headers, const std::string& name);

// --- cookies -----------------------------------------------------------------
// Merges the Set-Cookie items of a header block into a jar ("; " followed by
// "name=value; " entries). Cookies that would take the jar over `maxJar`
// bytes (0: no bound) are dropped.
void MergeSetCookies(const std::string& headers, std::string& jar, bool keepExisting,
                     std::size_t maxJar = 0);
// The Set-Cookie items of a header block as names and values for the
// persistent store; an empty value removes the cookie.
std::vector<std::pair<std::string, std::string>> StoredSetCookies(const std::string& headers,
                                                                  bool keepExisting);
// "a=1; b=2" as names and values; parts without "=" are left out.
std::vector<std::pair<std::string, std::string>> CookiePairs(const std::string& cookies);
std::string GetResponseCookies(const std::string& headers);
std::string GetResponseCookie(const std::string& headers, const std::string& name);

}  // namespace detail
}  // namespace corvane::http
