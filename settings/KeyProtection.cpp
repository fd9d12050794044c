#include "settings/KeyProtection.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::settings {
namespace {

constexpr std::size_t kKeyBytes = 24;
constexpr std::size_t kIvBytes = 8;
constexpr std::size_t kBlockBytes = 8;
// EVP lengths are ints: feed large inputs in pieces of whole blocks.
constexpr std::size_t kChunkBytes = std::size_t{1} << 30;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Buffer that wipes its bytes when it goes away.
template <std::size_t N>
struct SecretBytes {
    std::array<unsigned char, N> bytes{};
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct WipedString {
    std::string s;
    WipedString() = default;
    explicit WipedString(std::string v) : s(std::move(v)) {}
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() {
        if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    }
};

// A text as the zero-terminated string it stands for.
std::string_view UpToZero(const text::Text& t) {
    return std::string_view(t.data(), std::min(t.size(), t.find('\0')));
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII is the same in GBK and UTF-8, which spares the converter for the
// common case of ASCII keys and stored forms.
std::string GbkToUtf8Bytes(std::string_view gbk) {
    if (IsAscii(gbk)) return std::string(gbk);
    return text::GbkToUtf8(gbk);
}

text::Text Utf8BytesToGbk(std::string_view utf8) {
    if (IsAscii(utf8)) return text::Text(utf8);
    return text::Utf8ToGbk(utf8);
}

// The UTF-8 bytes of a text, cut to N bytes or filled up with zero bytes.
template <std::size_t N>
void FillKeyBytes(const text::Text& keyText, SecretBytes<N>& out) {
    WipedString utf8(GbkToUtf8Bytes(UpToZero(keyText)));
    std::copy_n(utf8.s.data(), std::min(N, utf8.s.size()), out.bytes.data());
}

std::string Base64Encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(in[k]));
    };
    for (; i + 3 <= in.size(); i += 3) {
        std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out.push_back(kBase64Alphabet[v >> 18 & 63]);
        out.push_back(kBase64Alphabet[v >> 12 & 63]);
        out.push_back(kBase64Alphabet[v >> 6 & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    std::size_t rest = in.size() - i;
    if (rest > 0) {
        std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out.push_back(kBase64Alphabet[v >> 18 & 63]);
        out.push_back(kBase64Alphabet[v >> 12 & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[v >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

constexpr std::array<std::int8_t, 256> MakeBase64Values() {
    std::array<std::int8_t, 256> values{};
    for (auto& v : values) v = -1;
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr std::array<std::int8_t, 256> kBase64Values = MakeBase64Values();

// Decodes up to the first '='; a trailing group of one character carries no
// whole byte and is ignored. Nothing when a character before the first '='
// is outside the alphabet.
std::optional<std::string> Base64Decode(std::string_view in) {
    in = in.substr(0, std::min(in.size(), in.find('=')));
    std::string out;
    out.reserve(in.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        std::int8_t v = kBase64Values[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>(acc >> bits & 0xFF));
        }
    }
    return out;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// The cipher is looked up in the library's providers once for the process
// (the lookup behind EVP_des_ede3_cbc() costs more than a whole short
// encryption); the fetched object is read-only and shared by every thread.
// Null when the library cannot offer it, and then every call fails. It is
// given back when the process ends: the fetch set up the library first, so
// the library's own clean-up at exit runs after this owner's.
const EVP_CIPHER* TripleDesCbc() {
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
        EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr));
    return cipher.get();
}

// Triple-DES-EDE3-CBC over whole blocks, without padding. Nothing when the
// input is not whole blocks or the library fails.
std::optional<std::string> RunCipher(std::string_view in, const SecretBytes<kKeyBytes>& key,
                                     const SecretBytes<kIvBytes>& iv, bool encrypt) {
    if (in.size() % kBlockBytes != 0 || TripleDesCbc() == nullptr) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_CipherInit_ex(ctx.get(), TripleDesCbc(), nullptr, key.bytes.data(), iv.bytes.data(),
                          encrypt ? 1 : 0) != 1)
        return std::nullopt;
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return std::nullopt;
    std::string out(in.size(), '\0');
    std::size_t done = 0;
    while (done < in.size()) {
        std::size_t piece = std::min(kChunkBytes, in.size() - done);
        int produced = 0;
        if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + done),
                             &produced, reinterpret_cast<const unsigned char*>(in.data() + done),
                             static_cast<int>(piece)) != 1 ||
            static_cast<std::size_t>(produced) != piece)
            return std::nullopt;
        done += piece;
    }
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + done), &tail) !=
            1 ||
        tail != 0)
        return std::nullopt;
    return out;
}

text::Text Encrypt(std::string_view text, const SecretBytes<kKeyBytes>& key,
                   const SecretBytes<kIvBytes>& iv) {
    WipedString plain(GbkToUtf8Bytes(text));
    std::size_t pad = kBlockBytes - plain.s.size() % kBlockBytes;  // 1 to 8
    plain.s.append(pad, static_cast<char>(pad));
    std::optional<std::string> cipher = RunCipher(plain.s, key, iv, true);
    if (!cipher) return {};
    return Base64Encode(*cipher);
}

text::Text Decrypt(std::string_view storedForm, const SecretBytes<kKeyBytes>& key,
                   const SecretBytes<kIvBytes>& iv) {
    std::optional<std::string> cipher = Base64Decode(storedForm);
    if (!cipher || cipher->empty()) return {};
    std::optional<std::string> decrypted = RunCipher(*cipher, key, iv, false);
    if (!decrypted) return {};
    WipedString plain(std::move(*decrypted));
    std::size_t drop = static_cast<unsigned char>(plain.s.back());
    std::string_view rest(plain.s.data(), drop >= plain.s.size() ? 0 : plain.s.size() - drop);
    rest = rest.substr(0, std::min(rest.size(), rest.find('\0')));
    if (!IsAscii(rest) && !text::IsValidUtf8(rest)) return {};
    return Utf8BytesToGbk(rest);
}

}  // namespace

text::Text ProtectText(const text::Text& text, const text::Text& keyText, const text::Text& ivText,
                       bool encrypt) {
    SecretBytes<kKeyBytes> key;
    SecretBytes<kIvBytes> iv;
    FillKeyBytes(keyText, key);
    FillKeyBytes(ivText, iv);
    return encrypt ? Encrypt(UpToZero(text), key, iv) : Decrypt(UpToZero(text), key, iv);
}

text::Text EncryptKeyText(const text::Text& text, const text::Text& protectionKey) {
    return ProtectText(text, protectionKey, protectionKey, true);
}

text::Text DecryptKeyText(const text::Text& storedForm, const text::Text& protectionKey) {
    return ProtectText(storedForm, protectionKey, protectionKey, false);
}

}  // namespace corvane::settings
