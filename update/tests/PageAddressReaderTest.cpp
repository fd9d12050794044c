/*
 * Checks PageAddressReader against CountingPage, an AddressPage that logs each URL it fetches and
 * answers from a scripted list. A reader fetches a page once and reads every address kind from
 * that one answer, while a new reader fetches again. A failing source adds one entry for each kind
 * read from it. An empty source list makes the reader fetch the empty URL and pass on the page's
 * own error.
 */
#include <gtest/gtest.h>

#include <vector>

#include "update/PageAddressReader.h"

using namespace corvane::update;

namespace {

class CountingPage : public AddressPage {
public:
    std::vector<PageAnswer> answers;  // one per fetch, the last one repeated
    std::vector<Text> urls;
    PageAnswer Fetch(const Text& url) override {
        urls.push_back(url);
        // The n-th fetch gets answers[n-1] until the list runs out, and after that the last answer
        // again. Here the second reader's fetch gets 198.51.100.1.
        return answers[std::min(urls.size(), answers.size()) - 1];
    }
};

TEST(PageAddressReaderTest, APageIsFetchedOnceForEveryKindReadFromIt) {
    CountingPage page;
    page.answers = {{true, 200, "IPv4 203.0.113.7, IPv6 2001:db8::7\n", {}},
                    {true, 200, "198.51.100.1", {}}};
    PageAddressReader reader(page);
    const Text sources[] = {"http://127.0.0.1:1/ip"};
    const FamilyReading v4 = reader.Read(AddressKind::kIPv4, sources);
    const FamilyReading v6 = reader.Read(AddressKind::kIPv6, sources);
    EXPECT_EQ(v4.address, "203.0.113.7");
    EXPECT_EQ(v6.address, "2001:db8::7");
    EXPECT_EQ(v4.source, "http://127.0.0.1:1/ip");
    EXPECT_TRUE(v4.failures.empty());
    EXPECT_EQ(page.urls.size(), 1u);

    // A new reader (the next pass) fetches again.
    PageAddressReader next(page);
    EXPECT_EQ(next.Read(AddressKind::kIPv4, sources).address, "198.51.100.1");
    EXPECT_EQ(page.urls.size(), 2u);
}

TEST(PageAddressReaderTest, FailuresAreOnePerSourceTriedInOrder) {
    CountingPage page;
    page.answers = {{true, 503, "busy", {}}, {true, 200, "203.0.113.9", {}}};
    PageAddressReader reader(page);
    const Text sources[] = {"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"};
    const FamilyReading v6 = reader.Read(AddressKind::kIPv6, sources);
    EXPECT_EQ(v6.address, std::nullopt);
    // Source a's 503 and source b's answer, which holds no IPv6 address, are both kept. The IPv4
    // read below reuses them, giving a's failure again and then b's address, with no third fetch.
    EXPECT_EQ(v6.failures, (std::vector<Text>{"HTTP 503", "no IPv6 address in the answer"}));
    const FamilyReading v4 = reader.Read(AddressKind::kIPv4, sources);
    EXPECT_EQ(v4.address, "203.0.113.9");
    EXPECT_EQ(v4.source, "http://127.0.0.1:1/b");
    EXPECT_EQ(v4.failures, std::vector<Text>{"HTTP 503"});
    EXPECT_EQ(page.urls.size(), 2u);
}

TEST(PageAddressReaderTest, WithoutASourceTheEmptyPageIsAsked) {
    CountingPage page;
    page.answers = {{false, 0, {}, "no IP page is set"}};
    PageAddressReader reader(page);
    const FamilyReading reading = reader.Read(AddressKind::kRecordText, {});
    EXPECT_EQ(reading.failures, std::vector<Text>{"no IP page is set"});
    EXPECT_EQ(page.urls, std::vector<Text>{""});
}

}  // namespace
