// The pass with the real IP page reader and HTTP client, against local pages
// that answer badly: every such answer ends the pass with "× 获取IP失败" and
// leaves the record and the settings file as they were.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "http/HttpClient.h"
#include "http/Requester.h"
#include "settings/IniFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestServer.h"
#include "update/HttpAddressPage.h"
#include "update/SourceAddressReader.h"
#include "update/UpdatePass.h"

using namespace corvane;
using namespace corvane::update;
using http::testing::Connection;
using http::testing::ReceivedRequest;
using http::testing::Response;
using http::testing::TestServer;
using namespace std::chrono_literals;

namespace {

// Serves every field it was given, whatever the pass asks for.
class Window : public PassWindow {
public:
    PassInputs fields;
    Text log;
    PassInputs ReadInputs(settings::SettingSet) override { return fields; }
    void PrependToLog(const Text& entry) override { log = entry + log; }
};

class Setter : public RecordSetter {
public:
    std::vector<DomainRequest> calls;
    std::vector<RecordResult> SettleDomain(const DomainRequest& request) override {
        // No pass here finds the address unchanged, so none checks the record.
        EXPECT_FALSE(request.check) << "unexpected record check";
        calls.push_back(request);
        return std::vector<RecordResult>(request.records.size(), {RecordResult::Kind::kSet, "ok"});
    }
};

// Every path of the page is one way of answering.
std::unique_ptr<TestServer> HostilePage() {
    return TestServer::Http([](const ReceivedRequest& r, Connection& c) {
        const std::string& p = r.target;
        if (p == "/good") {
            c.Write(Response(200, "203.0.113.250\n"));
            return true;
        }
        if (p == "/cut") {
            c.Write("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.2");
            return false;
        }
        if (p == "/chunked") {
            c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n203.0.113.2\r\n");
            return false;
        }
        if (p == "/stall") {
            c.Write("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.2");
            c.Stall();
            return false;
        }
        if (p == "/hop") {
            c.Write(Response(302, "", "Location: /cut\r\n"));
            return true;
        }
        if (p == "/endless") {
            if (!c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return false;
            const std::string chunk = "1000\r\n" + std::string(4096, '7') + "\r\n";
            while (c.Write(chunk)) {
            }
            return false;
        }
        if (p == "/trickle") {
            if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n203.0.113.")) {
                return false;
            }
            while (c.Write("1")) std::this_thread::sleep_for(200ms);
            return false;
        }
        if (p == "/nul") {
            c.Write(Response(200, std::string("203.0.113.63\0<script>", 21)));
            return true;
        }
        c.Write(Response(404, "none"));
        return true;
    });
}

TEST(HttpAddressPageTest, AnAnswerThatIsNotWholeChangesNothing) {
    const testkit::TempFolder folder("page-pass");
    ASSERT_FALSE(folder.Path().empty());
    const std::filesystem::path dir = folder.Path();
    const PassSettings settings{(dir / "velmora.ini").string(), "k"};
    ASSERT_TRUE(settings::WriteItem(settings.settingsPath, "Config", "IP", "203.0.113.7"));
    auto readFile = [&] { return testkit::ReadFile(settings.settingsPath); };
    const std::string before = readFile();

    auto server = HostilePage();
    http::HttpClient client;  // one client for every pass, as in the program
    ASSERT_TRUE(client.SetTimeouts(2000, 2000, 2000, 1000));
    http::Requester requests(client);
    HttpAddressPage page(requests, 4096, 2000ms);
    Window window;
    window.fields[settings::SettingId::kDomain] = "example.com";
    window.fields[settings::SettingId::kRecordType] = "A";
    Setter setter;
    PassState state;

    struct Case {
        const char* path;
        std::string cause;   // what the log line says first
        std::string reason;  // what it says after the source, or its start
        bool whole;          // the reason is the whole text
    };
    const std::string cut = "IP 网页的应答不完整";
    const std::string late = "IP 网页应答超时";
    const Case cases[] = {
        {"/cut", cut, "transfer closed with 2 bytes remaining", false},
        {"/chunked", cut, "transfer closed", false},
        {"/stall", late, "timed out waiting for the server", true},
        {"/hop", cut, "transfer closed with 2 bytes remaining", false},
        {"/endless", "IP 网页的应答过长", "answer too long", true},
        {"/trickle", late, "no answer within 2 s", true},
        {"/nul", "IP 网页的应答中没有可用的地址", "answer holds a NUL byte", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        window.fields[settings::SettingId::kIpPage] = server->Base() + c.path;
        window.log.clear();
        const auto start = std::chrono::steady_clock::now();
        SourceAddressReader reader(page);
        EXPECT_EQ(RunUpdatePass(window, reader, setter, settings, state).outcome,
                  PassOutcome::kFailed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
        // The page's line, below the line saying that no IPv4 source gave
        // an address.
        const std::string logged = text::GbkToUtf8(window.log);
        const std::string summary =
            "× 获取IP失败 -> 所有来源都没有给出地址: no IPv4 source gave an address\r\n";
        const std::string prefix = summary + "× 获取IP失败 -> " + c.cause + ": " + server->Base() +
                                   c.path + ": " + c.reason;
        EXPECT_TRUE(c.whole ? logged == prefix + "\r\n" : logged.starts_with(prefix)) << logged;
        EXPECT_TRUE(setter.calls.empty());
        EXPECT_EQ(readFile(), before);
    }

    // The same client still reads a good page afterwards.
    window.fields[settings::SettingId::kIpPage] = server->Base() + "/good";
    SourceAddressReader reader(page);
    EXPECT_EQ(RunUpdatePass(window, reader, setter, settings, state).outcome, PassOutcome::kSet);
    ASSERT_EQ(setter.calls.size(), 1u);
    EXPECT_EQ(setter.calls[0].records[0].address, "203.0.113.250");
}

TEST(HttpAddressPageTest, ThePagesAnswerMayHoldUpTo64KiB) {
    // An address page that pads its answer: 64 KiB is read, one byte more is not.
    auto page = TestServer::Http([](const ReceivedRequest& r, Connection& c) {
        const std::size_t size = r.target == "/full" ? 64 * 1024 : 64 * 1024 + 1;
        std::string body = "203.0.113.44 ";
        body.resize(size, ' ');
        c.Write(Response(200, body));
        return true;
    });
    http::Requester requests;
    HttpAddressPage reader(requests);  // the program's limits
    for (const auto& [path, received, failure] :
         {std::tuple{"/full", true, ""}, std::tuple{"/over", false, "answer too long"}}) {
        SCOPED_TRACE(path);
        const PageAnswer answer = reader.Fetch(page->Base() + path, {});
        EXPECT_EQ(answer.received, received);
        EXPECT_EQ(answer.failure, failure);
        EXPECT_EQ(answer.body.size(), received ? 64u * 1024u : 0u);
    }
}

}  // namespace

namespace {

TEST(HttpAddressPageTest, AFetchNamesItsFamilyAndItsDeadline) {
    auto page = HostilePage();  // on 127.0.0.1 only
    http::Requester requests;
    HttpAddressPage reader(requests, HttpAddressPage::kMaxAnswerBytes, 1000ms);
    const std::string good = page->Base() + "/good";
    const std::string stall = page->Base() + "/stall";
    struct Case {
        std::string url;
        PageFetch fetch;
        bool received;
        std::string failure;
    } cases[] = {
        {good, {IpFamily::kIPv6, 1000ms}, false, "Couldn't connect to server"},
        {good, {IpFamily::kIPv4, 1000ms}, true, ""},
        {good, {std::nullopt, 1000ms}, true, ""},
        {stall, {IpFamily::kIPv4, 200ms}, false, "no answer within 200 ms"},
        // Never longer than the page's own deadline.
        {stall, {IpFamily::kIPv4, 60000ms}, false, "no answer within 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.failure);
        const PageAnswer answer = reader.Fetch(c.url, c.fetch);
        EXPECT_EQ(answer.received, c.received);
        EXPECT_EQ(answer.failure, c.failure);
        if (c.received) {
            EXPECT_EQ(answer.body, "203.0.113.250\n");
        }
    }
    // A fetch over either family is that again after a forced one.
    ASSERT_FALSE(reader.Fetch(good, PageFetch{IpFamily::kIPv6, 1000ms}).received);
    EXPECT_TRUE(reader.Fetch(good, PageFetch{}).received);
}

}  // namespace
