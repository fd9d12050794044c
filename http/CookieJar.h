#pragma once

// CookieJar: the cookies of cookie mode 1, kept in the client as one text,
// "; " followed by "name=value; " entries, which is also the form callers
// read and set whole. The jar never grows beyond kMaxSize bytes (the "; "
// frame included): a cookie that would not fit is dropped, and the jar as it
// was stays in use.

#include <cstddef>
#include <string>

namespace corvane::http {

class CookieJar {
public:
    static constexpr std::size_t kMaxSize = 16384;

    // The jar's text, frame included.
    const std::string& Raw() const { return jar_; }
    // The cookies without the frame: "a=1; b=2"; empty when there are none.
    std::string Cookies() const;
    // Sets the jar whole from "a=1; b=2" (the frame is added where missing).
    // A text over the bound is refused and the jar stays as it was.
    void Assign(const std::string& cookies);
    void Clear() { jar_ = "; "; }

    // One cookie's value, or "name=value" with `withName`; empty when absent.
    std::string Get(const std::string& name, bool withName) const;
    // Adds or replaces each "name=value" part; true when the jar changed.
    [[nodiscard]] bool Add(const std::string& cookies);
    // Removes each named cookie ("name" or "name=..."); true when one went.
    [[nodiscard]] bool Remove(const std::string& names);
    // Takes in the Set-Cookie items of a response's header block.
    void Merge(const std::string& headers, bool keepExisting);

private:
    std::string jar_ = "; ";
};

}  // namespace corvane::http
