#pragma once

// Secrets in memory (the protection key, keys typed at a prompt, a key file's
// content): overwritten where they stand once they are no longer needed, so
// that freed memory does not keep them.

#include "text/TextCodec.h"

namespace corvane::app {

// Overwrites the bytes of `secret` and leaves it empty.
void Wipe(text::Text& secret);

// A text that wipes its bytes when it ends or is moved from.
class WipedText {
public:
    // Copied, not moved, so that the bytes of a short text are not left
    // behind in `text`: it is wiped here.
    explicit WipedText(text::Text text) : text_(text) { Wipe(text); }
    ~WipedText() { Wipe(text_); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    WipedText(WipedText&& other) : text_(other.text_) { Wipe(other.text_); }
    WipedText& operator=(WipedText&&) = delete;

    [[nodiscard]] const text::Text& Text() const { return text_; }

private:
    text::Text text_;
};

}  // namespace corvane::app
