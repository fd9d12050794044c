#pragma once

// CookieStore: the persistent cookie store of cookie mode 2, one file per
// user. It offers two services: all cookies for a URL as one Cookie text, and
// storing one name and value for a URL. Cookies belong to the URL's host
// (ports and paths do not separate them) and never expire; storing an empty
// value removes the cookie. Every change rewrites the file atomically
// (as the settings file is written: temporary file, fsync, rename, folder
// fsync, under the folder's lock) with owner-only permissions.

#include <filesystem>
#include <string>

namespace corvane::http {

class CookieStore {
public:
    explicit CookieStore(std::filesystem::path file);

    // $XDG_DATA_HOME/corvane/cookies, else ~/.local/share/corvane/cookies.
    static std::filesystem::path DefaultPath();

    const std::filesystem::path& File() const { return file_; }

    // "name=value; name2=value2" for the URL's host; empty when none.
    std::string GetCookies(const std::string& url) const;
    // Stores (or, with an empty value, removes) one cookie; false when the URL
    // has no host or the file cannot be written.
    [[nodiscard]] bool SetCookie(const std::string& url, const std::string& name,
                                 const std::string& value);

    // The lower-cased host of an http or https URL; empty when there is none.
    static std::string HostOf(const std::string& url);

private:
    std::filesystem::path file_;
};

}  // namespace corvane::http
