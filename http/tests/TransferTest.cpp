#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "http/HttpClient.h"
#include "http/Transfer.h"

namespace corvane::http {
namespace {

TEST(ReceiveBufferTest, GrowsAndShrinksKeepingItsBytes) {
    ReceiveBuffer buffer;
    EXPECT_EQ(buffer.Data(), nullptr);
    ASSERT_TRUE(buffer.Resize(100));
    EXPECT_EQ(buffer.Capacity(), 100u);
    std::memcpy(buffer.Data(), "start", 5);

    // Growing far beyond the first mapping moves nothing that was read.
    const std::size_t large = 3 * kBufferStep;
    ASSERT_TRUE(buffer.Resize(large));
    EXPECT_EQ(buffer.Capacity(), large);
    EXPECT_EQ(std::string(buffer.Data(), 5), "start");
    buffer.Data()[large - 1] = 'e';

    // A small answer after it gives memory back, down to the first size.
    buffer.Shrink(5);
    EXPECT_LE(buffer.Capacity(), kInitialBufferSize + 4096);
    EXPECT_EQ(std::string(buffer.Data(), 5), "start");
    // A large one keeps the mapping.
    ASSERT_TRUE(buffer.Resize(large));
    buffer.Shrink(large - kBufferStep / 2);
    EXPECT_EQ(buffer.Capacity(), large);

    buffer.Free();
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Capacity(), 0u);
}

std::vector<std::string> Lines(const curl_slist* list) {
    std::vector<std::string> lines;
    for (; list; list = list->next) lines.emplace_back(list->data);
    return lines;
}

TEST(TransferTest, HeaderListIsExactlyTheRequestsHeaders) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        Headers headers;
        std::vector<std::string> lines;
    } cases[] = {
        // libcurl's own Accept, Content-Type and Expect are suppressed.
        {{}, {"Accept:", "Content-Type:", "Expect:"}},
        {{{"accept", "*/*"}, {"X-Empty", ""}},
         {"accept: */*", "X-Empty;", "Content-Type:", "Expect:"}},
        {{{"Content-Type", "a/b"}, {"Accept", "x"}}, {"Content-Type: a/b", "Accept: x", "Expect:"}},
    };
    Transfer transfer;
    for (const auto& c : cases) {
        EXPECT_EQ(Lines(transfer.HeaderListFor(c.headers)), c.lines);
    }
    // The same headers again: the same list, not a new one.
    const Headers same = {{"A", "1"}};
    const curl_slist* first = transfer.HeaderListFor(same);
    EXPECT_EQ(transfer.HeaderListFor(same), first);
    // A tag stands for its headers; other headers under no tag or another
    // tag get their own list.
    const Headers other = {{"B", "2"}};
    const curl_slist* tagged = transfer.HeaderListFor(same, 3);
    EXPECT_EQ(Lines(tagged),
              (std::vector<std::string>{"A: 1", "Accept:", "Content-Type:", "Expect:"}));
    EXPECT_EQ(transfer.HeaderListFor(same, 3), tagged);
    EXPECT_EQ(Lines(transfer.HeaderListFor(other)),
              (std::vector<std::string>{"B: 2", "Accept:", "Content-Type:", "Expect:"}));
    EXPECT_EQ(Lines(transfer.HeaderListFor(same, 3)),
              (std::vector<std::string>{"A: 1", "Accept:", "Content-Type:", "Expect:"}));
    EXPECT_EQ(Lines(transfer.HeaderListFor(other, 4)),
              (std::vector<std::string>{"B: 2", "Accept:", "Content-Type:", "Expect:"}));
}

}  // namespace
}  // namespace corvane::http
