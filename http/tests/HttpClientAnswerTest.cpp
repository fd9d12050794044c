// Whole answers only, bounded answers, the re-sent request, the jar bound and
// the certificate checks, against servers that misbehave on purpose.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "http/HttpClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestServer.h"

namespace corvane::http {
namespace {

using testing::Connection;
using testing::ReceivedRequest;
using testing::RefusedPort;
using testing::Response;
using testing::TestServer;
using testkit::TempFolder;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTlsDir = CORVANE_TEST_TLS_DIR;

// Uses the steady clock, so a change of the system time cannot stretch or shrink the measured
// duration of Send.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- answers cut short --------------------------------------------------------

// One server for every way an answer can stop early; the path says which.
// "/stall" and "/abort" write part of the body and then wait.
struct CutServer {
    // The server thread sets this only after the partial body is out. The abort thread polls it,
    // so Abort lands while the client waits for the rest of the body rather than before the
    // request is sent.
    std::atomic<bool> bodyStarted{false};
    // A port where nothing accepts. "/hop-to-refused" redirects there, so the second hop fails at
    // connect and no body ever arrives.
    RefusedPort refused;
    std::unique_ptr<TestServer> server = TestServer::Http([this](const ReceivedRequest& r,
                                                                 Connection& c) {
        if (r.target == "/cut") {
            c.Write("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.2");
            return false;
        }
        if (r.target == "/chunked") {
            // Sends one whole chunk of 0xb = 11 bytes, then closes without the zero-size last
            // chunk, so the bytes are readable but the answer is not complete.
            c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n203.0.113.2\r\n");
            return false;
        }
        if (r.target == "/stall" || r.target == "/abort") {
            c.Write("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.2");
            bodyStarted = true;
            // Holds the connection open and writes nothing more. "/stall" then ends by the
            // client's timeout, and "/abort" by client.Abort from the test thread.
            c.Stall();
            return false;
        }
        if (r.target == "/hop-to-cut") {
            // Returns true to keep the connection open for the request that follows the redirect.
            c.Write(Response(302, "", "Location: /cut\r\n"));
            return true;
        }
        if (r.target == "/hop-to-refused") {
            c.Write(Response(
                302, "",
                "Location: http://127.0.0.1:" + std::to_string(refused.Port()) + "/ip\r\n"));
            return true;
        }
        c.Write(Response(404, "no such page"));
        return true;
    });
};

TEST(HttpClientWholeAnswersTest, AnAnswerCutShortIsNeverASuccess) {
    struct Case {
        const char* path;
        int cookieMode;     // 1: the client follows redirects, 0: libcurl does
        const char* cause;  // part of the reason
        const char* kept;   // the bytes that stay readable
    };
    // Each redirect path runs in both modes, so the failure of the final hop must be reported
    // whether the client or libcurl follows the redirect.
    const Case cases[] = {
        {"/cut", 1, "2 bytes remaining", "203.0.113.2"},
        {"/chunked", 1, "closed", "203.0.113.2"},
        {"/stall", 1, "timed out", "203.0.113.2"},
        {"/abort", 1, "aborted", "203.0.113.2"},
        {"/hop-to-cut", 1, "2 bytes remaining", "203.0.113.2"},
        {"/hop-to-cut", 0, "2 bytes remaining", "203.0.113.2"},
        {"/hop-to-refused", 1, "connect", ""},
        {"/hop-to-refused", 0, "connect", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(c.cookieMode));
        // Each case gets a fresh server and client, so a stalled or kept connection from one case
        // cannot affect the next.
        CutServer server;
        HttpClient client;
        // Bounded timeouts let "/stall" end within the 5-second limit checked below.
        ASSERT_TRUE(client.SetTimeouts(2000, 2000, 2000, 1000));
        client.SetCookieMode(c.cookieMode);
        ASSERT_TRUE(client.Open("GET", server.server->Base() + c.path));
        std::thread aborter;
        if (std::string(c.path) == "/abort") {
            // Waits until part of the body is written, then 100 ms more, so Abort interrupts the
            // reading of the body rather than the connect or the send.
            aborter = std::thread([&] {
                while (!server.bodyStarted) std::this_thread::sleep_for(5ms);
                std::this_thread::sleep_for(100ms);
                client.Abort();
            });
        }
        const auto start = Clock::now();
        EXPECT_FALSE(client.Send());
        // Joined before the checks, because the thread captures client and server by reference and
        // must not outlive them.
        if (aborter.joinable()) aborter.join();
        EXPECT_LT(SecondsSince(start), 5.0);
        EXPECT_NE(client.GetLastErrorText().find(c.cause), std::string::npos)
            << client.GetLastErrorText();
        // A failed send still keeps the bytes that arrived. For the refused hop the only answer
        // was the empty-bodied 302, so nothing is kept.
        EXPECT_EQ(client.GetResponseBody(), c.kept);
    }
}

// --- bounded answers ----------------------------------------------------------

constexpr std::size_t kLimit = 64 * 1024;

// Writes `block` until the client goes away.
void Flood(Connection& c, const std::string& head, const std::string& block) {
    // Stops if even the head cannot be written. After that the block is written again and again
    // until Write fails, which happens once the client drops the connection at its limit.
    if (!c.Write(head)) return;
    while (c.Write(block)) {
    }
}

TEST(HttpClientBoundedAnswersTest, ATooLongOrTooSlowAnswerEndsAtItsLimit) {
    // 16 KiB per block, so four blocks reach kLimit (65536 bytes).
    const std::string block(16 * 1024, 'x');
    struct Case {
        const char* name;
        TestServer::ConnectionHandler serve;
        long deadlineMs;
        // An empty reason means success is expected: the check on ok compares against reason[0] ==
        // '\0'.
        const char* reason;  // empty: a success
        double atLeastSeconds, atMostSeconds;
    };
    const Case cases[] = {
        {"announced too long",
         [&](Connection& c) {
             ReceivedRequest r;
             if (c.ReadRequest(r)) {
                 // 1073741824 is 16384 times kLimit, so the announced length alone is far past the
                 // limit.
                 Flood(c, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", block);
             }
         },
         0, "answer too long", 0, 2},
        {"endless chunked body",
         [&](Connection& c) {
             ReceivedRequest r;
             if (c.ReadRequest(r)) {
                 // The chunk size "4000" is hex for 16384, the length of block, so the framing
                 // stays valid and only the total keeps growing.
                 Flood(c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                       "4000\r\n" + block + "\r\n");
             }
         },
         0, "answer too long", 0, 2},
        {"endless body up to the close",
         [&](Connection& c) {
             ReceivedRequest r;
             // The answer has neither a length nor chunks, so the body would run until the close;
             // only the client's size limit can end it.
             if (c.ReadRequest(r)) Flood(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", block);
         },
         0, "answer too long", 0, 2},
        {"trickling body, well within the receive limit at each step",
         [&](Connection& c) {
             ReceivedRequest r;
             if (!c.ReadRequest(r)) return;
             // 60000 is below kLimit, so the size limit never fires. At 10 bytes per 100 ms the
             // body would take 600 s, so the 1500 ms deadline must end it, which is why at least
             // 1.4 s is expected.
             if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 60000\r\n\r\n")) return;
             while (c.Write(std::string(10, 'y'))) std::this_thread::sleep_for(100ms);
         },
         1500, "no answer within 1500 ms", 1.4, 4},
        {"no headers at all",
         [&](Connection& c) {
             ReceivedRequest r;
             // Reads the request and never answers. With the deadline at 1000 ms, the expected
             // reason words it as "1 s".
             if (c.ReadRequest(r)) c.Stall();
         },
         1000, "no answer within 1 s", 0.9, 4},
        {"exactly the largest size",
         [&](Connection& c) {
             ReceivedRequest r;
             // A body of exactly kLimit bytes must still succeed, so the limit includes its bound.
             if (c.ReadRequest(r)) c.Write(Response(200, std::string(kLimit, 'z')));
         },
         1000, "", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(c.serve);
        HttpClient client;
        ASSERT_TRUE(client.SetTimeouts(2000, 2000, 2000, 1000));
        ASSERT_TRUE(client.SetOption(kOptionKindSession, kOptionMaxBodySize, kLimit));
        ASSERT_TRUE(client.SetOption(kOptionKindSession, kOptionSendDeadline, c.deadlineMs));
        client.SetCookieMode(1);
        ASSERT_TRUE(client.Open("GET", server.Base() + "/ip"));
        const auto start = Clock::now();
        const bool ok = client.Send({}, false, 2);
        const double took = SecondsSince(start);
        EXPECT_EQ(ok, c.reason[0] == '\0');
        EXPECT_EQ(client.GetLastErrorText(), c.reason);
        EXPECT_EQ(client.GetLastSendAttempts(), 1);  // never retried
        EXPECT_GE(took, c.atLeastSeconds);
        EXPECT_LE(took, c.atMostSeconds);
        // The receive buffer never grows past kLimit, even in the cases where the server keeps
        // sending without end.
        EXPECT_LE(client.GetReceiveBufferCapacity(), kLimit);
        EXPECT_LE(client.GetResponseBody().size(), kLimit);
    }
}

TEST(HttpClientBoundedAnswersTest, LimitsAreOptionsOfTheSession) {
    HttpClient client;
    // A maximum body size of 0 is accepted and a negative one is refused. Both options exist only
    // for the session: the request and connection kinds refuse them.
    EXPECT_TRUE(client.SetOption(kOptionKindSession, kOptionMaxBodySize, 0));
    EXPECT_TRUE(client.SetOption(kOptionKindSession, kOptionSendDeadline, 60000));
    EXPECT_FALSE(client.SetOption(kOptionKindSession, kOptionMaxBodySize, -1));
    EXPECT_FALSE(client.SetOption(kOptionKindRequest, kOptionSendDeadline, 1000));
    EXPECT_FALSE(client.SetOption(kOptionKindConnection, kOptionMaxBodySize, 1000));
}

// Resident memory in bytes: the second field of /proc/self/statm is resident pages, multiplied by
// the page size. Both fields stay 0 if the file cannot be read.
std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(HttpClientBoundedAnswersTest, TheReceiveBufferGivesMemoryBackAfterASmallAnswer) {
    // 32 << 20 bytes is 32 MiB.
    constexpr std::size_t kBig = 32u << 20;
    const std::string big = Response(200, std::string(kBig, 'b'));
    const std::string small = Response(200, "203.0.113.5");
    auto server = TestServer::Http([&](const ReceivedRequest& r, Connection& c) {
        c.Write(r.target == "/big" ? big : small);
        return true;
    });
    HttpClient client;
    client.SetCookieMode(1);
    ASSERT_TRUE(client.Open("GET", server->Base() + "/big"));
    ASSERT_TRUE(client.Send());
    ASSERT_EQ(client.GetResponseBody().size(), kBig);
    const std::size_t afterBig = ResidentBytes();
    ASSERT_TRUE(client.Open("GET", server->Base() + "/small"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(client.GetResponseBody(), "203.0.113.5");
    // Resident memory must fall by more than three quarters of kBig (24 MiB) after the small
    // answer, which happens only if the big buffer was released rather than kept at its capacity.
    EXPECT_LT(ResidentBytes() + (kBig / 4) * 3, afterBig);
}

// --- the same request sent again ------------------------------------------------

TEST(HttpClientResendTest, ASecondSendReadsOnlyItsOwnAnswer) {
    // n counts answers: the first gets the 6-byte "abcdef" and every later one gets "XY".
    std::atomic<int> n{0};
    auto server = TestServer::Http([&](const ReceivedRequest&, Connection& c) {
        c.Write(Response(200, n++ == 0 ? "abcdef" : "XY"));
        return true;
    });
    HttpClient client;
    ASSERT_TRUE(client.Open("GET", server->Base() + "/again"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(client.GetResponseBody(), "abcdef");
    // Sending again without Open repeats the request. The 2-byte answer must not carry leftovers
    // of the 6-byte one, such as "XYcdef".
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(client.GetResponseBody(), "XY");
    EXPECT_EQ(client.GetBodyLength(), 2u);
}

// --- the jar bound --------------------------------------------------------------

TEST(HttpClientJarBoundTest, HugeCookiesAreDroppedAndTheJarStaysUsable) {
    // With the jar bounded by kMaxJarSize at every step, each of these 90 KiB cookies must be
    // dropped; only s=1 remains to be sent at the end.
    const std::string huge(90 * 1024, 'c');
    auto server = TestServer::Http([&](const ReceivedRequest& r, Connection& c) {
        if (r.target.starts_with("/huge")) {
            c.Write(Response(200, "x",
                             "Set-Cookie: h" + r.target.substr(5) + "=" + huge + "; path=/\r\n"));
        } else if (r.target == "/small") {
            c.Write(Response(200, "x", "Set-Cookie: s=1; path=/\r\n"));
        } else {
            c.Write(Response(200, "203.0.113.9"));
        }
        return true;
    });
    HttpClient client;
    client.SetCookieMode(1);
    for (const char* path : {"/huge1", "/huge2", "/huge3", "/small", "/ip"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(client.Open("GET", server->Base() + path));
        EXPECT_TRUE(client.Send()) << client.GetLastErrorText();
        EXPECT_LE(client.GetCookieJarLength(), kMaxJarSize);
    }
    EXPECT_EQ(client.GetResponseBody(), "203.0.113.9");
    // Only the small cookie rode on the last request, which shows that all three huge ones were
    // dropped.
    EXPECT_EQ(server->Requests().back().Header("Cookie"), "s=1");

    // Up to the bound a cookie fits; one byte more does not, and the jar keeps
    // what it had.
    const std::size_t room = kMaxJarSize - client.GetCookieJarLength() - std::string("f=; ").size();
    // room is what the jar has left once the "f=; " framing is counted. One byte more is refused
    // as a whole and the jar stays unchanged; exactly room fills the jar to kMaxJarSize.
    EXPECT_FALSE(client.AddJarCookies("g=" + std::string(room + 1, 'g')));
    EXPECT_TRUE(client.AddJarCookies("f=" + std::string(room, 'f')));
    EXPECT_EQ(client.GetCookieJarLength(), kMaxJarSize);
    EXPECT_EQ(client.GetJarCookie("s"), "1");
}

// --- certificates ------------------------------------------------------------

struct Owned {
    // Frees all four objects when MakeServerCertificate returns on any path, including the early
    // returns of a failed ASSERT; the OpenSSL free calls accept null.
    X509* ca = nullptr;
    EVP_PKEY* caKey = nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Owned() {
        X509_free(ca);
        X509_free(cert);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(key);
    }
};

// Writes server.pem and server.key into `dir`: a certificate of the test CA
// for `altName`, valid from `from` to `to` seconds from now.
void MakeServerCertificate(const std::filesystem::path& dir, const std::string& altName, long from,
                           long to) {
    Owned o;
    FILE* f = std::fopen((kTlsDir + "/ca.pem").c_str(), "r");
    // ASSERT_* in a void helper returns only from the helper. The failure is still recorded, so
    // the calling test is marked failed.
    ASSERT_NE(f, nullptr);
    o.ca = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    f = std::fopen((kTlsDir + "/ca.key").c_str(), "r");
    ASSERT_NE(f, nullptr);
    o.caKey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_TRUE(o.ca && o.caKey);
    // A fresh P-256 key for each certificate.
    o.key = EVP_EC_gen("P-256");
    o.cert = X509_new();
    ASSERT_TRUE(o.key && o.cert);
    // The value 2 stands for X.509 version 3, which the extensions added below require.
    X509_set_version(o.cert, 2);
    // The serial is the process id plus from.
    ASN1_INTEGER_set(X509_get_serialNumber(o.cert), static_cast<long>(::getpid()) + from);
    // X509_gmtime_adj offsets from the current time in seconds, so a negative from places
    // notBefore in the past.
    X509_gmtime_adj(X509_getm_notBefore(o.cert), from);
    X509_gmtime_adj(X509_getm_notAfter(o.cert), to);
    X509_set_pubkey(o.cert, o.key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(o.cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("corvane test server"), -1,
                               -1, 0);
    // The issuer is the CA's subject and the certificate is signed with the CA key, so it chains
    // to the ca.pem the client trusts.
    X509_set_issuer_name(o.cert, X509_get_subject_name(o.ca));
    X509V3_CTX ctx;
    // The context names the CA as issuer and the new certificate as subject, for the extensions
    // built from it.
    X509V3_set_ctx(&ctx, o.ca, o.cert, nullptr, nullptr, 0);
    // altName is either "IP:..." or "DNS:...". It becomes the subjectAltName that the client
    // matches against 127.0.0.1.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, altName.c_str()},
                              std::pair{NID_basic_constraints, "CA:FALSE"},
                              std::pair{NID_ext_key_usage, "serverAuth"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        ASSERT_NE(ext, nullptr);
        X509_add_ext(o.cert, ext, -1);
        // X509_add_ext stores its own copy, so the local extension is freed on each pass.
        X509_EXTENSION_free(ext);
    }
    ASSERT_GT(X509_sign(o.cert, o.caKey, EVP_sha256()), 0);
    f = std::fopen((dir / "server.pem").c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, o.cert);
    std::fclose(f);
    f = std::fopen((dir / "server.key").c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_PrivateKey(f, o.key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

TEST(HttpClientTlsTest, OnlyACurrentCertificateForTheHostIsAccepted) {
    constexpr long kDay = 24 * 3600;
    struct Case {
        const char* name;
        const char* altName;
        long from, to;
        bool accepted;
    };
    const Case cases[] = {
        {"for this address, current", "IP:127.0.0.1", -kDay, kDay, true},
        {"for another host name", "DNS:other.example", -kDay, kDay, false},
        {"for another address", "IP:127.0.0.2", -kDay, kDay, false},
        {"expired", "IP:127.0.0.1", -730 * kDay, -365 * kDay, false},
        {"not yet valid", "IP:127.0.0.1", 365 * kDay, 730 * kDay, false},
    };
    TempFolder folder("tls");
    // An empty path means the folder could not be made.
    ASSERT_FALSE(folder.Path().empty());
    const std::filesystem::path dir = folder.Path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied first, so each case's server.pem and server.key are written anew.
        folder.Empty();
        MakeServerCertificate(dir, c.altName, c.from, c.to);
        auto server = TestServer::Http(
            [](const ReceivedRequest&, Connection& conn) {
                conn.Write(Response(200, "198.51.100.1"));
                return true;
            },
            /*tls=*/true, dir.string());
        HttpClient client;
        // The client trusts the test CA file, so only the name and validity period decide each
        // case.
        ASSERT_TRUE(client.TrustCaFileForTesting(kTlsDir + "/ca.pem"));
        client.SetCookieMode(1);
        ASSERT_TRUE(client.Open("GET", server->Base() + "/"));
        EXPECT_EQ(client.Send({}, false, 2), c.accepted) << client.GetLastErrorText();
        EXPECT_EQ(client.GetLastSendAttempts(), 1);
        EXPECT_EQ(client.GetResponseBody(), c.accepted ? "198.51.100.1" : "");
        // A rejected certificate ends the handshake before any request is read, so the server
        // records none.
        EXPECT_EQ(server->Requests().empty(), !c.accepted);
    }
}

}  // namespace
}  // namespace corvane::http
