#include <gtest/gtest.h>

#include <string>

#include "update/AddressAnswer.h"

using namespace corvane::update;

namespace {

struct AnswerCase {
    const char* name;
    PageAnswer answer;
    std::optional<std::string> address;  // nullopt: not an address
    std::string reason;                  // checked when not an address
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

PageAnswer Ok(std::string body, int status = 200) { return {true, status, std::move(body), {}}; }

class ReadAddressTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ReadAddressTest, TakesOnlyOneLineOfText) {
    const AnswerCase& c = GetParam();
    AddressReading reading = ReadAddress(c.answer);
    EXPECT_EQ(reading.address, c.address);
    if (!c.address) {
        EXPECT_EQ(reading.reason, c.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAddressTest,
    ::testing::Values(
        AnswerCase{"bare", Ok("203.0.113.7"), "203.0.113.7", ""},
        AnswerCase{"trailing_crlf", Ok("203.0.113.7\r\n"), "203.0.113.7", ""},
        AnswerCase{"blanks_around", Ok(" \t203.0.113.7 \n"), "203.0.113.7", ""},
        AnswerCase{"ipv6", Ok("2001:db8::1\n"), "2001:db8::1", ""},
        AnswerCase{"status_204_with_body", Ok("1.2.3.4", 204), "1.2.3.4", ""},
        AnswerCase{"exactly_255_bytes", Ok(std::string(255, '1')), std::string(255, '1'), ""},
        AnswerCase{"not_received", PageAnswer{false, 0, {}, "Couldn't connect to server"},
                   std::nullopt, "Couldn't connect to server"},
        AnswerCase{"not_received_no_reason", PageAnswer{false, 0, {}, {}}, std::nullopt,
                   "no answer"},
        AnswerCase{"status_404", Ok("1.2.3.4", 404), std::nullopt, "HTTP 404"},
        AnswerCase{"status_302", Ok("", 302), std::nullopt, "HTTP 302"},
        AnswerCase{"empty", Ok(""), std::nullopt, "empty answer"},
        AnswerCase{"only_blanks", Ok(" \r\n\t"), std::nullopt, "empty answer"},
        AnswerCase{"256_bytes", Ok(std::string(256, '1')), std::nullopt,
                   "answer too long (256 bytes)"},
        AnswerCase{"two_lines", Ok("1.2.3.4\r\n5.6.7.8"), std::nullopt,
                   "answer is not one line of text"},
        AnswerCase{"nul_byte", Ok(std::string("1.2\0.3", 6)), std::nullopt,
                   "answer is not one line of text"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimAddressTest, KeepsInnerBlanksAndGbk) {
    EXPECT_EQ(TrimAddress("\r\n a b \t"), "a b");
    EXPECT_EQ(TrimAddress("\xD6\xD0\r\n"), "\xD6\xD0");
    EXPECT_EQ(TrimAddress(""), "");
}

}  // namespace
