/*
 * Keeps all cookies in one string with a leading "; " frame, each entry ending in "; ", and edits
 * that string by plain searching. An entry is found by the text "; name=" and ends at the next ';'
 * or "; ". Assign, Add and Remove rewrite the string in place and refuse any change that would
 * take it past kMaxSize. Merge passes the same bound to detail::MergeSetCookies.
 */
#include "http/CookieJar.h"

#include "http/HttpText.h"

namespace corvane::http {

std::string CookieJar::Cookies() const {
    // Four bytes or fewer count as empty. Example: "; a=1; b=2; " is 12 bytes, and substr(2, 8)
    // drops both frame parts to give "a=1; b=2".
    if (jar_.size() <= 4) return {};
    return jar_.substr(2, jar_.size() - 4);
}

void CookieJar::Assign(const std::string& cookies) {
    std::string jar = cookies;
    // After this prefix the text has at least 2 bytes, so back() below is valid; "a=1" becomes ";
    // a=1", then "; a=1;", then "; a=1; ".
    if (jar.compare(0, 2, "; ") != 0) jar = "; " + jar;
    if (jar.size() < 2 || jar.compare(jar.size() - 2, 2, "; ") != 0) {
        if (jar.back() != ';') jar += ';';
        if (jar.back() != ' ') jar += ' ';
    }
    if (jar.size() <= kMaxSize) jar_ = std::move(jar);
}

std::string CookieJar::Get(const std::string& name, bool withName) const {
    if (name.empty()) return {};
    // The leading "; " in the search keeps "id" from matching inside "sid=". Example: in "; a=1;
    // b=2; ", Get("b", false) finds p = 5 and returns the bytes from 9 up to the ';' at 10, which
    // is "2".
    std::size_t p = jar_.find("; " + name + "=");
    if (p == std::string::npos) return {};
    std::size_t nameStart = p + 2;
    std::size_t semi = jar_.find(';', nameStart);
    if (semi == std::string::npos) return {};
    std::size_t from = withName ? nameStart : nameStart + name.size() + 1;
    return jar_.substr(from, semi - from);
}

bool CookieJar::Add(const std::string& cookies) {
    const std::string before = jar_;
    for (const auto& raw : detail::SplitAt(cookies, ';')) {
        std::string part = detail::LeftTrimAscii(raw);
        std::size_t eq = part.find('=');
        if (eq == std::string::npos) continue;
        std::string key = "; " + part.substr(0, eq + 1);
        std::size_t p = jar_.find(key);
        if (p == std::string::npos) {
            if (jar_.size() + part.size() + 2 <= kMaxSize) jar_ += part + "; ";
            continue;
        }
        std::size_t next = jar_.find("; ", p + key.size());
        if (next == std::string::npos) continue;
        // The size after the replace is the current size, less the old "name=value" length, plus
        // the new part's length.
        if (jar_.size() - (next - (p + 2)) + part.size() > kMaxSize) continue;
        jar_.replace(p + 2, next - (p + 2), part);
    }
    return jar_ != before;
}

bool CookieJar::Remove(const std::string& names) {
    if (names.empty()) return false;
    bool removed = false;
    for (const auto& raw : detail::SplitAt(names, ';')) {
        std::string name = detail::LeftTrimAscii(raw);
        std::size_t eq = name.find('=');
        if (eq != std::string::npos) name.resize(eq);
        std::string key = "; " + name + "=";
        std::size_t p = jar_.find(key);
        if (p == std::string::npos) continue;
        std::size_t next = jar_.find("; ", p + key.size());
        if (next == std::string::npos) continue;
        // Erasing from the "; " before the name up to the next "; " keeps that next one as the
        // separator: removing a from "; a=1; b=2; " leaves "; b=2; ".
        jar_.erase(p, next - p);
        removed = true;
    }
    return removed;
}

void CookieJar::Merge(const std::string& headers, bool keepExisting) {
    detail::MergeSetCookies(headers, jar_, keepExisting, kMaxSize);
}

}  // namespace corvane::http
