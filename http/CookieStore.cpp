/*
 * Persists cookies as a text file of "host<TAB>name<TAB>value" lines, with names and values
 * percent-escaped so that no field holds a tab or a line end. Nothing is cached. GetCookies reads
 * the whole file on every call. SetCookie takes the folder's lock, reads the file, changes or
 * removes one entry, and writes every entry back through files::ReplaceFile.
 */
#include "http/CookieStore.h"

#include <curl/curl.h>

#include <cstdlib>
#include <sstream>
#include <tuple>
#include <vector>

#include "files/AtomicFile.h"
#include "files/ReadFile.h"
#include "http/CurlHandles.h"
#include "text/Bytes.h"

namespace corvane::http {
namespace {

struct Entry {
    std::string host, name, value;
};

// Values may hold any byte; tab, line ends, NUL and '%' are written as %XX.
std::string Escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        // Tab and line ends separate the file's fields and lines, and '%' starts an escape;
        // escaping '%' too makes Unescape exact, so "50%" is written with its '%' as "%25".
        if (c == '%' || c == '\t' || c == '\r' || c == '\n' || c == '\0') {
            text::AppendPercentEncoded(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // When an escape starts at i, its two hex digits are skipped along with it; any other byte
        // is copied unchanged.
        if (const int byte = text::PercentEncodedAt(s, i); byte >= 0) {
            out += static_cast<char>(byte);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<Entry> Load(const std::filesystem::path& file) {
    std::vector<Entry> entries;
    std::string content;
    // A file that cannot be read holds no cookies, as a missing one.
    if (files::ReadWholeFile(file.string(), content) != files::FileRead::kRead) return entries;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Entry e;
        // A line with no tab after the host is skipped. The value takes the rest of the line and
        // stays empty when the line ends after the name.
        if (!std::getline(fields, e.host, '\t') || !std::getline(fields, e.name, '\t')) continue;
        std::getline(fields, e.value);
        e.name = Unescape(e.name);
        e.value = Unescape(e.value);
        // Lines whose host or name is empty are dropped.
        if (!e.host.empty() && !e.name.empty()) entries.push_back(std::move(e));
    }
    return entries;
}

// The same atomic replace as the settings file's: temporary file, fsync,
// rename, folder fsync. The caller holds the folder's lock.
bool Save(const std::filesystem::path& file, const std::vector<Entry>& entries) {
    std::string data;
    for (const auto& e : entries) {
        data += e.host + '\t' + Escape(e.name) + '\t' + Escape(e.value) + '\n';
    }
    // Mode 0600 leaves the file readable and writable by its owner only.
    return files::ReplaceFile(file.string(), data, 0600).ok;
}

}  // namespace

CookieStore::CookieStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path CookieStore::DefaultPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME is used only when it holds an absolute path. A relative or empty value falls
    // back to HOME, and an unset or empty HOME falls back to /tmp.
    if (data && *data == '/') return std::filesystem::path(data) / "corvane" / "cookies";
    const char* home = std::getenv("HOME");
    std::filesystem::path base = (home && *home) ? home : "/tmp";
    return base / ".local" / "share" / "corvane" / "cookies";
}

std::string CookieStore::HostOf(const std::string& url) {
    std::string host;
    UrlHandle u(curl_url());
    if (!u) return host;
    char* h = nullptr;
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
        // Hosts are later compared byte for byte, so lower-casing here is what makes "Example.COM"
        // and "example.com" one host.
        host = text::LowerAscii(CurlString(h).get());
    }
    // A host holding a tab or a line end would break the file's line format, so it is treated as
    // no host.
    if (host.find_first_of("\t\r\n") != std::string::npos) host.clear();
    return host;
}

std::string CookieStore::GetCookies(const std::string& url) const {
    std::string host = HostOf(url);
    std::string out;
    if (host.empty()) return out;
    for (const auto& e : Load(file_)) {
        if (e.host != host) continue;
        if (!out.empty()) out += "; ";
        out += e.name + "=" + e.value;
    }
    return out;
}

bool CookieStore::SetCookie(const std::string& url, const std::string& name,
                            const std::string& value) {
    std::string host = HostOf(url);
    if (host.empty() || name.empty()) return false;
    // Read, change and write under the folder's lock, so that writers of
    // several processes do not lose each other's cookies.
    std::error_code ec;
    // A failure to create the folder is ignored here; the lock and the save below decide the
    // result.
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
    const files::FolderLock lock(files::FolderOf(file_.string()));
    if (!lock.Held()) return false;
    auto entries = Load(file_);
    bool found = false;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // Only the first entry with this host and name is changed. The loop breaks right after the
        // erase, so the erased iterator is never used again.
        if (it->host == host && it->name == name) {
            found = true;
            if (value.empty()) {
                entries.erase(it);
            } else {
                it->value = value;
            }
            break;
        }
    }
    if (!found) {
        // Removing a cookie that is not stored succeeds without writing the file.
        if (value.empty()) return true;
        entries.push_back({host, name, value});
    }
    return Save(file_, entries);
}

}  // namespace corvane::http
