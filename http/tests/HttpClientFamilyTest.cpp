// The address family option: a page that one name reaches over IPv4 and
// IPv6 tells which family each request came over.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "http/HttpClient.h"
#include "http/tests/DualStackPage.h"

namespace corvane::http {
namespace {

using testing::Connection;
using testing::DualStackPage;
using testing::ReceivedRequest;
using testing::Response;

// Answers "4" or "6": the family the request arrived over.
std::unique_ptr<DualStackPage> FamilyPage() {
    return std::make_unique<DualStackPage>([](const ReceivedRequest&, Connection& c, int family) {
        c.Write(Response(200, family == AF_INET6 ? "6" : "4"));
        return true;
    });
}

TEST(HttpClientFamilyTest, ARequestConnectsOverTheFamilyAskedFor) {
    auto page = FamilyPage();
    HttpClient client;
    client.ResolveForTesting(page->ResolveEntry());
    // One client asks in turns, as a pass does for its two families: a
    // connection kept from one family never carries a request of the other.
    const struct {
        std::int64_t family;
        const char* arrived;
    } turns[] = {{kIpFamilyV6, "6"}, {kIpFamilyV4, "4"}, {kIpFamilyV6, "6"},
                 {kIpFamilyV6, "6"}, {kIpFamilyV4, "4"}, {kIpFamilyV4, "4"}};
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.family);
        ASSERT_TRUE(client.SetOption(kOptionKindSession, kOptionIpFamily, turn.family));
        ASSERT_TRUE(client.Open("GET", page->Url("/")));
        ASSERT_TRUE(client.Send()) << client.GetLastErrorText();
        EXPECT_EQ(client.GetResponseBodyText(), turn.arrived);
    }
    // Any family again: either one answers.
    ASSERT_TRUE(client.SetOption(kOptionKindSession, kOptionIpFamily, kIpFamilyAny));
    ASSERT_TRUE(client.Open("GET", page->Url("/")));
    ASSERT_TRUE(client.Send()) << client.GetLastErrorText();
    const Text any = client.GetResponseBodyText();
    EXPECT_TRUE(any == "4" || any == "6") << any;
}

TEST(HttpClientFamilyTest, AnAddressOfTheOtherFamilyIsNeverUsed) {
    auto page = FamilyPage();
    const std::string port = std::to_string(page->Port());
    const struct {
        std::int64_t family;
        std::string url;
    } cases[] = {
        {kIpFamilyV4, "http://[::1]:" + port + "/"},
        {kIpFamilyV6, "http://127.0.0.1:" + port + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HttpClient client;
        ASSERT_TRUE(client.SetOption(kOptionKindSession, kOptionIpFamily, c.family));
        ASSERT_TRUE(client.Open("GET", c.url));
        EXPECT_FALSE(client.Send());
        EXPECT_FALSE(client.GetLastErrorText().empty());
    }
    EXPECT_TRUE(page->Requests().empty());

    // A name whose only address is of the other family.
    HttpClient client;
    client.ResolveForTesting("v4-only.test:" + port + ":127.0.0.1");
    ASSERT_TRUE(client.SetOption(kOptionKindSession, kOptionIpFamily, kIpFamilyV6));
    ASSERT_TRUE(client.Open("GET", "http://v4-only.test:" + port + "/"));
    EXPECT_FALSE(client.Send());
    EXPECT_TRUE(page->Requests().empty());
}

TEST(HttpClientFamilyTest, OnlyTheThreeFamiliesAreTaken) {
    HttpClient client;
    for (std::int64_t value : {kIpFamilyAny, kIpFamilyV4, kIpFamilyV6}) {
        EXPECT_TRUE(client.SetOption(kOptionKindSession, kOptionIpFamily, value)) << value;
    }
    for (std::int64_t value : {1, 2, 5, 10, -4}) {
        EXPECT_FALSE(client.SetOption(kOptionKindSession, kOptionIpFamily, value)) << value;
    }
    ASSERT_TRUE(client.Open("GET", "http://127.0.0.1/"));
    EXPECT_FALSE(client.SetOption(kOptionKindRequest, kOptionIpFamily, kIpFamilyV4));
}

}  // namespace
}  // namespace corvane::http
