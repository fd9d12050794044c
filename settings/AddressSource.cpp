/*
 * Reads and checks the address sources that the settings hold: an http(s) URL or "interface:NAME",
 * alone or in a comma-separated list. The URL functions cut a URL from three positions. The first
 * is the scheme length, 7 or 8, or 0 for anything else. The second is the end of the authority, at
 * the first '/', '?' or '#'. The third is the last '@' inside the authority. ParseSourceList runs
 * SourceProblem on each trimmed item and stops at the first one refused. The remaining functions
 * drop or mask the text before that '@' so that a URL can be logged or echoed.
 */
#include "settings/AddressSource.h"

#include <algorithm>

#include "text/Bytes.h"

namespace corvane::settings {
namespace {

// The length of the URL's scheme and "://" when it is http or https, else 0.
std::size_t PageSchemeLength(std::string_view source) {
    if (text::StartsWithNoCase(source, "http://")) return 7;
    if (text::StartsWithNoCase(source, "https://")) return 8;
    return 0;
}

// Where a URL's authority (user information, host, port) ends.
std::size_t AuthorityEnd(std::string_view url, std::size_t begin) {
    const std::size_t end = url.find_first_of("/?#", begin);
    return end == std::string_view::npos ? url.size() : end;
}

bool HasBlankOrControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Bytes of 0x80 and above pass, so GBK text in a URL is not refused here.
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F;
    });
}

// Where the user information of an http(s) URL ends: the last "@" of its
// authority, which starts at `scheme`; npos when there is none.
std::size_t UserInfoEnd(std::string_view url, std::size_t scheme) {
    const std::size_t at = url.substr(0, AuthorityEnd(url, scheme)).rfind('@');
    return at == std::string_view::npos || at < scheme ? std::string_view::npos : at;
}

// %XX sequences as the bytes they stand for.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // When a valid %XX starts at i, its byte is emitted and the two hex digits are skipped.
        // Any other byte is copied as it is, a lone '%' included.
        if (const int byte = text::PercentEncodedAt(text, i); byte >= 0) {
            out += static_cast<char>(byte);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> InterfaceOf(const text::Text& source) {
    if (!text::StartsWithNoCase(source, kInterfacePrefix)) return std::nullopt;
    return source.substr(kInterfacePrefix.size());
}

bool IsInterfaceName(std::string_view name) {
    // The kernel's own rule for a device name, kept to printable ASCII: the
    // settings file holds the name as GBK text.
    if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c > 0x20 && c < 0x7F && c != '/' && c != ':'; });
}

text::Text SourceProblem(const text::Text& source) {
    if (source.empty()) return "an empty source";
    // An interface source is judged only by its name, so the URL checks below never see it.
    if (const auto name = InterfaceOf(source)) {
        if (IsInterfaceName(*name)) return {};
        return "'" + source +
               "' names no interface (a name is 1 to 15 characters, without blanks, '/' or ':')";
    }
    const std::size_t scheme = PageSchemeLength(source);
    if (scheme == 0) {
        return "'" + source + "' is neither an http:// or https:// URL nor interface:NAME";
    }
    if (HasBlankOrControl(source)) return "'" + source + "' holds a blank or a control character";
    std::string_view authority(source);
    authority = authority.substr(scheme, AuthorityEnd(source, scheme) - scheme);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':') return "'" + source + "' names no host";
    return {};
}

SourceList ParseSourceList(const text::Text& value) {
    SourceList list;
    const std::string_view whole = text::TrimBlanks(value);
    // A blank text gives an empty list with an empty problem, which means it is taken.
    if (whole.empty()) return list;
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = whole.find(',', begin);
        const std::string_view item = text::TrimBlanks(
            whole.substr(begin, comma == std::string_view::npos ? whole.npos : comma - begin));
        text::Text source(item);
        if (text::Text problem = SourceProblem(source); !problem.empty()) {
            // Because the whole text was trimmed, an empty item can only come from adjacent commas
            // or from a comma at either end. Its message says so.
            if (source.empty()) problem = "an empty source (two commas, or a comma at an end)";
            // The first bad item throws away the sources gathered so far, so a refused list
            // carries no sources.
            return {{}, std::move(problem)};
        }
        list.sources.push_back(std::move(source));
        if (comma == std::string_view::npos) break;
        begin = comma + 1;
    }
    return list;
}

std::optional<std::string> HostOf(const text::Text& url) {
    const std::size_t scheme = PageSchemeLength(url);
    if (scheme == 0) return std::nullopt;
    std::string_view authority(url);
    authority = authority.substr(scheme, AuthorityEnd(url, scheme) - scheme);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    // An IPv6 literal: "[::1]:8080" gives "::1". A missing ']' gives none.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(authority.substr(1, close - 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

std::string OriginOf(const text::Text& url) {
    const std::size_t scheme = PageSchemeLength(url);
    if (scheme == 0) return {};
    const std::size_t at = UserInfoEnd(url, scheme);
    const std::size_t host = at == std::string_view::npos ? scheme : at + 1;
    return (scheme == 8 ? "https://" : "http://") +
           url.substr(host, AuthorityEnd(url, scheme) - host);
}

std::optional<UrlCredentials> CredentialsOf(const text::Text& url) {
    const std::size_t scheme = PageSchemeLength(url);
    if (scheme == 0) return std::nullopt;
    const std::size_t at = UserInfoEnd(url, scheme);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view info = std::string_view(url).substr(scheme, at - scheme);
    const std::size_t colon = info.find(':');
    UrlCredentials credentials;
    credentials.user = PercentDecoded(info.substr(0, colon));
    if (colon != std::string_view::npos)
        credentials.password = PercentDecoded(info.substr(colon + 1));
    return credentials;
}

text::Text WithoutCredentials(const text::Text& url) {
    const std::size_t scheme = PageSchemeLength(url);
    const std::size_t at = scheme == 0 ? std::string_view::npos : UserInfoEnd(url, scheme);
    if (at == std::string_view::npos) return url;
    return url.substr(0, scheme) + url.substr(at + 1);
}

text::Text SourceForLog(const text::Text& source) { return WithoutCredentials(source); }

text::Text WithPasswordsHidden(const text::Text& value) {
    text::Text shown;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t comma = value.find(',', begin);
        const std::string_view item = std::string_view(value).substr(
            begin, comma == text::Text::npos ? text::Text::npos : comma - begin);
        // An item as it is written: blanks around it stay.
        const std::size_t lead = item.find_first_not_of(' ');
        // url is the item from its first space-free position. Positions found in url are therefore
        // offset by lead when the item is cut.
        const std::string_view url = lead == std::string_view::npos ? item : item.substr(lead);
        const std::size_t scheme = PageSchemeLength(url);
        const std::size_t at = scheme == 0 ? std::string_view::npos : UserInfoEnd(url, scheme);
        // colon is the first ':' between the scheme and the last '@', where a password begins.
        // With no '@', or no ':' before it, the item is copied unchanged.
        const std::size_t colon = at == std::string_view::npos
                                      ? std::string_view::npos
                                      : url.substr(0, at).find(':', scheme);
        if (colon == std::string_view::npos) {
            shown += item;
        } else {
            shown += item.substr(0, lead + colon + 1);
            shown += "***";
            shown += url.substr(at);
        }
        if (comma == text::Text::npos) return shown;
        shown += ',';
        begin = comma + 1;
    }
}

}  // namespace corvane::settings
