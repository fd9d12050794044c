/*
 * Works out what a failed service call came from and builds the one-line failure text for it.
 * CauseOf first checks whether the transport's size or time bound was hit, then whether an answer
 * had already arrived. After that it reads the SDK's error code, which is matched against the
 * service's codes when the error carries an HTTP status, or against the texts of a failed HTTP
 * exchange when it does not. CauseText joins the prefix, the cause's words and the exception's
 * text. That text first passes through Scrub, which masks the key pair in plain and
 * percent-encoded forms and the signing parameters, drops echoed strings to sign and query
 * strings, and folds everything onto one line. CauseText then cuts the result to kMaxDetail
 * characters.
 */
#include "velmora/FailureCauses.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/BoundedTransport.h"
#include "velmora/ModuleState.h"
#include "velmora/RecordRequests.h"

namespace corvane::velmora {
namespace {

// Pairs a Cause with the words shown for it. WordsOf looks these up by a linear search.
struct CauseWords {
    Cause cause;
    const char* words;
};

// Every enumerator of Cause has exactly one entry here, so WordsOf's fallback is reached only for
// a value outside the enum.
constexpr CauseWords kWords[] = {
    {Cause::kNameNotResolved, "无法解析服务的域名"},
    {Cause::kUnreachable, "无法连接到服务"},
    {Cause::kTls, "与服务的加密连接失败"},
    {Cause::kNetwork, "网络错误"},
    {Cause::kTimeout, "服务应答超时"},
    {Cause::kTooLong, "服务的应答过长"},
    {Cause::kCutShort, "服务的应答不完整"},
    {Cause::kNotUnderstood, "无法理解服务的应答"},
    {Cause::kKeyRefused, "AccessKey 被拒绝"},
    {Cause::kNoPermission, "AccessKey 无权进行此操作"},
    {Cause::kDomainNotInAccount, "域名不在此账号中"},
    {Cause::kRecordNotInAccount, "记录不在此账号中"},
    {Cause::kThrottled, "请求过于频繁, 服务限流"},
    {Cause::kTtlTooSmall, "TTL 低于账号允许的最小值"},
    {Cause::kConflict, "主机记录已被 CNAME 等记录占用"},
    {Cause::kClockOff, "本机时间不准确"},
    {Cause::kRecordLocked, "记录已被锁定"},
    {Cause::kDomainForbidden, "域名被禁止解析"},
    {Cause::kRecordQuota, "记录数已达上限"},
    {Cause::kUnavailable, "服务暂时不可用"},
    {Cause::kServiceError, "服务返回错误"},
    {Cause::kTooManyRecords, "域名的记录过多"},
    {Cause::kBadArgument, "参数无效"},
    {Cause::kNoClient, "无法创建 API 客户端"},
    {Cause::kLocal, "调用失败"},
};

// The service's error codes and what they mean. From Alibaba Cloud's API
// documentation: the common OpenAPI error codes, Alibaba Cloud DNS's error
// code reference and the error codes of AddDomainRecord and
// UpdateDomainRecord; "InvalidAccessKeySecret" is the SDK's own name for a
// SignatureDoesNotMatch caused by the secret.
struct CodeCause {
    std::string_view code;
    Cause cause;
};

// Matched by whole-string equality, so the order of entries does not matter and "Forbidden.RAM"
// never matches through "Forbidden". A code missing from this list falls through to CauseOf's HTTP
// status check.
constexpr CodeCause kServiceCodes[] = {
    {"InvalidAccessKeyId.NotFound", Cause::kKeyRefused},
    {"InvalidAccessKeyId.Inactive", Cause::kKeyRefused},
    {"InvalidAccessKeyId", Cause::kKeyRefused},
    {"SignatureDoesNotMatch", Cause::kKeyRefused},
    {"InvalidAccessKeySecret", Cause::kKeyRefused},
    {"IncompleteSignature", Cause::kKeyRefused},
    {"Forbidden", Cause::kNoPermission},
    {"Forbidden.RAM", Cause::kNoPermission},
    {"Forbidden.RiskControl", Cause::kNoPermission},
    {"Forbidden.UserVerification", Cause::kNoPermission},
    {"ActionUnauthorized", Cause::kNoPermission},
    {"InvalidDomainName.NoExist", Cause::kDomainNotInAccount},
    {"IncorrectDomainUser", Cause::kDomainNotInAccount},
    {"DomainRecordNotBelongToUser", Cause::kRecordNotInAccount},
    {"Throttling", Cause::kThrottled},
    {"Throttling.User", Cause::kThrottled},
    {"Throttling.Api", Cause::kThrottled},
    {"QuotaExceeded.TTL", Cause::kTtlTooSmall},
    {"DomainRecordConflict", Cause::kConflict},
    {"InvalidTimeStamp.Expired", Cause::kClockOff},
    {"DomainRecordLocked", Cause::kRecordLocked},
    {"DomainForbidden", Cause::kDomainForbidden},
    {"RecordForbidden.BlackHole", Cause::kDomainForbidden},
    {"QuotaExceeded.Record", Cause::kRecordQuota},
    {"QuotaExceeded.ARecord", Cause::kRecordQuota},
    {"InternalError", Cause::kUnavailable},
    {"ServiceUnavailable", Cause::kUnavailable},
    {"UnknownError", Cause::kUnavailable},
    {"UnKnownError", Cause::kUnavailable},
};

// What the texts of a failed HTTP exchange (the SDK's "SDK.HttpError", which
// carries the text of the requests error) say, in the order they are tried.
struct TextCause {
    std::string_view text;
    Cause cause;
};

// Tried in order with a case-sensitive substring search, and the first hit wins. A text holding
// both "timed out" and "Connection refused" therefore gives kTimeout.
constexpr TextCause kHttpErrorTexts[] = {
    {"Name or service not known", Cause::kNameNotResolved},
    {"Temporary failure in name resolution", Cause::kNameNotResolved},
    {"No address associated with hostname", Cause::kNameNotResolved},
    {"nodename nor servname", Cause::kNameNotResolved},
    {"getaddrinfo failed", Cause::kNameNotResolved},
    {"timed out", Cause::kTimeout},
    {"IncompleteRead", Cause::kCutShort},
    {"Connection broken", Cause::kCutShort},
    {"RemoteDisconnected", Cause::kCutShort},
    {"CERTIFICATE_VERIFY_FAILED", Cause::kTls},
    {"SSLError", Cause::kTls},
    {"Connection refused", Cause::kUnreachable},
    {"Network is unreachable", Cause::kUnreachable},
    {"No route to host", Cause::kUnreachable},
    {"Failed to establish a new connection", Cause::kUnreachable},
};

// Returns the UTF-8 bytes with their length, so embedded NULs survive. It returns empty for null,
// for a non-str object, or when encoding fails (lone surrogates, for example). In the last case it
// clears the Python error so the caller can go on.
std::string Utf8Of(PyObject* text) {
    if (text == nullptr || !PyUnicode_Check(text)) return {};
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return {};
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

// str(value) as UTF-8, or empty when str() raises; the error is cleared.
std::string TextOf(PyObject* value) {
    Ref text(PyObject_Str(value));
    if (!text) {
        PyErr_Clear();
        return {};
    }
    return Utf8Of(text.get());
}

// When none of the known texts appears in the message, the failure counts as a generic network
// error.
Cause CauseOfHttpError(const std::string& message) {
    for (const TextCause& entry : kHttpErrorTexts) {
        if (message.find(entry.text) != std::string::npos) return entry.cause;
    }
    return Cause::kNetwork;
}

// ------------------------------------------------------------- scrubbing

constexpr std::string_view kMask = "***";

// The RPC style's percent-encoding of the signing rule: unreserved bytes
// kept, every other byte as %XX.
std::string PercentEncode(std::string_view text) {
    // Encodes one byte at a time, so a multi-byte UTF-8 character becomes several %XX groups. For
    // example, '+' (0x2B) gives '%', kHex[2] and kHex[11], which is "%2B".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The next search starts after the inserted text, so a replacement that itself holds `what` is
// never matched again. An empty `what` would match at every position, hence the early return.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// False when fewer than what.size() bytes remain at `at`.
bool StartsWithAt(const std::string& text, std::size_t at, std::string_view what) {
    return text.compare(at, what.size(), what) == 0;
}

// Where a query value ends: at "&" (plain, or percent-encoded once or twice),
// a blank, a quote or a closing bracket.
std::size_t ValueEnd(const std::string& text, std::size_t from) {
    // Stops at the first delimiter; commas and '>' also end a value. For example, in
    // "Signature=ab%26x" starting at 'a', the scan stops at the "%26", so the value is "ab".
    std::size_t end = from;
    while (end < text.size()) {
        const char c = text[end];
        if (c == '&' || c == '\'' || c == '"' || c == ')' || c == ',' || c == '>' ||
            std::isspace(static_cast<unsigned char>(c))) {
            break;
        }
        if (StartsWithAt(text, end, "%26") || StartsWithAt(text, end, "%2526")) break;
        ++end;
    }
    return end;
}

// name=value, name%3Dvalue and name%253Dvalue with the value masked.
void MaskParameter(std::string& text, std::string_view name) {
    // Lower-case "%3d" forms are tried as well, and the first separator that follows the name
    // wins.
    static constexpr std::string_view kEquals[] = {"=", "%3D", "%253D", "%3d", "%253d"};
    // The name may sit inside a longer word. "SignatureNonce=1" is not masked for "Signature",
    // because "Nonce" follows the name rather than a separator. For example,
    // "AccessKeyId%3Dabc%26x" becomes "AccessKeyId%3D***%26x".
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t after = at + name.size();
        for (std::string_view equals : kEquals) {
            if (!StartsWithAt(text, after, equals)) continue;
            const std::size_t from = after + equals.size();
            text.replace(from, ValueEnd(text, from) - from, kMask);
            break;
        }
    }
}

// A query (a run of text holding "=" after a "?", or "=" and "&") is dropped:
// in an error text it is a request's signed URL or its parameters.
void DropQueries(std::string& text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t at = 0;
    while (at < text.size()) {
        if (blank(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !blank(text[end])) ++end;
        const std::string_view run(text.data() + at, end - at);
        const bool has_value =
            run.find('=') != std::string_view::npos || run.find("%3D") != std::string_view::npos;
        const std::size_t question = run.find('?');
        if (has_value && (run.find('&') != std::string_view::npos ||
                          run.find("%26") != std::string_view::npos)) {
            // The scan resumes right after the inserted "…", which is three bytes in UTF-8, so the
            // replacement is never rescanned.
            text.replace(at, end - at, "…");
            end = at + std::string_view("…").size();
        } else if (has_value && question != std::string_view::npos) {
            text.replace(at + question + 1, end - at - question - 1, "…");
            end = at + question + 1 + std::string_view("…").size();
        }
        at = end;
    }
}

// The service's "string to sign" (echoed when a signature does not match)
// names the key and every parameter: only its mention stays.
void DropStringsToSign(std::string& text) {
    // Case-sensitive. Only the run of non-blank characters that starts right after the marker's
    // colon is replaced; each later occurrence is searched for after the previous one.
    constexpr std::string_view kMarker = "string to sign is:";
    for (std::size_t at = text.find(kMarker); at != std::string::npos;
         at = text.find(kMarker, at + 1)) {
        const std::size_t from = at + kMarker.size();
        std::size_t end = from;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        text.replace(from, end - from, "…");
    }
}

// Control characters and runs of blanks become one space; the ends lose them.
std::string OneLine(const std::string& text) {
    // Drops leading and trailing blanks, because a space is written only before a following
    // visible character and only once something has been written. Bytes of 0x80 and above are
    // kept, so UTF-8 characters stay whole. For example, "\n a\t\tb \n" gives "a b".
    std::string out;
    bool blank = false;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ' ') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Keys shorter than this are not looked for as such: they would match
// ordinary words (real AccessKey IDs and secrets are over 16 characters).
constexpr std::size_t kShortestMaskedKey = 4;

// The literal key texts are masked before the named parameters. Longer literals go first, so a key
// that contains the other key, or one encoding that contains another, is masked whole rather than
// partly. OneLine runs last so that blanks left by the earlier steps are folded together.
std::string Scrub(std::string text, const Secrets& secrets) {
    std::vector<std::string> literals;
    // A key part that is null, not a str, or shorter than kShortestMaskedKey adds nothing to mask.
    for (PyObject* key : {secrets.keyId, secrets.keySecret}) {
        const std::string plain = Utf8Of(key);
        if (plain.size() < kShortestMaskedKey) continue;
        const std::string once = PercentEncode(plain);
        literals.insert(literals.end(), {plain, once, PercentEncode(once)});
    }
    std::sort(literals.begin(), literals.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& literal : literals) ReplaceAll(text, literal, kMask);
    for (std::string_view name : {"AccessKeyId", "AccessKeySecret", "Signature", "SecurityToken"}) {
        MaskParameter(text, name);
    }
    DropStringsToSign(text);
    DropQueries(text);
    return OneLine(text);
}

// The fallback words are the same as kLocal's entry.
const char* WordsOf(Cause cause) {
    for (const CauseWords& entry : kWords) {
        if (entry.cause == cause) return entry.words;
    }
    return "调用失败";
}

}  // namespace

// The bound check comes first, because hitting a size or time limit raises an exception that would
// otherwise be classified by its SDK code. With `answered` set, the answer itself was at fault
// regardless of any code.
Cause CauseOf(PyObject* module, PyObject* error, bool answered) {
    switch (BoundOf(module, error)) {
        case BoundHit::kTooLong:
            return Cause::kTooLong;
        case BoundHit::kTooSlow:
            return Cause::kTimeout;
        case BoundHit::kNone:
            break;
    }
    if (answered) return Cause::kNotUnderstood;
    const Texts& t = TextsOf(module);
    Ref code = ErrorCode(t, error);
    if (!code) return Cause::kLocal;
    const std::string code_text = Utf8Of(code.get());
    // Only an error that came from the service's answer has get_http_status. For example,
    // "Throttling" gives kThrottled, an unlisted code with status 503 gives kUnavailable, and an
    // unlisted code with status 400 gives kServiceError.
    if (PyObject_HasAttr(error, t.get_http_status)) {  // the service's answer
        for (const CodeCause& entry : kServiceCodes) {
            if (entry.code == code_text) return entry.cause;
        }
        Ref status(PyObject_CallMethodNoArgs(error, t.get_http_status));
        // A failing status call is cleared, so CauseOf never returns a cause with a Python error
        // still pending.
        if (!status) PyErr_Clear();
        if (status && PyLong_Check(status.get()) && PyLong_AsLong(status.get()) >= 500) {
            return Cause::kUnavailable;
        }
        return Cause::kServiceError;
    }
    if (code_text == "SDK.HttpError") return CauseOfHttpError(TextOf(error));
    if (code_text == "SDK.InvalidParameter") return Cause::kBadArgument;
    return Cause::kLocal;
}

// kTooLong and kCutShort count here, so the next call starts with a new client, but EndsTheCall
// leaves them out, so the current call goes on.
bool IsTransportCause(Cause cause) {
    switch (cause) {
        case Cause::kNameNotResolved:
        case Cause::kUnreachable:
        case Cause::kTls:
        case Cause::kNetwork:
        case Cause::kTimeout:
        case Cause::kTooLong:
        case Cause::kCutShort:
            return true;
        default:
            return false;
    }
}

bool EndsTheCall(Cause cause) {
    switch (cause) {
        case Cause::kNameNotResolved:
        case Cause::kUnreachable:
        case Cause::kTls:
        case Cause::kNetwork:
        case Cause::kTimeout:
            return true;
        default:
            return false;
    }
}

// On any failure it returns a null Ref with the Python error set. When the scrubbed detail is
// empty, the prefix and the cause's words come back alone.
Ref CauseText(PyObject* prefix, Cause cause, PyObject* detail, const Secrets& secrets) {
    std::string text = Utf8Of(prefix) + WordsOf(cause);
    Ref words(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!words) return Ref();
    const std::string scrubbed = detail == nullptr ? std::string() : Scrub(Utf8Of(detail), secrets);
    if (scrubbed.empty()) return words;
    Ref rest(
        PyUnicode_DecodeUTF8(scrubbed.data(), static_cast<Py_ssize_t>(scrubbed.size()), "replace"));
    if (!rest) return Ref();
    // The length is counted in code points. A detail of 250 keeps its first 199 code points plus
    // "…", which makes exactly kMaxDetail (200).
    if (PyUnicode_GET_LENGTH(rest.get()) > kMaxDetail) {
        Ref head(PyUnicode_Substring(rest.get(), 0, kMaxDetail - 1));
        Ref ellipsis(PyUnicode_FromString("…"));
        if (!head || !ellipsis) return Ref();
        rest = Ref(PyUnicode_Concat(head.get(), ellipsis.get()));
        if (!rest) return Ref();
    }
    Ref separator(PyUnicode_FromString(": "));
    if (!separator) return Ref();
    Ref head(PyUnicode_Concat(words.get(), separator.get()));
    if (!head) return Ref();
    return Ref(PyUnicode_Concat(head.get(), rest.get()));
}

// When str(error) raises, the error is cleared and the text carries no detail.
Ref FailureCauseText(PyObject* prefix, Cause cause, PyObject* error, const Secrets& secrets) {
    Ref detail;
    if (error != nullptr) {
        detail = Ref(PyObject_Str(error));
        if (!detail) PyErr_Clear();
    }
    return CauseText(prefix, cause, detail.get(), secrets);
}

}  // namespace corvane::velmora
