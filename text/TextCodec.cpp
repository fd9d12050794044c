#include "text/TextCodec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane::text {
namespace {

// All conversions pivot through UTF-32 in host order: decoding a source and
// encoding a target are then two loops whose error cases are easy to tell
// apart (an undecodable byte versus a character the target lacks).
constexpr const char* kPivot = "UTF-32LE";
constexpr char32_t kDefaultChar = U'?';

class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (handle_ != reinterpret_cast<iconv_t>(-1)) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }
    void reset() const { iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t handle_;
};

// iconv descriptors are not thread-safe and costly to open: one per thread
// and direction, kept for the thread's lifetime.
const Converter& ConverterFor(const char* to, const char* from) {
    struct Key {
        const char* to;
        const char* from;
        std::unique_ptr<Converter> conv;
    };
    thread_local std::vector<Key> cache;
    for (const Key& k : cache)
        if (k.to == to && k.from == from) return *k.conv;
    cache.push_back(Key{to, from, std::make_unique<Converter>(to, from)});
    return *cache.back().conv;
}

// Decodes `in` (in encoding `from`, whose code units are `unitSize` bytes) to
// code points; each unit that does not start a valid sequence becomes one
// default character.
std::u32string Decode(std::string_view in, const char* from, size_t unitSize = 1) {
    std::u32string out;
    if (in.empty()) return out;
    const Converter& conv = ConverterFor(kPivot, from);
    if (!conv.ok()) return std::u32string(in.size(), kDefaultChar);
    conv.reset();
    out.resize(in.size() + 1);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t produced = 0;
    while (srcLeft > 0) {
        char* dst = reinterpret_cast<char*>(out.data() + produced);
        size_t dstLeft = (out.size() - produced) * sizeof(char32_t);
        size_t rc = iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft);
        produced = out.size() - dstLeft / sizeof(char32_t);
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL (a sequence cut off at the end): skip one unit.
        if (produced == out.size()) out.resize(out.size() * 2);
        out[produced++] = kDefaultChar;
        size_t skip = std::min(unitSize, srcLeft);
        src += skip;
        srcLeft -= skip;
        conv.reset();
    }
    out.resize(produced);
    return out;
}

// Encodes code points into `to`; each one the target cannot hold (or that is
// not a Unicode scalar value) becomes the default character.
std::string Encode(std::u32string_view in, const char* to, size_t unitSize) {
    std::string out;
    if (in.empty()) return out;
    const Converter& conv = ConverterFor(to, kPivot);
    if (!conv.ok()) return std::string(in.size(), '?');
    conv.reset();
    out.resize(in.size() * 2 + 8);
    char* src = reinterpret_cast<char*>(const_cast<char32_t*>(in.data()));
    size_t srcLeft = in.size() * sizeof(char32_t);
    size_t produced = 0;
    std::string fallback;
    while (srcLeft > 0) {
        char* dst = out.data() + produced;
        size_t dstLeft = out.size() - produced;
        size_t rc = iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft);
        produced = out.size() - dstLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // One character the target lacks: write '?' in the target's units.
        if (fallback.empty()) {
            char32_t q = kDefaultChar;
            fallback = Encode(std::u32string_view(&q, 1), to, unitSize);
            if (fallback.empty()) fallback.assign(unitSize, '\0');
        }
        if (out.size() - produced < fallback.size()) out.resize(out.size() * 2 + fallback.size());
        std::memcpy(out.data() + produced, fallback.data(), fallback.size());
        produced += fallback.size();
        src += sizeof(char32_t);
        srcLeft -= sizeof(char32_t);
        conv.reset();
    }
    out.resize(produced);
    return out;
}

// ASCII has the same code units in every encoding here, and is most of what
// the program converts (addresses, times, names): such a text skips iconv.
template <typename CharT>
bool IsAscii(std::basic_string_view<CharT> in) {
    return std::all_of(in.begin(), in.end(),
                       [](CharT c) { return static_cast<std::make_unsigned_t<CharT>>(c) < 0x80; });
}

template <typename To, typename From>
std::basic_string<To> CopyAscii(std::basic_string_view<From> in) {
    return std::basic_string<To>(in.begin(), in.end());
}

constexpr const char* kGbk = "CP936";
constexpr const char* kUtf8 = "UTF-8";
constexpr const char* kUtf16 = "UTF-16LE";
constexpr const char* kWide = "WCHAR_T";

std::u32string DecodeUnits(const void* data, size_t bytes, const char* from, size_t unitSize) {
    return Decode(std::string_view(static_cast<const char*>(data), bytes), from, unitSize);
}

template <typename CharT>
std::basic_string<CharT> EncodeUnits(std::u32string_view in, const char* to) {
    std::string bytes = Encode(in, to, sizeof(CharT));
    std::basic_string<CharT> out(bytes.size() / sizeof(CharT), CharT{});
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(CharT));
    return out;
}

}  // namespace

Text Utf8ToGbk(std::string_view utf8) {
    if (IsAscii(utf8)) return Text(utf8);
    return Encode(Decode(utf8, kUtf8), kGbk, 1);
}

std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk)) return std::string(gbk);
    return Encode(Decode(gbk, kGbk), kUtf8, 1);
}

std::u16string GbkToUtf16(std::string_view gbk) {
    if (IsAscii(gbk)) return CopyAscii<char16_t>(gbk);
    return EncodeUnits<char16_t>(Decode(gbk, kGbk), kUtf16);
}

Text Utf16ToGbk(std::u16string_view utf16) {
    if (IsAscii(utf16)) return CopyAscii<char>(utf16);
    return Encode(
        DecodeUnits(utf16.data(), utf16.size() * sizeof(char16_t), kUtf16, sizeof(char16_t)), kGbk,
        1);
}

std::wstring GbkToWide(std::string_view gbk) {
    if (IsAscii(gbk)) return CopyAscii<wchar_t>(gbk);
    return EncodeUnits<wchar_t>(Decode(gbk, kGbk), kWide);
}

Text WideToGbk(std::wstring_view wide) {
    if (IsAscii(wide)) return CopyAscii<char>(wide);
    return Encode(DecodeUnits(wide.data(), wide.size() * sizeof(wchar_t), kWide, sizeof(wchar_t)),
                  kGbk, 1);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    if (IsAscii(utf8)) return CopyAscii<char16_t>(utf8);
    return EncodeUnits<char16_t>(Decode(utf8, kUtf8), kUtf16);
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    if (IsAscii(utf16)) return CopyAscii<char>(utf16);
    return Encode(
        DecodeUnits(utf16.data(), utf16.size() * sizeof(char16_t), kUtf16, sizeof(char16_t)), kUtf8,
        1);
}

namespace {
bool DecodesCleanly(std::string_view in, const char* from) {
    if (in.empty()) return true;
    const Converter& conv = ConverterFor(kPivot, from);
    if (!conv.ok()) return false;
    conv.reset();
    std::u32string buf(in.size() + 1, U'\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = reinterpret_cast<char*>(buf.data());
    size_t dstLeft = buf.size() * sizeof(char32_t);
    return iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
           srcLeft == 0;
}
}  // namespace

bool IsValidUtf8(std::string_view utf8) { return IsAscii(utf8) || DecodesCleanly(utf8, kUtf8); }

Text SystemTextToText(std::string_view systemText) {
    return IsValidUtf8(systemText) ? Utf8ToGbk(systemText) : Text(systemText);
}

bool IsValidGbk(std::string_view gbk) { return IsAscii(gbk) || DecodesCleanly(gbk, kGbk); }

}  // namespace corvane::text
