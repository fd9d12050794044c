// The webhook sender against a local receiver: what it posts, how often it
// tries, that a failing webhook is logged once per streak, that a webhook
// that stalls holds nobody up, and what the program's end still sends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/WebhookSender.h"
#include "tests/support/TestServer.h"

namespace corvane::notify {
namespace {

using http::testing::Connection;
using http::testing::ReceivedRequest;
using http::testing::Response;
using http::testing::TestServer;
using namespace std::chrono_literals;

RecordEvent Changed() {
    RecordEvent event;
    event.kind = RecordEvent::Kind::kChanged;
    event.domain = "example.com";
    event.host = "home";
    event.type = "A";
    event.address = "203.0.113.9";
    event.previous = "203.0.113.1";
    event.reason = text::Utf8ToGbk("解析成功 -> 域名:example.com");
    event.time = 1'800'000'000;
    return event;
}

// Collects the sender's log entries.
struct Log {
    std::mutex mutex;
    std::vector<std::string> entries;
    std::function<void(const Text&)> Sink() {
        return [this](const Text& entry) {
            std::lock_guard lock(mutex);
            entries.push_back(text::GbkToUtf8(entry));
        };
    }
    std::vector<std::string> Entries() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

const SendBounds kQuick{2000ms, 2, 10ms};

TEST(WebhookSenderTest, PostsOneJsonBodyPerEvent) {
    auto receiver = TestServer::Http([](const ReceivedRequest&, Connection& c) {
        c.Write(Response(204, ""));
        return true;
    });
    Log log;
    WebhookSender sender(log.Sink(), kQuick);
    RecordEvent failing = Changed();
    failing.kind = RecordEvent::Kind::kFailing;
    failing.previous.clear();
    sender.Send(receiver->Base() + "/hook", {Changed(), failing});
    ASSERT_TRUE(sender.WaitIdle(10s));

    const std::vector<ReceivedRequest> requests = receiver->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/hook");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    const std::string& body = requests[0].body;
    EXPECT_EQ(
        body.rfind("{\"event\": \"changed\", \"domain\": \"example.com\", \"host\": \"home\", "
                   "\"type\": \"A\", \"address\": \"203.0.113.9\", \"previous\": "
                   "\"203.0.113.1\", \"reason\": \"解析成功 -> 域名:example.com\", \"time\": \"",
                   0),
        0u)
        << body;
    EXPECT_NE(body.find("\"hostname\": "), std::string::npos);
    EXPECT_NE(requests[1].body.find("\"event\": \"failing\""), std::string::npos);
    EXPECT_NE(requests[1].body.find("\"previous\": null"), std::string::npos);
    EXPECT_TRUE(log.Entries().empty());
}

TEST(WebhookSenderTest, AFailingWebhookIsTriedThriceAndLoggedOncePerStreak) {
    std::atomic<bool> fail{true};
    auto receiver = TestServer::Http([&](const ReceivedRequest&, Connection& c) {
        c.Write(Response(fail ? 500 : 200, "x"));
        return true;
    });
    Log log;
    WebhookSender sender(log.Sink(), kQuick);
    const std::string url = receiver->Base() + "/";
    sender.Send(url, {Changed()});
    sender.Send(url, {Changed()});
    ASSERT_TRUE(sender.WaitIdle(10s));
    EXPECT_EQ(receiver->Requests().size(), 6u);  // two sends, three tries each
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0], "× 通知失败 -> webhook 返回了错误: HTTP 500\r\n");

    fail = false;
    sender.Send(url, {Changed()});
    ASSERT_TRUE(sender.WaitIdle(10s));
    fail = true;
    sender.Send(url, {Changed()});
    ASSERT_TRUE(sender.WaitIdle(10s));
    EXPECT_EQ(log.Entries().size(), 2u);  // a new streak
}

TEST(WebhookSenderTest, AStalledWebhookHoldsNobodyUp) {
    auto receiver = TestServer::Http([](const ReceivedRequest&, Connection& c) {
        c.Stall();
        return false;
    });
    Log log;
    WebhookSender sender(log.Sink(), {60s, 2, 10ms});
    const auto start = std::chrono::steady_clock::now();
    sender.Send(receiver->Base() + "/", {Changed()});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(sender.WaitIdle(300ms));  // still sending
    const auto stopping = std::chrono::steady_clock::now();
    sender.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    EXPECT_TRUE(log.Entries().empty());  // stopped, not failed
}

TEST(WebhookSenderTest, EachTryIsBounded) {
    auto receiver = TestServer::Http([](const ReceivedRequest&, Connection& c) {
        c.Stall();
        return false;
    });
    Log log;
    WebhookSender sender(log.Sink(), {300ms, 2, 10ms});
    sender.Send(receiver->Base() + "/", {Changed()});
    ASSERT_TRUE(sender.WaitIdle(10s));
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].rfind("× 通知失败 -> webhook 应答超时: ", 0), 0u)
        << log.Entries()[0];
}

TEST(WebhookSenderTest, EachKindOfFailureSaysItsCause) {
    const http::testing::RefusedPort refused;
    auto plain = TestServer::Http([](const ReceivedRequest&, Connection& c) {
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\nok");
        return false;
    });
    auto tls = TestServer::Http(
        [](const ReceivedRequest&, Connection& c) {
            c.Write(Response(204, ""));
            return true;
        },
        /*tls=*/true);  // its certificate is the test CA's, which nobody trusts here
    const struct {
        const char* name;
        std::string url;
        std::string line;  // the entry's start
    } cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(refused.Port()) + "/",
         "× 通知失败 -> 无法连接到 webhook: Failed to connect to 127.0.0.1 port "},
        {"not resolved", "http://nowhere.invalid/",
         "× 通知失败 -> 无法解析 webhook 的域名: Could not resolve host: nowhere.invalid"},
        {"tls", tls->Base() + "/", "× 通知失败 -> 与 webhook 的加密连接失败: "},
        {"cut short", plain->Base() + "/", "× 通知失败 -> 发送通知失败: transfer closed with 11 "},
        {"bad url", "http://127.0.0.1:70000/",
         "× 通知失败 -> 发送通知失败: cannot open the webhook's address\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        // One try, bounded far beyond a slow TLS handshake on a loaded machine.
        WebhookSender sender(log.Sink(), {20s, 0, 10ms});
        sender.Send(c.url, {Changed()});
        ASSERT_TRUE(sender.WaitIdle(60s));
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].rfind(c.line, 0), 0u) << log.Entries()[0];
    }
}

// --- the program's end ------------------------------------------------------------

RecordEvent ChangedHost(const char* host) {
    RecordEvent event = Changed();
    event.host = host;
    return event;
}

TEST(WebhookSenderTest, DrainSendsWhatIsQueuedBeforeItStops) {
    // Each answer takes a while: a stop at once would cut the first send and
    // drop the others.
    auto receiver = TestServer::Http([](const ReceivedRequest&, Connection& c) {
        std::this_thread::sleep_for(150ms);
        c.Write(Response(204, ""));
        return true;
    });
    Log log;
    WebhookSender sender(log.Sink(), kQuick);
    sender.Send(receiver->Base() + "/hook", {ChangedHost("home"), ChangedHost("nas")});
    sender.Send(receiver->Base() + "/hook", {ChangedHost("www")});
    EXPECT_EQ(sender.Drain(10s), 0u);

    const std::vector<ReceivedRequest> requests = receiver->Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const char* host[] = {"home", "nas", "www"};
        EXPECT_NE(requests[i].body.find("\"host\": \"" + std::string(host[i]) + "\""),
                  std::string::npos)
            << requests[i].body;
        EXPECT_NE(requests[i].body.find("\"address\": \"203.0.113.9\", \"previous\": "
                                        "\"203.0.113.1\""),
                  std::string::npos)
            << requests[i].body;
    }
    EXPECT_TRUE(log.Entries().empty());

    // Drained is stopped: a later event is not taken.
    sender.Send(receiver->Base() + "/hook", {Changed()});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(receiver->Requests().size(), 3u);
}

TEST(WebhookSenderTest, DrainEndsWithinItsBoundAndSaysWhatItGaveUp) {
    auto stalled = TestServer::Http([](const ReceivedRequest&, Connection& c) {
        c.Stall();
        return false;
    });
    const http::testing::RefusedPort refused;
    const std::string stalledOrigin = stalled->Base();
    const std::string refusedOrigin = "http://127.0.0.1:" + std::to_string(refused.Port());
    const struct {
        const char* name;
        std::string url;
        SendBounds bounds;
        std::chrono::milliseconds drain;
        std::size_t givenUp;
        std::string line;  // the only entry
    } cases[] = {
        // The first send in flight, the second waiting: both named, the
        // webhook by its origin alone (its user, path and query may hold a token).
        {"a stalled webhook",
         "http://hook-user:hook-pass@" + stalledOrigin.substr(7) + "/t0k3n/path?key=q5ecret#f",
         {60s, 2, 10ms},
         500ms,
         2,
         "× 通知失败 -> 程序退出, 放弃了 2 个未送出的通知: " + stalledOrigin +
             ": changed home.example.com A, changed nas.example.com A\r\n"},
        // A failure within the bound is the usual line; a retry that could
        // not end in time is not begun, and the next event is tried in turn.
        {"a refused webhook",
         refusedOrigin + "/",
         {60s, 2, 1000ms},
         500ms,
         0,
         "× 通知失败 -> 无法连接到 webhook: Failed to connect to 127.0.0.1 port "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        WebhookSender sender(log.Sink(), c.bounds);
        sender.Send(c.url, {ChangedHost("home"), ChangedHost("nas")});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sender.Drain(c.drain), c.givenUp);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, c.drain + 1500ms);
        const std::vector<std::string> entries = log.Entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].rfind(c.line, 0), 0u) << entries[0];
        for (const char* secret : {"hook-user", "hook-pass", "t0k3n", "q5ecret"}) {
            EXPECT_EQ(entries[0].find(secret), std::string::npos) << entries[0];
        }
    }
}

TEST(WebhookSenderTest, DrainTakesNoLongerThanOneTryMay) {
    auto stalled = TestServer::Http([](const ReceivedRequest&, Connection& c) {
        c.Stall();
        return false;
    });
    Log log;
    WebhookSender sender(log.Sink(), {400ms, 2, 10ms});
    sender.Send(stalled->Base() + "/", {ChangedHost("home"), ChangedHost("nas")});
    const auto start = std::chrono::steady_clock::now();
    static_cast<void>(sender.Drain(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The try's own timeout and the drain's bound end together: either says so.
    const std::vector<std::string> entries = log.Entries();
    ASSERT_FALSE(entries.empty());
    for (const std::string& entry : entries) EXPECT_EQ(entry.rfind("× 通知失败 -> ", 0), 0u);
}

TEST(WebhookSenderTest, CredentialsInTheUrlGoAsBasicAuthenticationNeverInTheRequestLine) {
    auto receiver = TestServer::Http([](const ReceivedRequest& r, Connection& c) {
        // As a receiver that asks for them does.
        if (r.Header("Authorization").empty()) {
            c.Write(Response(401, "", "WWW-Authenticate: Basic realm=\"hooks\"\r\n"));
        } else {
            c.Write(Response(204, ""));
        }
        return true;
    });
    Log log;
    WebhookSender sender(log.Sink(), kQuick);
    std::string url = receiver->Base() + "/hook?x=1";
    url.insert(url.find("://") + 3, "us%40er:p%3Ass@");
    sender.Send(url, {Changed()});
    ASSERT_TRUE(sender.WaitIdle(10s));

    const std::vector<ReceivedRequest> requests = receiver->Requests();
    ASSERT_FALSE(requests.empty());
    for (const ReceivedRequest& r : requests) {
        EXPECT_EQ(r.target, "/hook?x=1");
        EXPECT_EQ(r.Header("Host").find('@'), std::string::npos);
    }
    // base64("us@er:p:ss")
    EXPECT_EQ(requests.back().Header("Authorization"), "Basic dXNAZXI6cDpzcw==");
    EXPECT_TRUE(log.Entries().empty()) << log.Entries().front();
}

TEST(WebhookSenderTest, TheOriginKeepsSchemeHostAndPortOnly) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://hooks.example.net/services/T0/B0/secret", "https://hooks.example.net"},
        {"HTTP://user:pass@Hooks.Example.net:8443/p?token=1#x", "http://Hooks.Example.net:8443"},
        {"http://a@b@[2001:db8::1]:81?x=1", "http://[2001:db8::1]:81"},
        {"http://host#frag", "http://host"},
        {"not a url", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WebhookOrigin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace corvane::notify
