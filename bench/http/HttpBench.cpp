// HttpClient against libcurl's easy interface used directly, in the same
// process, on one loopback server, in the same run:
//   big body   GET of a 64 MiB body, read whole into memory;
//   small GETs 1,000 GETs of a 16-byte body over one kept connection.
// Both sides do the same work: one easy handle kept across requests (so one
// connection), the same request headers on the wire, HTTP/1.1, the same
// libcurl receive buffer, and the body gathered into a buffer that is kept
// (and so not grown again) across requests. The libcurl side is what a
// careful direct use of the library costs; what the client adds on top is
// its own work per request (URL checks, header bookkeeping, callbacks).
// After the runs the program prints each ratio (best run against best run)
// and exits 1 when the client reaches less than 95% of libcurl.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpClient.h"
#include "http/tests/TestServer.h"

using corvane::http::HttpClient;
using corvane::http::testing::Connection;
using corvane::http::testing::ReceivedRequest;
using corvane::http::testing::Response;
using corvane::http::testing::TestServer;

namespace {

constexpr std::size_t kBigSize = 64u * 1024u * 1024u;
constexpr std::size_t kSmallSize = 16;
constexpr int kSmallCount = 1000;
constexpr double kTarget = 0.95;

TestServer& Server() {
    static const std::string big = Response(200, std::string(kBigSize, 'x'));
    static const std::string small = Response(200, "0123456789abcdef");
    static auto server = TestServer::Http([](const ReceivedRequest& r, Connection& c) {
        c.Write(r.target == "/big" ? big : small);
        return true;
    });
    return *server;
}

std::map<std::string, double> rates;  // per second, best iteration

void Keep(const std::string& name, double perSecond) {
    if (perSecond > rates[name]) rates[name] = perSecond;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// --- the client ---------------------------------------------------------------

void BM_ClientBigBody(benchmark::State& state) {
    HttpClient client;
    client.SetCookieMode(1);
    std::string url = Server().Base() + "/big";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        client.Open("GET", url);
        if (!client.Send() || client.GetResponseBody().size() != kBigSize) {
            state.SkipWithError("short body");
        }
        Keep("big client", kBigSize / Seconds(start));
    }
    state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BM_ClientSmallGets(benchmark::State& state) {
    HttpClient client;
    client.SetCookieMode(1);
    std::string url = Server().Base() + "/small";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSmallCount; ++i) {
            client.Open("GET", url);
            if (!client.Send() || client.GetResponseBody().size() != kSmallSize) {
                state.SkipWithError("bad body");
            }
        }
        Keep("small client", kSmallCount / Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kSmallCount);
}

// --- libcurl directly ---------------------------------------------------------

// A body buffer kept across requests, like the client's receive buffer.
struct Body {
    std::vector<char> bytes;
    std::size_t size = 0;
};

size_t Gather(char* data, size_t one, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = one * count;
    if (body->size + n > body->bytes.size()) body->bytes.resize((body->size + n) * 2);
    std::memcpy(body->bytes.data() + body->size, data, n);
    body->size += n;
    return n;
}

struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    Body body;

    Easy() {
        // The request headers the client sends by default.
        for (const char* line : {"Accept: */*", "Accept-Language: zh-cn", "Cache-Control: no-cache",
                                 "Content-Type:", "Expect:"}) {
            headers = curl_slist_append(headers, line);
        }
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024L);
        curl_easy_setopt(handle, CURLOPT_USERAGENT, corvane::http::kDefaultUserAgent);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Gather);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
    }
    ~Easy() {
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
    bool Get(const std::string& url, std::size_t expected) {
        body.size = 0;
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        return curl_easy_perform(handle) == CURLE_OK && body.size == expected;
    }
};

void BM_LibcurlBigBody(benchmark::State& state) {
    Easy easy;
    std::string url = Server().Base() + "/big";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!easy.Get(url, kBigSize)) state.SkipWithError("short body");
        Keep("big libcurl", kBigSize / Seconds(start));
    }
    state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BM_LibcurlSmallGets(benchmark::State& state) {
    Easy easy;
    std::string url = Server().Base() + "/small";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSmallCount; ++i) {
            if (!easy.Get(url, kSmallSize)) state.SkipWithError("bad body");
        }
        Keep("small libcurl", kSmallCount / Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kSmallCount);
}

BENCHMARK(BM_ClientBigBody)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibcurlBigBody)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClientSmallGets)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibcurlSmallGets)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bool ok = true;
    for (const char* what : {"big", "small"}) {
        double client = rates[std::string(what) + " client"];
        double curl = rates[std::string(what) + " libcurl"];
        if (client == 0 || curl == 0) continue;  // filtered out
        double ratio = client / curl;
        const bool big = std::string(what) == "big";
        std::printf("%-6s client %.1f %s, libcurl %.1f %s: client/libcurl = %.3f (%s)\n", what,
                    big ? client / (1 << 20) : client, big ? "MiB/s" : "GETs/s",
                    big ? curl / (1 << 20) : curl, big ? "MiB/s" : "GETs/s", ratio,
                    ratio >= kTarget ? "ok, at least 0.95" : "BELOW 0.95");
        ok = ok && ratio >= kTarget;
    }
    curl_global_cleanup();
    return ok ? 0 : 1;
}
