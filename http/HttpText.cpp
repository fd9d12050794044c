/*
 * Text helpers over GBK header blocks, cookie strings and URLs, with no network calls. FindNoCase
 * is the shared search: GetLocation, ParseContentLength, GetResponseHeader and the cookie readers
 * all find a name with it, then cut its value at the next CRLF or ';'. FindHeaderBlockNames finds
 * the same names in one pass over the colons, and ContentLengthAt reads a Content-Length from the
 * position that pass reports. WalkSetCookies hands each Set-Cookie item to MergeSetCookies,
 * StoredSetCookies and GetResponseCookies, which differ only in where the item goes: into the ";
 * "-led jar string, into name and value pairs, or into one joined text.
 */
#include "http/HttpText.h"

#include <climits>
#include <cstring>

#include "text/TextCodec.h"

namespace corvane::http::detail {

namespace {

// Past leading ASCII spaces and GBK full-width spaces (A1 A1).
std::size_t SkipSpaces(const std::string& s, std::size_t i, std::size_t end, bool fullWidth) {
    // A full-width space counts only when both of its bytes lie before end, so a lone A1 at end -
    // 1 stops the scan.
    while (i < end) {
        if (s[i] == ' ') {
            ++i;
        } else if (fullWidth && i + 1 < end && static_cast<unsigned char>(s[i]) == 0xA1 &&
                   static_cast<unsigned char>(s[i + 1]) == 0xA1) {
            i += 2;
        } else {
            break;
        }
    }
    return i;
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating NUL, so the c != '\0' test keeps NUL out of the token set.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

}  // namespace

std::string TrimSpaces(const std::string& s) {
    std::size_t b = SkipSpaces(s, 0, s.size(), true);
    std::size_t e = s.size();
    // Trailing spaces are peeled from the right but never past b, so a text of spaces only comes
    // out empty; a full-width pair counts only when both bytes lie after b.
    while (e > b) {
        if (s[e - 1] == ' ') {
            --e;
        } else if (e - b >= 2 && static_cast<unsigned char>(s[e - 1]) == 0xA1 &&
                   static_cast<unsigned char>(s[e - 2]) == 0xA1) {
            e -= 2;
        } else {
            break;
        }
    }
    return s.substr(b, e - b);
}

std::string LeftTrimAscii(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// Reading stops at the first byte that is not a digit, so "12abc" gives 12 and "abc" gives 0.
std::int32_t ReadDecimal(const std::string& s, std::size_t from, std::size_t to) {
    std::size_t i = from;
    while (i < to && text::IsBlank(s[i])) ++i;
    bool negative = false;
    if (i < to && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    long long value = 0;
    while (i < to && s[i] >= '0' && s[i] <= '9') {
        value = value * 10 + (s[i] - '0');
        // Clamping at each digit keeps value within long long on any run of digits: "99999999999"
        // gives 2147483647, and with a minus sign it gives -2147483647.
        if (value > INT32_MAX) value = INT32_MAX;
        ++i;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// At least one part always comes back: "" gives {""}, "a;;b" gives {"a", "", "b"}, and a trailing
// separator adds an empty last part.
std::vector<std::string> SplitAt(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return parts;
}

bool IsToken(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!IsTokenChar(c)) return false;
    }
    return true;
}

std::size_t FindNoCase(const std::string& hay, const std::string& needle, std::size_t from) {
    // An empty needle matches at from itself, as long as from lies within the text.
    if (needle.empty()) return from <= hay.size() ? from : std::string::npos;
    // Past this point from + needle.size() <= hay.size(), so every start that is tried has room
    // for the whole needle.
    if (hay.size() < needle.size() || from > hay.size() - needle.size()) return std::string::npos;
    const char* const begin = hay.data();
    // This path is taken when the needle's first colon is its last byte, as with a header name and
    // its colon.
    if (needle.find(':') == needle.size() - 1) {
        // A header name with its colon: a block holds a few colons against
        // many letters, so each colon is a candidate end, checked against
        // the bytes before it. Headers are scanned for names on every
        // response.
        const std::size_t n = needle.size() - 1;
        const char* const stop = begin + hay.size();
        // Starting at from + n means each colon visited has n bytes before it at or after from, so
        // p never falls before the search start. Example: with hay "Host: x\r\nContent-Length: 5"
        // and needle "content-length:" (n 14), the colon at 4 is skipped and the colon at 23 gives
        // p 9, which matches.
        for (const char* c = begin + from + n; c < stop; ++c) {
            c = static_cast<const char*>(std::memchr(c, ':', static_cast<std::size_t>(stop - c)));
            if (!c) break;
            const char* p = c - n;
            std::size_t k = 0;
            // Names nearly always come in the case asked for.
            while (k < n &&
                   (p[k] == needle[k] || text::AsciiLower(p[k]) == text::AsciiLower(needle[k]))) {
                ++k;
            }
            // Only the n bytes before the colon are compared, because the colon itself is the
            // needle's last byte; on a mismatch the loop's ++c resumes after that colon.
            if (k == n) return static_cast<std::size_t>(p - begin);
        }
        return std::string::npos;
    }
    const char lower = text::AsciiLower(needle[0]);
    const char upper = text::AsciiUpper(lower);
    const char* const last = begin + (hay.size() - needle.size());  // the last possible start
    // Otherwise the candidates for the first character are found with
    // memchr, once in each case.
    auto next = [last](const char* from, char c) -> const char* {
        // A start past last could not hold the whole needle; the +1 in the length lets memchr test
        // last itself.
        if (from > last) return nullptr;
        return static_cast<const char*>(
            std::memchr(from, c, static_cast<std::size_t>(last - from) + 1));
    };
    const char* l = next(begin + from, lower);
    // A first byte that is not a letter has only one case, so the second scan is skipped.
    const char* u = upper == lower ? nullptr : next(begin + from, upper);
    while (l || u) {
        // The earlier of the two candidates is tried, and only its own scan moves on, so starts
        // are tried in text order and the first match is returned.
        const char* p = (l && (!u || l < u)) ? l : u;
        std::size_t k = 1;
        while (k < needle.size() && text::AsciiLower(p[k]) == text::AsciiLower(needle[k])) ++k;
        if (k == needle.size()) return static_cast<std::size_t>(p - begin);
        if (p == l) {
            l = next(p + 1, lower);
        } else {
            u = next(p + 1, upper);
        }
    }
    return std::string::npos;
}

std::string OneLine(std::string value) {
    // Only these three bytes are removed; tabs and other control bytes stay.
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return value;
}

// --- URLs --------------------------------------------------------------------

std::string NormaliseUrl(const std::string& url) {
    if (url.size() < 8) return "http://" + url;
    if (!StartsWithNoCase(url, "https://") && !StartsWithNoCase(url, "http://")) {
        return "http://" + url;
    }
    return url;
}

std::string UrlForCurl(const std::string& url) {
    bool ascii = true;
    // Pure ASCII goes out unchanged and never passes through the GBK conversion.
    for (unsigned char c : url) ascii = ascii && c < 0x80;
    if (ascii) return url;
    const std::string src = text::GbkToUtf8(url);
    std::string out;
    for (unsigned char c : src) {
        // Only bytes from 0x80 up are encoded; ASCII bytes, '%' and reserved characters included,
        // pass through as they are, so a two-byte GBK character becomes its UTF-8 bytes, each
        // percent-encoded.
        if (c >= 0x80) {
            text::AppendPercentEncoded(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string GetLocation(const std::string& headers, bool absolute, int scheme,
                        const std::string& host, int port, const std::string& url) {
    if (headers.empty()) return {};
    static const std::string key = "Location:";
    // The colon path of FindNoCase also matches a longer name that ends in Location, such as
    // Content-Location.
    std::size_t p = FindNoCase(headers, key);
    if (p == std::string::npos) return {};
    std::size_t start = p + key.size();
    std::size_t end = headers.find("\r\n", start);
    // A value with no CRLF after it, as on an unterminated last line, reads as no Location.
    if (end == std::string::npos) return {};
    std::string value = TrimSpaces(headers.substr(start, end - start));
    if (value.empty() || !absolute) return value;
    if (value[0] == '/') {
        return (scheme == kSchemeHttps ? "https://" : "http://") + host + ":" +
               std::to_string(port) + value;
    }
    if (StartsWithNoCase(value, "http://") || StartsWithNoCase(value, "https://")) return value;
    // Relative to the current URL's folder: the last "/" of its path, never
    // one of the scheme's, the query's or the fragment's.
    std::size_t authority = url.find("://");
    authority = authority == std::string::npos ? 0 : authority + 3;
    std::size_t pathEnd = url.find_first_of("?#", authority);
    std::size_t pathStart = url.find('/', authority);
    if (pathStart == std::string::npos || (pathEnd != std::string::npos && pathStart > pathEnd)) {
        return url.substr(0, pathEnd) + "/" + value;
    }
    std::size_t slash =
        url.rfind('/', pathEnd == std::string::npos ? std::string::npos : pathEnd - 1);
    return url.substr(0, slash + 1) + value;
}

// --- header blocks -----------------------------------------------------------

std::int32_t ParseContentLength(const std::string& headers) {
    // A missing header gives npos, which ContentLengthAt turns into -1.
    return ContentLengthAt(headers, FindNoCase(headers, "Content-Length:"));
}

HeaderBlockNames FindHeaderBlockNames(const std::string& headers) {
    static constexpr std::string_view kContentLength = "content-length", kLocation = "location",
                                      kSetCookie = "set-cookie";
    HeaderBlockNames names;
    const char* const begin = headers.data();
    const char* const stop = begin + headers.size();
    // The at >= name.size() test keeps the compared span inside the block when a colon sits near
    // its start.
    auto endsWith = [begin](const char* colon, std::string_view name) {
        const auto at = static_cast<std::size_t>(colon - begin);
        return at >= name.size() && text::EqualsNoCase({colon - name.size(), name.size()}, name);
    };
    for (const char* c = begin; c < stop; ++c) {
        c = static_cast<const char*>(std::memchr(c, ':', static_cast<std::size_t>(stop - c)));
        if (!c) break;
        // Only the first Content-Length is kept, matching what FindNoCase would return; the stored
        // position is the name's start, 14 bytes before its colon, as ContentLengthAt expects.
        if (names.contentLength == std::string::npos && endsWith(c, kContentLength)) {
            names.contentLength = static_cast<std::size_t>(c - begin) - kContentLength.size();
        }
        // Once a flag is set, the || skips any further compares for that name.
        names.location = names.location || endsWith(c, kLocation);
        names.setCookie = names.setCookie || endsWith(c, kSetCookie);
    }
    return names;
}

std::int32_t ContentLengthAt(const std::string& headers, std::size_t p) {
    if (p == std::string::npos) return -1;
    // p must point at the name's first byte, as FindNoCase and FindHeaderBlockNames report it, so
    // that the fixed length lands just past the colon.
    std::size_t start = p + std::string_view("Content-Length:").size();
    std::size_t end = headers.find("\r\n", start);
    // Unlike the other lookups, a last line without a CRLF still counts and runs to the end of the
    // block.
    if (end == std::string::npos) end = headers.size();
    // Text that is not a number reads as 0, not -1: "Content-Length: abc" gives 0, and a value
    // beyond 32 bits is clamped to 2147483647.
    std::int32_t value = ReadDecimal(headers, start, end);
    // A negative length announces nothing usable: treat it as no length.
    return value < 0 ? -1 : value;
}

int StatusCode(const std::string& headers) {
    std::size_t sp = headers.find(' ');
    std::size_t eol = headers.find("\r\n");
    // A first space after the first CRLF belongs to a later line, so the status line has no code.
    // Example: "HTTP/1.1 404 Not Found\r\n" gives 404.
    if (sp == std::string::npos || sp > eol) return 0;
    return ReadDecimal(headers, sp + 1, eol);
}

std::string StatusText(const std::string& headers) {
    std::size_t eol = headers.find("\r\n");
    std::size_t sp = headers.find(' ');
    if (sp == std::string::npos || sp > eol) return {};
    // The reason follows the second space, so the same line gives "Not Found"; "HTTP/1.1 200\r\n"
    // has no second space before the CRLF and gives empty.
    std::size_t sp2 = headers.find(' ', sp + 1);
    if (sp2 == std::string::npos || sp2 > eol) return {};
    return headers.substr(sp2 + 1, eol - sp2 - 1);
}

std::string GetResponseHeader(const std::string& headers, const std::string& name) {
    if (headers.empty()) return {};
    // The leading CRLF anchors the name to the start of a line, so a longer name ending in it does
    // not match, and the status line, being the block's first line, is never read as a header.
    std::string key = "\r\n" + name + ":";
    std::size_t p = FindNoCase(headers, key);
    if (p == std::string::npos) return {};
    std::size_t start = p + key.size();
    std::size_t end = headers.find("\r\n", start);
    if (end == std::string::npos) return {};
    // Only leading ASCII spaces are removed; trailing spaces stay in the value.
    return LeftTrimAscii(headers.substr(start, end - start));
}

// --- cookies -----------------------------------------------------------------

namespace {

// Walks the Set-Cookie items of a header block: for each, fn(item) where the
// item runs from after "Set-Cookie:" (leading spaces removed) up to and
// including the first ";" that follows, anywhere in the block.
template <class Fn>
void WalkSetCookies(const std::string& h, Fn&& fn) {
    static const std::string key = "Set-Cookie:";
    std::size_t p = FindNoCase(h, key);
    while (p != std::string::npos) {
        std::size_t start = p + key.size();
        std::size_t semi = h.find(';', start);
        // A Set-Cookie with no ';' after it ends the walk, so neither it nor any later one is
        // reported.
        if (semi == std::string::npos) return;
        // Spaces, full-width ones included, are skipped only up to the ';', so an item is never
        // empty and always ends with that ';'.
        std::size_t itemStart = SkipSpaces(h, start, semi + 1, true);
        fn(h.substr(itemStart, semi + 1 - itemStart));
        // The next search begins after this item's ';', so a Set-Cookie inside the span just taken
        // is not visited.
        p = FindNoCase(h, key, semi + 1);
    }
}

bool IsDeletionMarker(const std::string& item) {
    // Exactly these three casings of "=deleted;" mark a deletion; "=DeLeTeD;" does not.
    if (item.size() < 9) return false;
    std::string tail = item.substr(item.size() - 9);
    return tail == "=deleted;" || tail == "=DELETED;" || tail == "=Deleted;";
}

}  // namespace

void MergeSetCookies(const std::string& headers, std::string& jar, bool keepExisting,
                     std::size_t maxJar) {
    // fits is given the size the jar would have after the change.
    auto fits = [&](std::size_t size) { return maxJar == 0 || size <= maxJar; };
    WalkSetCookies(headers, [&](const std::string& item) {
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) return;
        // namePart keeps the '=', so "a=" does not match an entry "ab=".
        std::string namePart = item.substr(0, eq + 1);
        bool deletion = IsDeletionMarker(item);
        // The search relies on the "; " before each entry, the first one included, so the jar must
        // start with "; ", and names match case-sensitively here. Example: jar "; a=1; b=2; " and
        // item "a=9;" find "; a=" at 0.
        std::size_t f = jar.find("; " + namePart);
        if (f == std::string::npos) {
            // A new cookie costs its item plus one space: "c=3;" turns the example jar into ";
            // a=1; b=2; c=3; ".
            if (!deletion && fits(jar.size() + item.size() + 1)) jar += item + " ";
            return;
        }
        std::size_t entry = f + 2;
        // next is the "; " that closes the entry's value; in the example it is 5.
        std::size_t next = jar.find("; ", entry + namePart.size());
        // A jar whose entry is not closed by "; " is left as it is.
        if (next == std::string::npos) return;
        // An item "name=;" has nothing between its '=' and its ';'.
        bool emptyValue = item.size() == eq + 2;
        if (keepExisting && emptyValue) return;
        if (deletion) {
            if (keepExisting) return;
            // " name=value;" goes, so that "; " and " " close up into one "; ".
            jar.erase(f + 1, next + 1 - (f + 1));
            return;
        }
        // The bound is checked against the jar's size after replacement: the old entry out, the
        // item in.
        if (!fits(jar.size() - (next + 1 - entry) + item.size())) return;
        // The old "name=value;" span, from entry through next, is replaced by the item, so the
        // example becomes "; a=9; b=2; ".
        jar.replace(entry, next + 1 - entry, item);
    });
}

std::vector<std::pair<std::string, std::string>> StoredSetCookies(const std::string& headers,
                                                                  bool keepExisting) {
    std::vector<std::pair<std::string, std::string>> out;
    WalkSetCookies(headers, [&](const std::string& item) {
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) return;
        std::string name = item.substr(0, eq);
        // A deletion is passed on as an empty value unless existing cookies are kept.
        if (IsDeletionMarker(item)) {
            if (!keepExisting) out.emplace_back(std::move(name), std::string());
            return;
        }
        // The value runs between the '=' and the trailing ';': "sid=abc;" gives ("sid", "abc").
        std::string data = item.substr(eq + 1, item.size() - 1 - (eq + 1));
        // With keepExisting, a blank value (spaces only) leaves the stored cookie alone.
        if (keepExisting && LeftTrimAscii(data).empty()) return;
        out.emplace_back(std::move(name), std::move(data));
    });
    return out;
}

std::vector<std::pair<std::string, std::string>> CookiePairs(const std::string& cookies) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& raw : SplitAt(cookies, ';')) {
        // Only the left side is trimmed, so a value keeps any trailing spaces. A trailing "; "
        // produces an empty part, which has no '=' and is skipped.
        std::string part = LeftTrimAscii(raw);
        std::size_t eq = part.find('=');
        if (eq == std::string::npos) continue;
        // The split is at the first '=', so a value may contain more: "t=a=b" gives ("t", "a=b").
        out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
    return out;
}

std::string GetResponseCookies(const std::string& headers) {
    if (headers.empty()) return {};
    std::string out;
    WalkSetCookies(headers, [&](const std::string& item) {
        // Deletion markers are left out of the joined text.
        if (!IsDeletionMarker(item)) out += item + " ";
    });
    // Each item ends with ';' and gets a space, so dropping the last two bytes removes the final
    // "; ": "a=1;" and "b=2;" give "a=1; b=2".
    if (out.size() >= 2) out.resize(out.size() - 2);
    return out;
}

std::string GetResponseCookie(const std::string& headers, const std::string& name) {
    if (headers.empty()) return {};
    // "Set-Cookie: name=" first, then "Set-Cookie:name=".
    for (const char* prefix : {"Set-Cookie: ", "Set-Cookie:"}) {
        // Exactly one space, or none, may follow the colon; FindNoCase also makes the name
        // case-blind.
        std::string key = prefix + name + "=";
        std::size_t p = FindNoCase(headers, key);
        if (p == std::string::npos) continue;
        std::size_t start = p + key.size();
        // The value ends at the next ';', even one on a later line; if there is none, the next
        // prefix is tried.
        std::size_t semi = headers.find(';', start);
        if (semi == std::string::npos) continue;
        return headers.substr(start, semi - start);
    }
    return {};
}

}  // namespace corvane::http::detail
