#pragma once

// Protection of the stored AccessKey pair.
//
// A stored form is the standard Base64 text of Triple-DES (EDE, three keys)
// in CBC mode over the UTF-8 bytes of a text with PKCS#7 padding; nothing
// else is added (no salt, no header, no IV). The key bytes are the UTF-8
// bytes of the key text cut or zero-filled to 24 bytes, the IV bytes those of
// the IV text cut or zero-filled to 8. Any key is accepted: no parity check,
// no weak-key check, no check that the three DES keys differ (the two-
// character default key leaves the second and third key all zero).
//
// Decryption is lenient about the padding and never fails loudly:
//  - Base64 decoding stops at the first '='; a character outside the
//    alphabet A-Z a-z 0-9 + / before that gives the empty text.
//  - Cipher bytes that are not a whole number of 8-byte blocks give the empty
//    text.
//  - The value of the last plain byte is the number of bytes dropped from the
//    end (not checked further); dropping all or more leaves the empty text.
//  - Plain bytes that are not valid UTF-8 give the empty text. Characters GBK
//    cannot hold become '?'.
// A stored form made with another key, or damaged, therefore yields either
// the empty text or meaningless text; there is no integrity check.
//
// Texts are zero-terminated GBK texts: every input is read up to its first
// zero byte, and a decrypted text ends at its first zero byte.
//
// All functions are thread-safe and keep no state between calls. Key
// material is wiped from the buffers that held it before they are freed.

#include "text/TextCodec.h"

namespace corvane::settings {

// Encrypts (encrypt = true: text -> stored form) or decrypts (stored form ->
// text) with the given key and IV texts. Empty when anything fails.
text::Text ProtectText(const text::Text& text, const text::Text& keyText, const text::Text& ivText,
                       bool encrypt);

// The stored form of a text; the protection key serves as key and IV text.
text::Text EncryptKeyText(const text::Text& text, const text::Text& protectionKey);

// The text behind a stored form; the protection key serves as key and IV
// text.
text::Text DecryptKeyText(const text::Text& storedForm, const text::Text& protectionKey);

}  // namespace corvane::settings
