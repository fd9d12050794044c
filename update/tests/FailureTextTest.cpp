// The failure lines made on this side of the module: what they must never
// hold (the key pair, a signature, a signed URL), how long they may be, and
// the cause each kind of source failure is given.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "update/FailureText.h"

namespace corvane::update {
namespace {

using text::GbkToUtf8;
using text::Utf8ToGbk;

std::string Scrubbed(const std::string& utf8, const std::vector<Text>& secrets = {}) {
    return GbkToUtf8(ScrubbedDetail(Utf8ToGbk(utf8), secrets));
}

constexpr const char* kKeyId = "LTAI5tExampleKeyId000000";
constexpr const char* kSecret = "ExampleSecretForTheMockOnly000";

TEST(ScrubbedDetailTest, NoKeyNoSignatureNoSignedUrl) {
    const struct {
        const char* name;
        std::string detail;
        std::string kept;  // what must stay readable
    } cases[] = {
        {"signed URL",
         std::string("HTTP Status: 400 URL: https://alidns.aliyuncs.com/?AccessKeyId=") + kKeyId +
             "&Action=UpdateDomainRecord&Signature=abc%2Bdef%3D&SignatureNonce=1234",
         "https://alidns.aliyuncs.com/"},
        {"parameters outside a URL",
         std::string("request AccessKeyId=") + kKeyId + " Signature=c2lnbmF0dXJl rejected",
         "rejected"},
        {"key id alone", std::string("the key ") + kKeyId + " is not known", "is not known"},
        {"the secret quoted", std::string("secret '") + kSecret + "' refused", "refused"},
        {"lower-case names", std::string("accesskeyid=") + kKeyId + "&signature=zz",
         "accesskeyid="},
    };
    const std::vector<Text> secrets = {Utf8ToGbk(kKeyId), Utf8ToGbk(kSecret)};
    for (const auto& c : cases) {
        const std::string line = Scrubbed(c.detail, secrets);
        EXPECT_EQ(line.find(kKeyId), std::string::npos) << c.name << ": " << line;
        EXPECT_EQ(line.find(kSecret), std::string::npos) << c.name << ": " << line;
        EXPECT_EQ(line.find("abc%2B"), std::string::npos) << c.name << ": " << line;
        EXPECT_EQ(line.find("c2lnbmF0dXJl"), std::string::npos) << c.name << ": " << line;
        EXPECT_EQ(line.find("=zz"), std::string::npos) << c.name << ": " << line;
        EXPECT_NE(line.find(c.kept), std::string::npos) << c.name << ": " << line;
    }
}

TEST(ScrubbedDetailTest, OneLineOfAtMostTheLimit) {
    // Chinese characters count as one each, and a cut never splits one.
    std::string long_;
    for (int i = 0; i < 150; ++i) long_ += "错误";
    const std::string cut = Scrubbed(long_);
    EXPECT_EQ(cut, std::string(long_, 0, 200 * 3) + "...");

    EXPECT_EQ(Scrubbed("Traceback:\r\n  line 1\n\tline 2\r\n"), "Traceback: line 1 line 2");
    EXPECT_EQ(Scrubbed(std::string(200, 'x')), std::string(200, 'x'));
    // A URL without a signature keeps its query: it is the user's own page.
    EXPECT_EQ(Scrubbed("http://ip.example/?v=4: HTTP 500"), "http://ip.example/?v=4: HTTP 500");
}

TEST(SourceFailureCauseTest, EachKindHasWordsOfItsOwn) {
    using enum SourceFailureKind;
    const SourceFailureKind kinds[] = {
        kPageStatus, kNameNotResolved,   kTls,       kTimedOut, kRefused,   kTooLong,
        kCutShort,   kNoAddressInAnswer, kNotPublic, kNotTried, kNoPageSet, kInterface,
        kSourceList, kAllFailed,         kOther};
    std::set<std::string> seen;
    for (const SourceFailureKind kind : kinds) {
        const std::string words = GbkToUtf8(SourceFailureCause(kind));
        EXPECT_FALSE(words.empty()) << static_cast<int>(kind);
        EXPECT_TRUE(seen.insert(words).second) << words << " says two kinds";
    }
}

}  // namespace
}  // namespace corvane::update
