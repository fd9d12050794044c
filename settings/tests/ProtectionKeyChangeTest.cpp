// Moving the stored pair to another protection key: what is moved, what is
// refused, and that a refusal leaves the file as it was.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "settings/KeyProtection.h"
#include "settings/ProtectionKeyChange.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace corvane::settings {
namespace {

using Outcome = ProtectionKeyChange::Outcome;
using text::Text;

const Text kOld = "q4";
const Text kNew = "Zb3c9-a-key-of-its-own-41e7";
const Text kId = "LTAI5tQw8sXbN2rYk7VmPz3J";
const Text kSecret = "Zx9vT2mL6qR1nB8cW4yH0jK5gF3dSa";

class ProtectionKeyChangeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.Path().empty()); }
    testkit::TempFolder folder_{"rekey"};
    const std::string path_ = folder_ / "velmora.ini";
};

// Builds the whole file with CRLF line ends, a comment line, an IP item before the pair and a
// second section after it, so comparing entire bytes shows that only the two values changed. An
// empty id or secret leaves its item in place with an empty value.
std::string File(const Text& id, const Text& secret) {
    return "; kept\r\n[Config]\r\nIP=203.0.113.7\r\nAccessKeyId=" + id +
           "\r\nAccessKeySecret=" + secret + "\r\n[Other]\r\nx=1\r\n";
}

TEST_F(ProtectionKeyChangeTest, ThePairMovesToTheNewKeyInOneReplaceKeepingEveryOtherLine) {
    struct Case {
        const char* name;
        Text id, secret;  // plain; empty: not stored
    };
    // The second case stores no secret: the ID alone moves, and the secret item stays empty rather
    // than becoming the encryption of the empty text.
    const Case cases[] = {{"both", kId, kSecret}, {"only the ID", kId, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Text storedId = c.id.empty() ? "" : EncryptKeyText(c.id, kOld);
        const Text storedSecret = c.secret.empty() ? "" : EncryptKeyText(c.secret, kOld);
        ASSERT_TRUE(testkit::WriteFile(path_, File(storedId, storedSecret)));

        // The expected file is built by encrypting the plain values with kNew directly, so the
        // change must give exactly that, with no nesting and no leftover old form.
        const ProtectionKeyChange change = ChangeProtectionKey(path_, kOld, kNew);
        EXPECT_EQ(change.outcome, Outcome::kChanged) << change.reason;
        const Text newId = c.id.empty() ? "" : EncryptKeyText(c.id, kNew);
        const Text newSecret = c.secret.empty() ? "" : EncryptKeyText(c.secret, kNew);
        EXPECT_EQ(testkit::ReadFile(path_), File(newId, newSecret));
    }
}

TEST_F(ProtectionKeyChangeTest, FormsNotMadeWithTheOldKeyOrNoFormsLeaveTheFileAsItWas) {
    struct Case {
        const char* name;
        std::string content;  // empty: no file
        Outcome outcome;
    };
    // A pair where only one form decrypts under kOld is refused as a whole, so the file never
    // holds the two under different keys. A pair already under kNew is also reported as not under
    // the old key.
    const Case cases[] = {
        {"no file", "", Outcome::kNothingStored},
        {"no keys stored", "[Config]\r\nIP=1.2.3.4\r\n", Outcome::kNothingStored},
        {"under another key", File(EncryptKeyText(kId, "other"), EncryptKeyText(kSecret, "other")),
         Outcome::kNotUnderOldKey},
        {"already under the new key",
         File(EncryptKeyText(kId, kNew), EncryptKeyText(kSecret, kNew)), Outcome::kNotUnderOldKey},
        // Typed into a field but never saved encrypted.
        {"a plain key", File(kId, kSecret), Outcome::kNotUnderOldKey},
        {"one of the two under another key",
         File(EncryptKeyText(kId, kOld), EncryptKeyText(kSecret, "other")),
         Outcome::kNotUnderOldKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file; its failure when there is none is ignored. Empty
        // content stands for no file at all.
        unlink(path_.c_str());
        if (!c.content.empty()) {
            ASSERT_TRUE(testkit::WriteFile(path_, c.content));
        }
        EXPECT_EQ(ChangeProtectionKey(path_, kOld, kNew).outcome, c.outcome);
        // Each refusal must leave the bytes unchanged and must not create a file where there was
        // none.
        EXPECT_EQ(testkit::ReadFile(path_), c.content);
        EXPECT_EQ(testkit::Exists(path_), !c.content.empty());
    }
}

TEST_F(ProtectionKeyChangeTest, AFailedWriteSaysWhy) {
    const std::string real = folder_ / "real.ini";
    const std::string before = File(EncryptKeyText(kId, kOld), EncryptKeyText(kSecret, kOld));
    ASSERT_TRUE(testkit::WriteFile(real, before));
    // Makes path_ a symbolic link to a real file: the change refuses to write through it, and the
    // target keeps its old bytes.
    ASSERT_EQ(symlink(real.c_str(), path_.c_str()), 0);
    const ProtectionKeyChange change = ChangeProtectionKey(path_, kOld, kNew);
    EXPECT_EQ(change.outcome, Outcome::kWriteFailed);
    EXPECT_EQ(change.reason, "the file is a symbolic link");
    EXPECT_EQ(testkit::ReadFile(real), before);
}

}  // namespace
}  // namespace corvane::settings
