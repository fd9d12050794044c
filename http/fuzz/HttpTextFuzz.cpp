// libFuzzer target for the client's text functions: Location, Set-Cookie
// merging, the jar operations, Content-Length and header look-ups. The input
// is split at the first two NUL bytes into a header block, a jar text and a
// name; none of the functions may crash, hang or break the jar's form or
// bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/CookieJar.h"
#include "http/HttpText.h"
#include "text/Bytes.h"

using namespace corvane::http;

namespace {

std::string Take(std::string& rest) {
    std::size_t zero = rest.find('\0');
    std::string part = rest.substr(0, zero);
    rest = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
    return part;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

// The jar always starts with "; "; merged items keep it ending in "; ".
bool WellFormedJar(const std::string& jar) { return jar.compare(0, 2, "; ") == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string rest(reinterpret_cast<const char*>(data), size);
    const std::string headers = Take(rest);
    const std::string jarText = Take(rest);
    const std::string name = rest;

    for (bool absolute : {false, true}) {
        detail::GetLocation(headers, absolute, kSchemeHttp, "127.0.0.1", 8080,
                            "http://127.0.0.1:8080/a/b?c=/d");
        detail::GetLocation(headers, absolute, kSchemeHttps, "h", 443, "https://h");
    }
    std::int32_t length = detail::ParseContentLength(headers);
    Check(length >= -1);
    detail::GetResponseHeader(headers, name);
    detail::GetResponseCookies(headers);
    detail::GetResponseCookie(headers, name);
    const detail::HeaderBlockNames names = detail::FindHeaderBlockNames(headers);
    Check(names.contentLength == detail::FindNoCase(headers, "Content-Length:"));
    Check(names.location == (detail::FindNoCase(headers, "Location:") != std::string::npos));
    Check(names.setCookie == (detail::FindNoCase(headers, "Set-Cookie:") != std::string::npos));
    Check(detail::ContentLengthAt(headers, names.contentLength) == length);
    // The quick searches find what a plain case-blind search finds.
    for (const std::string& needle : {name, name + ":", std::string("Content-Length:")}) {
        std::string lowHay = headers, lowNeedle = needle;
        for (char& c : lowHay) c = corvane::text::AsciiLower(c);
        for (char& c : lowNeedle) c = corvane::text::AsciiLower(c);
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, headers.size() / 2}) {
            Check(detail::FindNoCase(headers, needle, from) ==
                  (from > headers.size() ? std::string::npos : lowHay.find(lowNeedle, from)));
        }
    }
    detail::NormaliseUrl(name);

    for (bool keep : {false, true}) {
        std::string jar = "; ";
        detail::MergeSetCookies(headers, jar, keep);
        Check(WellFormedJar(jar));
        detail::MergeSetCookies(headers, jar, keep);  // merging twice is fine too
        Check(WellFormedJar(jar));
    }

    detail::StoredSetCookies(headers, false);
    detail::StoredSetCookies(headers, true);
    detail::StatusCode(headers);
    detail::StatusText(headers);
    detail::UrlForCurl(name);

    CookieJar jar;
    if (!jarText.empty()) jar.Assign(jarText);
    Check(jarText.empty() || WellFormedJar(jar.Raw()));
    // Any answer will do: what is looked for is a crash or a jar left broken.
    static_cast<void>(jar.Add(name));
    jar.Get(name, false);
    jar.Get(name, true);
    static_cast<void>(jar.Remove(name));
    jar.Merge(headers, false);
    jar.Cookies();
    Check(WellFormedJar(jar.Raw()));
    Check(jar.Raw().size() <= CookieJar::kMaxSize);
    return 0;
}
