#pragma once

// Owners of libcurl's objects and of C files, private to this folder: each
// object is released by its owner's destructor, once.

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace corvane::http {

struct EasyFree {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct ShareFree {
    void operator()(CURLSH* p) const { curl_share_cleanup(p); }
};
struct UrlFree {
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
};
struct ListFree {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using ShareHandle = std::unique_ptr<CURLSH, ShareFree>;
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;
using File = std::unique_ptr<std::FILE, FileClose>;

// A string libcurl made (curl_url_get): released with curl_free.
struct CurlStringFree {
    void operator()(char* p) const { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlStringFree>;

}  // namespace corvane::http
