// HttpClient throughput and request rate against curl (the command-line
// tool), both on one loopback server in the same run:
//   big body   GET of a 64 MiB body read with GetResponseBody, against
//              `curl -s -o /dev/null URL`;
//   small GETs 1,000 GETs of a 16-byte body over one kept connection,
//              against one curl invocation with the same 1,000 URLs.
// After the runs the program prints each ratio and exits 1 when the client
// reaches less than 90% of curl.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "http/HttpClient.h"
#include "http/tests/TestServer.h"

using corvane::http::HttpClient;
using corvane::http::testing::Connection;
using corvane::http::testing::ReceivedRequest;
using corvane::http::testing::Response;
using corvane::http::testing::TestServer;

namespace {

constexpr std::size_t kBigSize = 64u * 1024u * 1024u;
constexpr int kSmallCount = 1000;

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

void BM_ClientBigBody(benchmark::State& state) {
    HttpClient client;
    client.SetCookieMode(1);
    std::string url = Server().Base() + "/big";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        client.Open("GET", url);
        client.Send();
        auto body = client.GetResponseBody();
        if (body.size() != kBigSize) state.SkipWithError("short body");
        Keep("big client", kBigSize / Seconds(start));
    }
    state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BM_CurlBigBody(benchmark::State& state) {
    std::string command = "curl -s -o /dev/null " + Server().Base() + "/big";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
        Keep("big curl", kBigSize / Seconds(start));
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
            client.Send();
            if (client.GetResponseBody().size() != 16) state.SkipWithError("bad body");
        }
        Keep("small client", kSmallCount / Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kSmallCount);
}

void BM_CurlSmallGets(benchmark::State& state) {
    std::string command = "curl -s";
    for (int i = 0; i < kSmallCount; ++i) command += " " + Server().Base() + "/small";
    command += " > /dev/null";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
        Keep("small curl", kSmallCount / Seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kSmallCount);
}

BENCHMARK(BM_ClientBigBody)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlBigBody)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClientSmallGets)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlSmallGets)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bool ok = true;
    for (const char* what : {"big", "small"}) {
        double client = rates[std::string(what) + " client"];
        double curl = rates[std::string(what) + " curl"];
        if (client == 0 || curl == 0) continue;  // filtered out
        double ratio = client / curl;
        std::printf("%-6s client/curl = %.2f (%s)\n", what, ratio,
                    ratio >= 0.9 ? "ok, at least 0.90" : "BELOW 0.90");
        ok = ok && ratio >= 0.9;
    }
    return ok ? 0 : 1;
}
