// HttpClient against libcurl's easy interface used directly, in the same
// process, on one loopback server:
//   big body   GET of a 64 MiB body, read whole into memory;
//   small GETs 1,000 GETs of a 16-byte body over one kept connection.
// Both sides do the same work: one easy handle kept across requests (so one
// connection, checked on the server), the same request headers on the wire,
// HTTP/1.1, the same libcurl receive buffer size, and the body gathered into
// a buffer that is kept (and so not grown again) across requests. The
// libcurl side is what a careful direct use of the library costs; what the
// client adds on top is its own work per request.
//
// The machine may be busy with other work: the two sides run in alternating
// rounds, and each side's best round is compared (a round can only be slowed
// by other work, never sped up). The program prints best and median figures
// and exits 1 when the client's best reaches less than 95% of libcurl's.
// Usage: bench_http [rounds [small|big]]   (default 30 rounds, both cases)

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpClient.h"
#include "tests/support/TestServer.h"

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
    server->KeepRequests(false);
    return *server;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bench_http: %s\n", what);
    std::exit(2);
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
    void Get(const std::string& url, std::size_t expected) {
        body.size = 0;
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        if (curl_easy_perform(handle) != CURLE_OK || body.size != expected) Fail("libcurl failed");
    }
};

// --- the client ---------------------------------------------------------------

void ClientGet(HttpClient& client, const std::string& url, std::size_t expected) {
    client.Open("GET", url);
    if (!client.Send() || client.GetResponseBody().size() != expected) Fail("client failed");
}

// --- rounds -------------------------------------------------------------------

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Side;
double Time(const std::function<void()>& run, Side& side);

struct Side {
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;  // of the calling thread: the side's own work
    double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Median() const {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double BestCpu() const { return *std::min_element(cpuSeconds.begin(), cpuSeconds.end()); }
};

double Time(const std::function<void()>& run, Side& side) {
    const double cpu = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    run();
    side.seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    side.cpuSeconds.push_back(ThreadCpuSeconds() - cpu);
    return side.seconds.back();
}

// Runs both sides in alternating rounds; answers client/libcurl of the best
// rounds and prints the figures.
double Compare(const char* name, int rounds, double units, const char* unit,
               const std::function<void()>& client, const std::function<void()>& libcurl) {
    Side c, l;
    client();  // warm: the connection is made, the buffers are grown
    libcurl();
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            Time(client, c);
            Time(libcurl, l);
        } else {
            Time(libcurl, l);
            Time(client, c);
        }
    }
    const double ratio = l.Best() / c.Best();
    std::printf("%-11s best: client %9.1f %s, libcurl %9.1f %s -> client/libcurl %.3f (%s)\n", name,
                units / c.Best(), unit, units / l.Best(), unit, ratio,
                ratio >= kTarget ? "ok, at least 0.95" : "BELOW 0.95");
    std::printf("%-11s median: client %7.1f %s, libcurl %9.1f %s -> %.3f\n", "", units / c.Median(),
                unit, units / l.Median(), unit, l.Median() / c.Median());
    std::printf("%-11s CPU of the calling thread, best round: client %.1f ms, libcurl %.1f ms\n",
                "", c.BestCpu() * 1e3, l.BestCpu() * 1e3);
    return ratio;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const std::string only = argc > 2 ? argv[2] : "";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bool ok = true;
    {
        HttpClient client;
        client.SetCookieMode(1);
        Easy easy;
        const std::string small = Server().Base() + "/small";
        const std::string big = Server().Base() + "/big";
        const int connectionsBefore = Server().Connections();

        if (only != "big") {
            ok = Compare(
                     "small GETs", rounds, kSmallCount, "GETs/s",
                     [&] {
                         for (int i = 0; i < kSmallCount; ++i) ClientGet(client, small, kSmallSize);
                     },
                     [&] {
                         for (int i = 0; i < kSmallCount; ++i) easy.Get(small, kSmallSize);
                     }) >= kTarget;
            // One connection each, kept for every request.
            if (Server().Connections() - connectionsBefore != 2) Fail("a connection was not kept");
        }
        if (only != "small") {
            ok = Compare(
                     "64 MiB body", std::max(1, rounds / 2), kBigSize / 1048576.0, "MiB/s",
                     [&] { ClientGet(client, big, kBigSize); },
                     [&] { easy.Get(big, kBigSize); }) >= kTarget &&
                 ok;
        }
    }
    curl_global_cleanup();
    return ok ? 0 : 1;
}
