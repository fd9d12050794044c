/*
 * Checks how ReadAddress turns a fetched page answer into an address for a record type, and how
 * TrimAddress strips an answer's ends. Each AnswerCase pairs a PageAnswer and a record type with
 * the expected address, or with the expected reason when none is taken. One parameterised test
 * runs every case from four suites: bare addresses, addresses inside other text, answers that give
 * none, and types other than A and AAAA.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/AddressAnswer.h"

using namespace corvane;
using namespace corvane::update;

namespace {

// One row of the table. Its name is also the parameter's name in the test output, so it may hold
// only letters, digits and underscores.
struct AnswerCase {
    const char* name;
    const char* recordType;
    PageAnswer answer;
    std::optional<std::string> address;  // nullopt: not an address
    std::string reason;                  // checked when not an address
};

// Lets gtest print a failing case by its name alone, rather than dumping the PageAnswer bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// Builds a received answer with no failure text; the status defaults to 200, so only the status
// rows pass another.
PageAnswer Ok(std::string body, int status = 200) { return {true, status, std::move(body), {}}; }
// Converts a UTF-8 literal to GBK, so the body holds the double-byte text that a GBK page sends.
PageAnswer OkGbk(std::string_view utf8) { return Ok(text::Utf8ToGbk(utf8)); }

// The reasons for A and AAAA answers that arrive whole but hold no address of that family.
const char* const kNoIpv4 = "no IPv4 address in the answer";
const char* const kNoIpv6 = "no IPv6 address in the answer";

// An error page as proxies and servers send them: a style sheet with
// pseudo-elements, a server version, a date, a colour, but no address.
const char* const kErrorPage =
    "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway :: Home</title>\n"
    "<style>a::after { content: \"\"; } body { color: #ffaa00; }</style></head>\n"
    "<body><h1>Bad Gateway</h1><p>Thu, 17 Dec 2026 02:12:56 GMT</p>\n"
    "<hr><center>nginx/1.22.1</center></body></html>\n";

class AddressAnswerReadTest : public ::testing::TestWithParam<AnswerCase> {};

// The reason is compared only when no address is expected, so the address rows leave it empty.
TEST_P(AddressAnswerReadTest, TakesTheAddressOfTheRecordsFamily) {
    const AnswerCase& c = GetParam();
    // ReadAddress picks the family from the record type; any other type takes the trimmed answer
    // whole.
    AddressReading reading = ReadAddress(c.answer, c.recordType);
    EXPECT_EQ(reading.address, c.address);
    if (!c.address) {
        EXPECT_EQ(reading.reason, c.reason);
    }
}

// Answers that are an address with blanks around it. The type is matched without regard to case
// and after trimming, as the type_with_line_end row shows, and a 204 is taken like a 200. The
// lambda at the end names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressAnswerReadTest,
    ::testing::Values(
        AnswerCase{"bare_ipv4", "A", Ok("203.0.113.7"), "203.0.113.7", ""},
        AnswerCase{"ipv4_crlf", "A", Ok("203.0.113.7\r\n"), "203.0.113.7", ""},
        AnswerCase{"ipv4_blanks_around", "A", Ok(" \t203.0.113.7 \n"), "203.0.113.7", ""},
        AnswerCase{"bare_ipv6", "AAAA", Ok("2001:db8::1"), "2001:db8::1", ""},
        AnswerCase{"ipv6_lf", "AAAA", Ok("2001:db8::1\n"), "2001:db8::1", ""},
        AnswerCase{"ipv6_full_form_kept_as_written", "AAAA",
                   Ok("2001:0DB8:0000:0000:0000:0000:0000:0001\r\n"),
                   "2001:0DB8:0000:0000:0000:0000:0000:0001", ""},
        AnswerCase{"ipv6_with_ipv4_tail", "AAAA", Ok("::ffff:203.0.113.7"), "::ffff:203.0.113.7",
                   ""},
        AnswerCase{"ipv6_ending_in_double_colon", "AAAA", Ok("2001:db8::"), "2001:db8::", ""},
        AnswerCase{"lower_case_a", "a", Ok("203.0.113.7"), "203.0.113.7", ""},
        AnswerCase{"lower_case_aaaa", "aaaa", Ok("2001:db8::1"), "2001:db8::1", ""},
        AnswerCase{"type_with_line_end", "Aaaa\r\n", Ok("2001:db8::1"), "2001:db8::1", ""},
        AnswerCase{"status_204_with_body", "A", Ok("1.2.3.4", 204), "1.2.3.4", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Addresses inside other text. The first run that parses as the record's family wins, and an
// address of the other family is passed over. A run that does not parse, such as 1.2.3.4.5, is
// skipped whole rather than cut down to 1.2.3.4. A trailing period and a label's colon are not
// taken into the address.
INSTANTIATE_TEST_SUITE_P(
    AddressesInText, AddressAnswerReadTest,
    ::testing::Values(
        AnswerCase{"gbk_sentence", "A", OkGbk("当前 IP：203.0.113.77  来自于：中国 广东"),
                   "203.0.113.77", ""},
        AnswerCase{"chinese_right_next_to_digits", "A", OkGbk("地址203.0.113.7广东"), "203.0.113.7",
                   ""},
        AnswerCase{"gbk_sentence_ipv6", "AAAA", OkGbk("您的IPv6地址是：2001:db8::7，来自于中国"),
                   "2001:db8::7", ""},
        AnswerCase{"sentence_ending_in_a_period", "A", Ok("Your IP address is 203.0.113.7."),
                   "203.0.113.7", ""},
        AnswerCase{"ipv6_after_a_label_colon", "AAAA", Ok("ip:2001:db8::1"), "2001:db8::1", ""},
        AnswerCase{"json", "A", Ok("{\"ip\":\"203.0.113.7\",\"country\":\"CN\"}"), "203.0.113.7",
                   ""},
        AnswerCase{"html_page_with_address", "A",
                   Ok("<html>\n<body>Current IP Address: 203.0.113.7</body>\n</html>\n"),
                   "203.0.113.7", ""},
        AnswerCase{"two_addresses_first_wins", "A", Ok("203.0.113.7 198.51.100.2"), "203.0.113.7",
                   ""},
        AnswerCase{"two_ipv6_first_wins", "AAAA", Ok("2001:db8::1, 2001:db8::2"), "2001:db8::1",
                   ""},
        AnswerCase{"ipv6_and_ipv4_on_a_record", "A", Ok("2001:db8::1 203.0.113.7"), "203.0.113.7",
                   ""},
        AnswerCase{"ipv4_and_ipv6_on_aaaa_record", "AAAA", Ok("203.0.113.7 2001:db8::1"),
                   "2001:db8::1", ""},
        AnswerCase{"longer_run_skipped_then_address", "A", Ok("1.2.3.4.5 then 203.0.113.7"),
                   "203.0.113.7", ""},
        // 協 is 0x85 0x66: its trail byte is 'f'. Read as bytes, the run
        // would be "f2001:db8::1", which does not parse.
        AnswerCase{"gbk_trail_hex_letter_before_ipv6", "AAAA",
                   Ok(std::string("\x85\x66") + "2001:db8::1"), "2001:db8::1", ""},
        // 點 is 0xFC 0x63: as bytes, "cab::1" would parse as another address.
        AnswerCase{"gbk_trail_hex_letter_would_change_ipv6", "AAAA",
                   Ok(std::string("\xFC\x63") + "ab::1"), "ab::1", ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    NoAddress, AddressAnswerReadTest,
    ::testing::Values(
        AnswerCase{"five_parts", "A", Ok("1.2.3.4.5"), std::nullopt, kNoIpv4},
        AnswerCase{"part_over_255", "A", Ok("256.1.1.1"), std::nullopt, kNoIpv4},
        // Refused like inet_pton refuses it: a leading zero may mean octal.
        AnswerCase{"leading_zero", "A", Ok("01.2.3.4"), std::nullopt, kNoIpv4},
        AnswerCase{"three_parts", "A", Ok("203.0.113"), std::nullopt, kNoIpv4},
        AnswerCase{"part_of_a_word", "A", Ok("v1.2.3.4"), std::nullopt, kNoIpv4},
        AnswerCase{"ipv4_for_aaaa", "AAAA", Ok("203.0.113.7\n"), std::nullopt, kNoIpv6},
        AnswerCase{"ipv6_for_a", "A", Ok("2001:db8::1\n"), std::nullopt, kNoIpv4},
        AnswerCase{"error_page_a", "A", Ok(kErrorPage), std::nullopt, kNoIpv4},
        AnswerCase{"error_page_aaaa", "AAAA", Ok(kErrorPage), std::nullopt, kNoIpv6},
        AnswerCase{"service_unavailable_a", "A",
                   Ok("<html><body>Service Unavailable</body></html>"), std::nullopt, kNoIpv4},
        AnswerCase{"service_unavailable_aaaa", "AAAA",
                   Ok("<html><body>Service Unavailable</body></html>"), std::nullopt, kNoIpv6},
        AnswerCase{"rate_limited", "A", Ok("rate limited"), std::nullopt, kNoIpv4},
        AnswerCase{"gbk_only", "A", OkGbk("服务暂时不可用"), std::nullopt, kNoIpv4},
        AnswerCase{"ipv6_too_many_groups", "AAAA", Ok("1:2:3:4:5:6:7:8:9"), std::nullopt, kNoIpv6},
        AnswerCase{"colons_only", "AAAA", Ok("Home :: Status"), std::nullopt, kNoIpv6},
        AnswerCase{"nul_byte_a", "A", Ok(std::string("203.0.113.63\0<script>", 21)), std::nullopt,
                   "answer holds a NUL byte"},
        AnswerCase{"nul_byte_aaaa", "AAAA", Ok(std::string("2001:db8::1\0<script>", 20)),
                   std::nullopt, "answer holds a NUL byte"},
        AnswerCase{"not_received", "A", PageAnswer{false, 0, {}, "Couldn't connect to server"},
                   std::nullopt, "Couldn't connect to server"},
        AnswerCase{"not_received_no_reason", "A", PageAnswer{false, 0, {}, {}}, std::nullopt,
                   "no answer"},
        AnswerCase{"status_404", "A", Ok("1.2.3.4", 404), std::nullopt, "HTTP 404"},
        AnswerCase{"status_302", "AAAA", Ok("", 302), std::nullopt, "HTTP 302"},
        AnswerCase{"empty", "A", Ok(""), std::nullopt, "empty answer"},
        AnswerCase{"only_blanks", "AAAA", Ok(" \r\n\t"), std::nullopt, "empty answer"}),
    [](const auto& info) { return std::string(info.param.name); });

// Record types other than A and AAAA take the trimmed answer whole, when it
// is one short line of text.
INSTANTIATE_TEST_SUITE_P(
    OtherTypes, AddressAnswerReadTest,
    ::testing::Values(
        AnswerCase{"cname", "CNAME", Ok("home.example.net\r\n"), "home.example.net", ""},
        AnswerCase{"txt_holding_an_address_kept_whole", "TXT", Ok("v=spf1 ip4:203.0.113.7 -all"),
                   "v=spf1 ip4:203.0.113.7 -all", ""},
        AnswerCase{"no_type", "", Ok(" rate limited\n"), "rate limited", ""},
        AnswerCase{"exactly_255_bytes", "TXT", Ok(std::string(255, '1')), std::string(255, '1'),
                   ""},
        AnswerCase{"256_bytes", "TXT", Ok(std::string(256, '1')), std::nullopt,
                   "answer too long (256 bytes)"},
        AnswerCase{"two_lines", "CNAME", Ok("1.2.3.4\r\n5.6.7.8"), std::nullopt,
                   "answer is not one line of text"},
        AnswerCase{"nul_byte", "TXT", Ok(std::string("1.2\0.3", 6)), std::nullopt,
                   "answer is not one line of text"},
        AnswerCase{"status_503", "CNAME", Ok("busy", 503), std::nullopt, "HTTP 503"}),
    [](const auto& info) { return std::string(info.param.name); });

// TrimAddress drops the CR, LF, space and tab at the two ends. It keeps the blank between a and b
// and leaves the high GBK bytes untouched, and an empty string stays empty.
TEST(AddressAnswerTrimTest, KeepsInnerBlanksAndGbk) {
    EXPECT_EQ(TrimAddress("\r\n a b \t"), "a b");
    EXPECT_EQ(TrimAddress("\xD6\xD0\r\n"), "\xD6\xD0");
    EXPECT_EQ(TrimAddress(""), "");
}

}  // namespace
