// The reader of several sources with the real page reader and HTTP client,
// against local pages that one name reaches over IPv4 and IPv6.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpClient.h"
#include "http/Requester.h"
#include "http/tests/DualStackPage.h"
#include "tests/support/TestServer.h"
#include "update/HttpAddressPage.h"
#include "update/SourceAddressReader.h"

using namespace corvane;
using namespace corvane::update;
using http::testing::Connection;
using http::testing::DualStackPage;
using http::testing::ReceivedRequest;
using http::testing::RefusedPort;
using http::testing::Response;
using namespace std::chrono_literals;

namespace {

// Every path is one way of answering; "/good" answers an address of the
// family the request came over, as a page serving both families does.
std::unique_ptr<DualStackPage> Pages() {
    // The handler gets the parsed request, the connection and the family it came over, AF_INET or
    // AF_INET6. It returns true after a whole response and false on the paths that leave the
    // answer unfinished.
    return std::make_unique<DualStackPage>([](const ReceivedRequest& r, Connection& c, int family) {
        // The table is static, so one copy serves every request on either family.
        static const std::map<std::string, std::string> kBodies = {
            {"/html", "<html><body><h1>Your address</h1><p>see below</p></body></html>"},
            {"/v4", "203.0.113.77\n"},
            {"/v6", "2001:db8::77\n"},
            {"/loopback", "127.0.0.1"},
            {"/private", "当前 IP：192.168.1.7 来自于：局域网"},
            {"/shared", "100.64.0.9"},
            {"/mapped", "::ffff:203.0.113.7"},
            {"/ula", "fd00::7"},
            {"/link-local", "fe80::1"},
            {"/both", "IPv4 203.0.113.60 IPv6 2001:db8::60"},
        };
        const std::string& path = r.target;
        if (path == "/good") {
            c.Write(Response(200, family == AF_INET6 ? "2001:db8::250\n" : "203.0.113.250\n"));
            return true;
        }
        if (path == "/cut") {
            c.Write("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.2");
            return false;
        }
        if (path == "/stall") {
            // The connection is held without an answer, which in these tests only a time bound or
            // an abort ends.
            c.Stall();
            return false;
        }
        if (path == "/slow") {
            // 700 ms is past the 300 ms bound the tests give pages before the last, yet within the
            // time the last page is left.
            std::this_thread::sleep_for(700ms);
            c.Write(Response(200, family == AF_INET6 ? "2001:db8::51" : "203.0.113.51"));
            return true;
        }
        if (const auto it = kBodies.find(path); it != kBodies.end()) {
            c.Write(Response(200, it->second));  // UTF-8, as pages send
            return true;
        }
        // Any other path, such as "/gone", gets a 404.
        c.Write(Response(404, "none"));
        return true;
    });
}

// The reader as the program makes it, with the page's name resolved to both
// loopback addresses and interfaces played by a table.
struct Reader {
    // The client is given the page's resolve entry before any read, so URLs naming
    // DualStackPage::kHost reach the local page.
    explicit Reader(const DualStackPage& page, SourceBounds bounds = {}) : bounds(bounds) {
        client.ResolveForTesting(page.ResolveEntry());
    }
    FamilyReading Read(AddressKind kind, const std::vector<Text>& sources) {
        return reader.Read(kind, sources);
    }
    // Members are built in declaration order. The client, requester and page are ready, and bounds
    // already holds the constructor's value, before reader takes them.
    std::map<std::string, InterfaceReading> interfaces;
    http::HttpClient client;
    http::Requester requests{client};
    HttpAddressPage page{requests};
    SourceBounds bounds;
    // The interface lookup reads the table through this, so entries added after construction
    // count. A name not in the table reads as "no such interface".
    SourceAddressReader reader{page, bounds, [this](const std::string& name, IpFamily) {
                                   const auto it = interfaces.find(name);
                                   return it != interfaces.end()
                                              ? it->second
                                              : InterfaceReading{std::nullopt, "no such interface"};
                               }};
};

// The failures' texts, as the log shows them.
std::vector<Text> Texts(const FamilyReading& reading) {
    std::vector<Text> texts;
    for (const SourceFailure& failure : reading.failures) texts.push_back(failure.text);
    return texts;
}

// The family each request of `page` came over, in order: 4 or 6.
std::vector<int> Families(const DualStackPage& page) {
    std::vector<int> families;
    // A request with a negative connection came over IPv6.
    for (const ReceivedRequest& r : page.Requests()) families.push_back(r.connection < 0 ? 6 : 4);
    return families;
}

// Each case puts one failing source before "/good". The reading ends with /good's address and
// exactly one failure, "<source>: <reason>", of the case's kind.
TEST(SourceAddressReaderTest, AFailedSourceCostsOneEntryAndTheNextGoodOneIsUsed) {
    auto pages = Pages();
    const RefusedPort refused;
    // RefusedPort gives a port nothing listens on, which dead and dead6 reach over IPv4 and IPv6.
    const std::string dead = "http://127.0.0.1:" + std::to_string(refused.Port()) + "/";
    const std::string dead6 = "http://[::1]:" + std::to_string(refused.Port()) + "/";
    auto url = [&](const char* path) { return pages->Url(path); };
    using enum SourceFailureKind;

    struct Case {
        const char* name;
        AddressKind kind;
        std::string source;
        std::string reason;  // the entry after "<source>: ", or its start
        SourceFailureKind failure;
    } cases[] = {
        {"dead page", AddressKind::kIPv4, dead, "Failed to connect to 127.0.0.1 port ", kRefused},
        {"dead page", AddressKind::kIPv6, dead6, "Failed to connect to ::1 port ", kRefused},
        {"missing page", AddressKind::kIPv4, url("/gone"), "HTTP 404", kPageStatus},
        {"cut-off answer", AddressKind::kIPv4, url("/cut"), "transfer closed with 2 bytes",
         kCutShort},
        {"cut-off answer", AddressKind::kIPv6, url("/cut"), "transfer closed with 2 bytes",
         kCutShort},
        {"HTML without an address", AddressKind::kIPv4, url("/html"),
         "no IPv4 address in the answer", kNoAddressInAnswer},
        {"HTML without an address", AddressKind::kIPv6, url("/html"),
         "no IPv6 address in the answer", kNoAddressInAnswer},
        {"wrong family", AddressKind::kIPv4, url("/v6"), "no IPv4 address in the answer",
         kNoAddressInAnswer},
        {"wrong family", AddressKind::kIPv6, url("/v4"), "no IPv6 address in the answer",
         kNoAddressInAnswer},
        {"loopback", AddressKind::kIPv4, url("/loopback"), "127.0.0.1 is not a public address",
         kNotPublic},
        {"private", AddressKind::kIPv4, url("/private"), "192.168.1.7 is not a public address",
         kNotPublic},
        {"shared", AddressKind::kIPv4, url("/shared"), "100.64.0.9 is not a public address",
         kNotPublic},
        {"mapped", AddressKind::kIPv6, url("/mapped"), "::ffff:203.0.113.7 is not a public address",
         kNotPublic},
        {"unique-local", AddressKind::kIPv6, url("/ula"), "fd00::7 is not a public address",
         kNotPublic},
        {"link-local", AddressKind::kIPv6, url("/link-local"), "fe80::1 is not a public address",
         kNotPublic},
        {"missing interface", AddressKind::kIPv4, "interface:gone0", "no such interface",
         kInterface},
        {"interface without one", AddressKind::kIPv6, "interface:bare0", "no global IPv6 address",
         kInterface},
        {"interface giving loopback", AddressKind::kIPv4, "interface:odd0",
         "127.0.0.2 is not a public address", kNotPublic},
    };
    for (const Case& c : cases) {
        const bool v6 = c.kind == AddressKind::kIPv6;
        SCOPED_TRACE(std::string(c.name) + (v6 ? " (IPv6)" : " (IPv4)"));
        Reader reader(*pages);
        // bare0 has no address and odd0 a loopback one. gone0 is left out, so it reads as no such
        // interface.
        reader.interfaces["bare0"] = {std::nullopt, "no global IPv6 address"};
        reader.interfaces["odd0"] = {"127.0.0.2", {}};
        // Requests are counted first, since all cases share the page.
        const std::size_t before = pages->Requests().size();
        const FamilyReading reading = reader.Read(c.kind, {c.source, url("/good")});
        EXPECT_EQ(reading.address, v6 ? "2001:db8::250" : "203.0.113.250");
        EXPECT_EQ(reading.source, url("/good"));
        ASSERT_EQ(reading.failures.size(), 1u);
        // The check uses starts_with because refused and cut-off messages go on past the text in
        // the table, for instance with the port number.
        EXPECT_TRUE(reading.failures[0].text.starts_with(c.source + ": " + c.reason))
            << reading.failures[0].text;
        EXPECT_EQ(reading.failures[0].kind, c.failure);
        // Each page came over the list's family only.
        const std::vector<ReceivedRequest> requests = pages->Requests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].connection < 0, v6) << requests[i].target;
        }
    }
}

TEST(SourceAddressReaderTest, AnInterfaceMayGiveAPrivateIpv4Address) {
    auto pages = Pages();
    Reader reader(*pages);
    // A private IPv4 address is refused from a page but allowed from an interface, so it is taken
    // here.
    reader.interfaces["lan0"] = {"192.168.1.9", {}};
    const FamilyReading reading =
        reader.Read(AddressKind::kIPv4, {"interface:lan0", pages->Url("/good")});
    EXPECT_EQ(reading.address, "192.168.1.9");
    EXPECT_EQ(reading.source, "interface:lan0");
    EXPECT_TRUE(reading.failures.empty());
    EXPECT_TRUE(pages->Requests().empty());  // the first good source ends the reading
}

TEST(SourceAddressReaderTest, WhenEverySourceFailsALastEntrySaysSo) {
    auto pages = Pages();
    Reader reader(*pages);
    // After one entry per failed source, a last entry says the family got no address, and source
    // stays empty.
    const FamilyReading reading =
        reader.Read(AddressKind::kIPv6, {pages->Url("/v4"), "interface:gone0", pages->Url("/ula")});
    EXPECT_EQ(reading.address, std::nullopt);
    EXPECT_EQ(reading.source, "");
    EXPECT_EQ(Texts(reading),
              (std::vector<Text>{pages->Url("/v4") + ": no IPv6 address in the answer",
                                 "interface:gone0: no such interface",
                                 pages->Url("/ula") + ": fd00::7 is not a public address",
                                 "no IPv6 source gave an address"}));
}

TEST(SourceAddressReaderTest, APageOfBothFamiliesIsReadOverTheKindsFamily) {
    auto pages = Pages();
    Reader reader(*pages);
    // In turns, on one client, as a pass reads its two families.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(reader.Read(AddressKind::kIPv6, {pages->Url("/good")}).address, "2001:db8::250");
        EXPECT_EQ(reader.Read(AddressKind::kIPv4, {pages->Url("/good")}).address, "203.0.113.250");
    }
    // Each read came over its kind's family, even when the same client had just read the other
    // family.
    EXPECT_EQ(Families(*pages), (std::vector<int>{6, 4, 6, 4}));
}

TEST(SourceAddressReaderTest, APageNamedByAnAddressIsFetchedOverThatAddresssFamily) {
    // No request over the list's family reaches it; a page answering both
    // addresses (a router's, say) still serves the other family.
    auto pages = Pages();
    const std::string port = std::to_string(pages->Port());
    struct Case {
        AddressKind kind;
        std::string url;
        std::optional<Text> address;
        int family;  // the connection's
    } cases[] = {
        {AddressKind::kIPv6, "http://127.0.0.1:" + port + "/both", "2001:db8::60", 4},
        {AddressKind::kIPv4, "http://[::1]:" + port + "/both", "203.0.113.60", 6},
        {AddressKind::kIPv6, "http://127.0.0.1:" + port + "/good", std::nullopt, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Reader reader(*pages);
        const std::size_t before = pages->Requests().size();
        // A literal address in the URL sets the family whatever the kind. /both holds both
        // addresses, so the kind's one is found. /good over IPv4 answers only an IPv4 address, so
        // the IPv6 read fails.
        const FamilyReading reading = reader.Read(c.kind, {c.url});
        EXPECT_EQ(reading.address, c.address);
        if (!c.address) {
            EXPECT_EQ(reading.failures[0].text, c.url + ": no IPv6 address in the answer");
        }
        ASSERT_EQ(pages->Requests().size(), before + 1);
        EXPECT_EQ(Families(*pages).back(), c.family);
    }
}

TEST(SourceAddressReaderTest, ALoggedSourceShowsNoPassword) {
    auto pages = Pages();
    Reader reader(*pages);
    const std::string withPassword = "http://user:secret@" + std::string(DualStackPage::kHost) +
                                     ":" + std::to_string(pages->Port());
    const FamilyReading reading =
        reader.Read(AddressKind::kIPv4, {withPassword + "/html", withPassword + "/good"});
    EXPECT_EQ(reading.address, "203.0.113.250");
    // The credentials are used in the fetch but never shown: the source and the failure text carry
    // pages->Url's form without them.
    EXPECT_EQ(reading.source, pages->Url("/good"));
    ASSERT_EQ(reading.failures.size(), 1u);
    EXPECT_EQ(reading.failures[0].text, pages->Url("/html") + ": no IPv4 address in the answer");
}

// --- time ----------------------------------------------------------------------

TEST(SourceAddressReaderBoundsTest, APageBeforeTheLastGetsTheShortBound) {
    auto pages = Pages();
    // The first bound is the family's whole time and the second is each page's before the last.
    // Two stalls cost 300 ms each, well under the 1.5 s limit.
    Reader reader(*pages, SourceBounds{3000ms, 300ms});
    const auto start = std::chrono::steady_clock::now();
    const FamilyReading reading = reader.Read(
        AddressKind::kIPv4, {pages->Url("/stall"), pages->Url("/stall"), pages->Url("/good")});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(reading.address, "203.0.113.250");
    EXPECT_EQ(Texts(reading),
              (std::vector<Text>{pages->Url("/stall") + ": no answer within 300 ms",
                                 pages->Url("/stall") + ": no answer within 300 ms"}));
}

TEST(SourceAddressReaderBoundsTest, TheLastPageGetsWhatIsLeftOfTheFamilysTime) {
    auto pages = Pages();
    Reader reader(*pages, SourceBounds{2500ms, 300ms});
    // The slow page answers after 700 ms: too slow as a page before the
    // last, in time as the last.
    const FamilyReading early =
        reader.Read(AddressKind::kIPv6, {pages->Url("/slow"), pages->Url("/good")});
    // The slow page before the last gets only 300 ms and fails, so /good answers.
    EXPECT_EQ(early.address, "2001:db8::250");
    // As the last page after a 300 ms stall, /slow has about 2.2 s of the 2.5 s left, so its 700
    // ms answer counts.
    const FamilyReading last =
        reader.Read(AddressKind::kIPv6, {pages->Url("/stall"), pages->Url("/slow")});
    EXPECT_EQ(last.address, "2001:db8::51");
    EXPECT_EQ(Texts(last), (std::vector<Text>{pages->Url("/stall") + ": no answer within 300 ms"}));
}

TEST(SourceAddressReaderBoundsTest, StallingPagesNeverHoldTheFamilyPastItsBound) {
    auto pages = Pages();
    Reader reader(*pages, SourceBounds{1000ms, 400ms});
    std::vector<Text> sources(4, pages->Url("/stall"));
    sources.push_back("interface:lan0");  // read whatever the time
    sources.push_back(pages->Url("/good"));
    reader.interfaces["lan0"] = {std::nullopt, "no such interface"};
    const auto start = std::chrono::steady_clock::now();
    // Two stalls of 400 ms end near 800 ms, and the third gets the 200 ms left, so its text's
    // number varies. The fourth stall is not tried. The interface is read anyway. /good is not
    // tried. A closing entry makes 7 in all.
    const FamilyReading reading = reader.Read(AddressKind::kIPv4, sources);
    const auto took = std::chrono::steady_clock::now() - start;
    // The reading ends at the family's 1 s bound, not after all four stalls.
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(reading.address, std::nullopt);
    ASSERT_EQ(reading.failures.size(), 7u);
    const std::string stall = pages->Url("/stall") + ": ";
    EXPECT_EQ(reading.failures[0].text, stall + "no answer within 400 ms");
    EXPECT_EQ(reading.failures[1].text, stall + "no answer within 400 ms");
    EXPECT_TRUE(reading.failures[2].text.starts_with(stall + "no answer within "))
        << reading.failures[2].text;
    EXPECT_EQ(reading.failures[3].text, stall + "not tried: the IPv4 sources' 1 s were up");
    EXPECT_EQ(reading.failures[4].text, "interface:lan0: no such interface");
    EXPECT_EQ(reading.failures[5].text,
              pages->Url("/good") + ": not tried: the IPv4 sources' 1 s were up");
    EXPECT_EQ(reading.failures[6].text, "no IPv4 source gave an address");
    using enum SourceFailureKind;
    const SourceFailureKind kinds[] = {kTimedOut,  kTimedOut, kTimedOut, kNotTried,
                                       kInterface, kNotTried, kAllFailed};
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        EXPECT_EQ(reading.failures[i].kind, kinds[i]) << i;
    }
}

TEST(SourceAddressReaderBoundsTest, AnAbortedFetchEndsTheReading) {
    auto pages = Pages();
    Reader reader(*pages);
    std::atomic<bool> done{false};
    // The closing thread waits for the first request, or for the reading to end, then aborts the
    // client 50 ms into the stall.
    std::thread closing([&] {
        // The program closing: it aborts the request in flight.
        while (!done && pages->Requests().empty()) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
        reader.client.Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    const FamilyReading reading =
        reader.Read(AddressKind::kIPv4, {pages->Url("/stall"), pages->Url("/good")});
    // done ends the thread's wait if the reading returns before any request arrives.
    done = true;
    closing.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(reading.address, std::nullopt);
    // The abort ends the reading at once: the stalled page reads "aborted" and /good is never
    // tried.
    EXPECT_EQ(Texts(reading), (std::vector<Text>{pages->Url("/stall") + ": aborted",
                                                 "no IPv4 source gave an address"}));
    EXPECT_EQ(pages->Requests().size(), 1u);  // the good page was never asked
}

// --- the page behind the port: defaults and the text kind ---------------------

class RecordingPage : public AddressPage {
public:
    // This answer serves any fetch whose page and family are not in answers, failing with
    // "offline".
    PageAnswer answer{false, 0, {}, "offline"};
    // A key with an empty family matches a fetch made over either family.
    std::map<std::pair<Text, std::optional<IpFamily>>, PageAnswer> answers;  // by page and family
    // Holds each fetch's URL and PageFetch, with its family and deadline, in the order made.
    std::vector<std::pair<Text, PageFetch>> fetches;
    PageAnswer Fetch(const Text& url, const PageFetch& fetch) override {
        fetches.emplace_back(url, fetch);
        const auto own = answers.find({url, fetch.family});
        return own != answers.end() ? own->second : answer;
    }
    bool Aborted() const override { return false; }
};

TEST(SourceAddressReaderDefaultsTest, AFamilyWithoutSourcesReadsTheWellKnownPages) {
    struct Case {
        AddressKind kind;
        IpFamily family;
        std::span<const std::string_view> pages;
    } cases[] = {{AddressKind::kIPv4, IpFamily::kIPv4, kDefaultIPv4Pages},
                 {AddressKind::kIPv6, IpFamily::kIPv6, kDefaultIPv6Pages}};
    // There are three lists: empty ones for IPv4 and IPv6, and one holding only an empty source
    // for IPv4. Each reads the whole default list.
    for (const auto& [c, sources] :
         {std::pair{cases[0], std::vector<Text>{}}, std::pair{cases[1], std::vector<Text>{}},
          // The IP page not set, and no list.
          std::pair{cases[0], std::vector<Text>{""}}}) {
        SCOPED_TRACE(std::string(FamilyName(c.family)) + " " + std::to_string(sources.size()));
        RecordingPage page;
        SourceAddressReader reader(page);
        const FamilyReading reading = reader.Read(c.kind, sources);
        // Every default page is fetched in order and fails with the fallback "offline".
        ASSERT_EQ(page.fetches.size(), c.pages.size());
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            EXPECT_EQ(page.fetches[i].first, c.pages[i]);
            EXPECT_EQ(page.fetches[i].second.family, c.family);
            // The last page has what is left of the family's 60 s.
            const auto deadline = page.fetches[i].second.deadline;
            if (i + 1 < c.pages.size()) {
                // Pages before the last get 10 s each. The last has nearly all of 60 s, since the
                // earlier fetches return at once.
                EXPECT_EQ(deadline, 10000ms);
            } else {
                EXPECT_GT(deadline, 59000ms);
                EXPECT_LE(deadline, 60000ms);
            }
            EXPECT_EQ(reading.failures[i].text, std::string(c.pages[i]) + ": offline");
        }
        // There is one failure per page plus the closing entry.
        EXPECT_EQ(reading.failures.size(), c.pages.size() + 1);
    }
}

TEST(SourceAddressReaderDefaultsTest, DefaultPagesAreSoughtOnlyWithoutAnySource) {
    RecordingPage page;
    page.answer = {true, 200, "203.0.113.8", {}};
    SourceAddressReader reader(page, {}, [](const std::string&, IpFamily) {
        return InterfaceReading{std::nullopt, "no such interface"};
    });
    // An empty source beside another source is skipped rather than standing for the default pages.
    // The interface fails and nothing is fetched, though the page would answer.
    const FamilyReading reading =
        reader.Read(AddressKind::kIPv4, std::vector<Text>{"", "interface:x"});
    EXPECT_EQ(reading.address, std::nullopt);
    EXPECT_EQ(Texts(reading), (std::vector<Text>{"interface:x: no such interface",
                                                 "no IPv4 source gave an address"}));
    EXPECT_TRUE(page.fetches.empty());
}

TEST(SourceAddressReaderTextTest, ARecordOfAnotherTypeReadsItsOnePageAsEver) {
    struct Case {
        PageAnswer answer;
        std::optional<std::string> value;
        std::vector<Text> failures;
    } cases[] = {
        {{true, 200, " target.example.net\r\n", {}}, "target.example.net", {}},
        {{true, 200, "127.0.0.1", {}}, "127.0.0.1", {}},  // a text, not an address to publish
        {{true, 500, "oops", {}}, std::nullopt, {"HTTP 500"}},
        {{false, 0, {}, "no answer within 60 s"}, std::nullopt, {"no answer within 60 s"}},
    };
    for (const Case& c : cases) {
        RecordingPage page;
        page.answer = c.answer;
        SourceAddressReader reader(page);
        const FamilyReading reading = reader.Read(
            AddressKind::kRecordText, std::vector<Text>{"http://ip.example/", "http://x/"});
        EXPECT_EQ(reading.address, c.value);
        EXPECT_EQ(Texts(reading), c.failures);
        ASSERT_EQ(page.fetches.size(), 1u);
        EXPECT_EQ(page.fetches[0].first, "http://ip.example/");
        EXPECT_EQ(page.fetches[0].second.family, std::nullopt);
        EXPECT_EQ(page.fetches[0].second.deadline, 60000ms);
    }
}

}  // namespace

namespace {

// --- the first record's page read for another kind ------------------------------

TEST(SourceAddressReaderFromPageTest, ThePagesOneAnswerServesEveryKind) {
    const Text page = "http://ip.example/";
    // v4 marks a fetch over IPv4, and either, being empty, marks a fetch over either family.
    const std::optional<IpFamily> v4 = IpFamily::kIPv4, either;
    const PageAnswer both{true, 200, "203.0.113.7 2001:db8::7\n", {}};
    const PageAnswer dead{false, 0, {}, "Couldn't connect to server"};
    // ReadFromPage reuses a successful IPv4 answer the reader already got from the page. After a
    // failed IPv4 fetch, or with none before, it fetches over either family, and a failure there
    // ends the reading.
    struct Case {
        const char* name;
        std::vector<std::pair<std::optional<IpFamily>, PageAnswer>> answers;  // of the page
        bool readFirst;  // the first record's kind (IPv4) was read from the page before
        std::optional<Text> address;  // of the IPv6 kind
        std::vector<std::optional<IpFamily>> fetches;
    } cases[] = {
        {"the answer of the first kind's fetch", {{v4, both}}, true, "2001:db8::7", {v4}},
        {"no fetch before: one over either family",
         {{either, both}},
         false,
         "2001:db8::7",
         {either}},
        // A fetch over IPv4 that failed says nothing about IPv6.
        {"the first kind's fetch failed",
         {{v4, dead}, {either, both}},
         true,
         "2001:db8::7",
         {v4, either}},
        {"a failure over either family is the answer",
         {{either, dead}},
         false,
         std::nullopt,
         {either}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPage recording;
        // Answers are set per family, and a fetch over any other family gets the "offline"
        // fallback.
        for (const auto& [family, answer] : c.answers) recording.answers[{page, family}] = answer;
        SourceAddressReader reader(recording);
        // The IPv4 read only leaves the page's IPv4 fetch with the reader; its reading is
        // discarded.
        if (c.readFirst) static_cast<void>(reader.Read(AddressKind::kIPv4, std::vector{page}));
        const FamilyReading reading = reader.ReadFromPage(AddressKind::kIPv6, page);
        EXPECT_EQ(reading.address, c.address);
        if (!c.address) {
            EXPECT_EQ(Texts(reading), (std::vector<Text>{page + ": Couldn't connect to server",
                                                         "no IPv6 source gave an address"}));
        }
        std::vector<std::optional<IpFamily>> fetched;
        for (const auto& [url, fetch] : recording.fetches) fetched.push_back(fetch.family);
        // The families fetched, in order, show whether the earlier answer was reused.
        EXPECT_EQ(fetched, c.fetches);
    }
}

TEST(SourceAddressReaderFromPageTest, AnAddressThatMayNotBePublishedIsRefusedHereToo) {
    RecordingPage page;
    page.answer = {true, 200, "IPv4 10.0.0.2 IPv6 fd00::2", {}};
    SourceAddressReader reader(page);
    const FamilyReading v4 = reader.ReadFromPage(AddressKind::kIPv4, "http://ip.example/");
    const FamilyReading v6 = reader.ReadFromPage(AddressKind::kIPv6, "http://ip.example/");
    EXPECT_EQ(Texts(v4), (std::vector<Text>{"http://ip.example/: 10.0.0.2 is not a public address",
                                            "no IPv4 source gave an address"}));
    EXPECT_EQ(Texts(v6), (std::vector<Text>{"http://ip.example/: fd00::2 is not a public address",
                                            "no IPv6 source gave an address"}));
    EXPECT_EQ(page.fetches.size(), 1u);
}

TEST(SourceAddressReaderFromPageTest, WithoutAPageTheDefaultPagesAreRead) {
    RecordingPage page;
    page.answer = {true, 200, "2001:db8::5", {}};
    SourceAddressReader reader(page);
    // An empty page means the default IPv6 pages, fetched over IPv6. The first one answers, so
    // there is no second fetch.
    const FamilyReading reading = reader.ReadFromPage(AddressKind::kIPv6, "");
    EXPECT_EQ(reading.address, "2001:db8::5");
    EXPECT_EQ(reading.source, kDefaultIPv6Pages[0]);
    ASSERT_EQ(page.fetches.size(), 1u);
    EXPECT_EQ(page.fetches[0].second.family, IpFamily::kIPv6);
}

}  // namespace
