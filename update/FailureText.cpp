/*
 * Builds the failure texts shown for address sources by turning raw error detail into one safe,
 * short line and pairing it with a fixed cause sentence. ScrubbedDetail works on a UTF-8 copy of
 * the GBK detail and runs four scrubbers in turn: known secret strings, signed URLs, secret query
 * parameters, then AccessKey IDs. It then folds the result onto one line, cuts it by characters
 * and converts it back to GBK. SourceFailureCause and CauseWithDetail supply and join the cause
 * text.
 */
#include "update/FailureText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace corvane::update {
namespace {

// std::transform keeps the length, so indices into the lowered copy match the original;
// ScrubParameters relies on this.
std::string Lower(std::string_view s) {
    std::string lower(s);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool EndsValue(char c) {
    return c == '&' || c == ' ' || c == '"' || c == '\'' || c == ',' || c == ';' || c == '<' ||
           c == '>' || c == ')' || c == '\t';
}

bool EndsUrl(char c) {
    return c == ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\t';
}

// The signed request's parameters whose values must not show, lower case.
constexpr std::array<std::string_view, 5> kSecretParameters = {
    "accesskeyid=", "signature=", "accesskeysecret=", "securitytoken=", "signaturenonce="};

// A URL that carries a signature or a key loses its query.
void ScrubUrls(std::string& s) {
    // For each "://", the URL runs from the scheme letters just before it to the first quote,
    // angle bracket or blank after it.
    for (std::size_t at = 0; (at = s.find("://", at)) != std::string::npos;) {
        std::size_t begin = at;
        while (begin > 0 && std::isalpha(static_cast<unsigned char>(s[begin - 1]))) --begin;
        std::size_t end = at + 3;
        while (end < s.size() && !EndsUrl(s[end])) ++end;
        // A '?' found past `end` belongs to later text, so the query is cut only when it lies
        // inside this URL.
        const std::size_t query = s.find('?', at);
        const std::string lower = Lower(std::string_view(s).substr(begin, end - begin));
        const bool signed_ =
            std::any_of(kSecretParameters.begin(), kSecretParameters.end(),
                        [&](std::string_view p) { return lower.find(p) != std::string::npos; });
        if (signed_ && query != std::string::npos && query < end) {
            static constexpr std::string_view kRemoved = "?(signed query removed)";
            s.replace(query, end - query, kRemoved);
            // Scanning resumes after the marker, so the inserted text is never scanned again.
            end = query + kRemoved.size();
        }
        at = end;
    }
}

void ScrubParameters(std::string& s) {
    // Matching happens in the lowered copy, so "Signature=" and "signature=" are both found. Each
    // replacement is mirrored into it to keep the two strings the same length.
    std::string lower = Lower(s);
    for (const std::string_view name : kSecretParameters) {
        for (std::size_t at = 0; (at = lower.find(name, at)) != std::string::npos;) {
            const std::size_t value = at + name.size();
            std::size_t end = value;
            while (end < s.size() && !EndsValue(s[end])) ++end;
            // An empty value, such as "signature=&", is left alone.
            if (end > value) {
                s.replace(value, end - value, "***");
                lower.replace(value, end - value, "***");
            }
            at = value + 3;
        }
    }
}

// AccessKey IDs start with "LTAI"; one quoted anywhere loses its rest.
void ScrubKeyIds(std::string& s) {
    for (std::size_t at = 0; (at = s.find("LTAI", at)) != std::string::npos;) {
        std::size_t end = at + 4;
        while (end < s.size() && std::isalnum(static_cast<unsigned char>(s[end]))) ++end;
        // Runs shorter than 12 characters, "LTAI" included, are left alone; "LTAI1234567890"
        // becomes "LTAI***".
        if (end - at >= 12) s.replace(at + 4, end - at - 4, "***");
        at += 4;
    }
}

void ScrubLiterals(std::string& s, std::span<const Text> secrets) {
    for (const Text& secret : secrets) {
        // Each secret is matched in its UTF-8 form, because the detail was converted to UTF-8
        // before scrubbing.
        const std::string literal = text::GbkToUtf8(secret);
        if (literal.size() < 4) continue;  // too short to tell from other words
        // Stepping past the three bytes of "***" means the search never matches the marker itself.
        for (std::size_t at = 0; (at = s.find(literal, at)) != std::string::npos; at += 3) {
            s.replace(at, literal.size(), "***");
        }
    }
}

// Line ends and tabs as spaces, runs of spaces as one, no blanks at the ends.
std::string OneLine(std::string_view s) {
    std::string line;
    for (const char c : s) {
        // For example, " a\r\n\tb " becomes "a b".
        const char d = c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
        if (d == ' ' && (line.empty() || line.back() == ' ')) continue;
        line += d;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// The first `limit` characters of UTF-8 text.
std::string CutUtf8(const std::string& s, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) do not start a character, so only lead bytes are
        // counted. With limit 2, "abc" is cut at the third lead byte and becomes "ab...". A text
        // of exactly `limit` characters is returned whole.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (characters++ == limit) return s.substr(0, i) + "...";
    }
    return s;
}

}  // namespace

Text ScrubbedDetail(const Text& detail, std::span<const Text> secrets) {
    std::string s = text::GbkToUtf8(detail);
    // Literal secrets go first, while they still appear as given; the later pattern replacements
    // could otherwise break them apart.
    ScrubLiterals(s, secrets);
    ScrubUrls(s);
    ScrubParameters(s);
    ScrubKeyIds(s);
    // Cutting comes last, so the character limit counts the scrubbed, single-line text.
    return text::Utf8ToGbk(CutUtf8(OneLine(s), kMaxFailureDetail));
}

Text SourceFailureCause(SourceFailureKind kind) {
    // The causes are written as UTF-8 literals and converted, since program texts are GBK.
    const auto cause = [](std::string_view words) { return text::Utf8ToGbk(words); };
    switch (kind) {
        case SourceFailureKind::kPageStatus:
            return cause("IP 网页返回了错误");
        case SourceFailureKind::kNameNotResolved:
            return cause("无法解析 IP 网页的域名");
        case SourceFailureKind::kTls:
            return cause("与 IP 网页的加密连接失败");
        case SourceFailureKind::kTimedOut:
            return cause("IP 网页应答超时");
        case SourceFailureKind::kRefused:
            return cause("无法连接到 IP 网页");
        case SourceFailureKind::kTooLong:
            return cause("IP 网页的应答过长");
        case SourceFailureKind::kCutShort:
            return cause("IP 网页的应答不完整");
        case SourceFailureKind::kNoAddressInAnswer:
            return cause("IP 网页的应答中没有可用的地址");
        case SourceFailureKind::kNotPublic:
            return cause("读到的地址不是公网地址");
        case SourceFailureKind::kNotTried:
            return cause("时间已用完, 未试此来源");
        case SourceFailureKind::kNoPageSet:
            return cause("未设置 IP 网页");
        case SourceFailureKind::kInterface:
            return cause("无法读取网卡的地址");
        case SourceFailureKind::kSourceList:
            return cause("来源列表有误");
        case SourceFailureKind::kAllFailed:
            return cause("所有来源都没有给出地址");
        case SourceFailureKind::kOther:
            break;
    }
    // kOther, and any value the switch does not list, gets the generic cause.
    return cause("无法取得地址");
}

Text CauseWithDetail(const Text& cause, const Text& detail) {
    // No secret list is passed here, so only the pattern-based scrubbers apply; an empty detail
    // leaves the cause alone.
    const Text scrubbed = ScrubbedDetail(detail);
    return scrubbed.empty() ? cause : cause + ": " + scrubbed;
}

}  // namespace corvane::update
