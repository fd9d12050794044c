/*
 * Checks that saving the access key pair encrypts both fields with the protection key, writes them
 * into the [Config] section of a settings file, and returns what the fields should show next. Each
 * test gets a temporary folder of its own. Results are checked three ways: the returned
 * StoredKeyPair, the item read back through ReadItem, and the raw file bytes. The pinned stored
 * forms hold only while kKey and the encryption stay as they are, because they are compared byte
 * for byte. A failed write must hand back the typed texts together with the system's reason.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/IniFile.h"
#include "settings/KeyProtection.h"
#include "settings/KeySettings.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "text/TextCodec.h"

namespace corvane::settings {
namespace {

using text::Text;

const Text kKey = "q4";
const Text kId = "LTAI5tQw8sXbN2rYk7VmPz3J";
const Text kSecret = "Zx9vT2mL6qR1nB8cW4yH0jK5gF3dSa";
// Made by the openssl command line (settings/tests/fixtures/key-vectors.txt).
const Text kStoredId = "AMxmc00q3hcodWNxrUyIaF8yMGGgeJr/ZK1kvD/7YEI=";
// 24 and 30 plain bytes both pad to 32 cipher bytes, so both stored forms are 44 characters long.
const Text kStoredSecret = "NkWq58JRzGcn0R1C/NQkWb7osc7ewyEbhj565smJpW8=";
// The empty text still encrypts to one 8-byte padding block, which Base64 writes as 12 characters.
const Text kStoredEmpty = "GZdqWT/cELw=";

Text G(const char* utf8) { return text::Utf8ToGbk(utf8); }

// A settings file in a fresh folder of its own.
class KeySettingsTest : public ::testing::Test {
protected:
    // Stops each test before any file call if the temporary folder could not be made, so no test
    // writes beside an empty path.
    void SetUp() override { ASSERT_FALSE(folder_.Path().empty()); }

    std::string FileBytes() const { return testkit::ReadFile(path_); }
    void WriteFile(const std::string& content) const {
        ASSERT_TRUE(testkit::WriteFile(path_, content));
    }
    // Reads the value through the settings reader, so the test sees what a later load would see
    // rather than raw bytes.
    Text Stored(const char* key) const { return ReadItem(path_, "Config", key); }

    // Declared before dir_ and path_ so that it is constructed first, since both are initialized
    // from its path.
    testkit::TempFolder folder_{"keys"};
    const std::filesystem::path dir_ = folder_.Path();
    const std::string path_ = folder_ / "velmora.ini";
};

TEST_F(KeySettingsTest, StoresTheEncryptedPairAndShowsIt) {
    StoredKeyPair shown = SaveKeySettings(path_, kId, kSecret, kKey);
    EXPECT_EQ(shown.id, kStoredId);
    EXPECT_EQ(shown.secret, kStoredSecret);
    EXPECT_EQ(Stored("AccessKeyId"), kStoredId);
    EXPECT_EQ(Stored("AccessKeySecret"), kStoredSecret);
    std::string bytes = FileBytes();
    EXPECT_NE(bytes.find("[Config]"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("AccessKeyId=" + kStoredId), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("AccessKeySecret=" + kStoredSecret), std::string::npos) << bytes;
    // The plain pair never reaches the file.
    EXPECT_EQ(bytes.find(kId), std::string::npos);
    EXPECT_EQ(bytes.find(kSecret), std::string::npos);
    EXPECT_EQ(DecryptKeyText(shown.id, kKey), kId);
    EXPECT_EQ(DecryptKeyText(shown.secret, kKey), kSecret);
}

TEST_F(KeySettingsTest, EmptyFieldsStoreTheEncryptionOfTheEmptyText) {
    StoredKeyPair shown = SaveKeySettings(path_, "", "", kKey);
    EXPECT_EQ(shown.id, kStoredEmpty);
    EXPECT_EQ(shown.secret, kStoredEmpty);
    EXPECT_EQ(Stored("AccessKeyId"), kStoredEmpty);
    EXPECT_EQ(Stored("AccessKeySecret"), kStoredEmpty);
}

TEST_F(KeySettingsTest, SavingAgainWithoutRetypingEncryptsTheStoredForm) {
    StoredKeyPair first = SaveKeySettings(path_, kId, kSecret, kKey);
    // The fields show the stored forms after a save, so passing them back in treats them as plain
    // text and encrypts them once more.
    StoredKeyPair second = SaveKeySettings(path_, first.id, first.secret, kKey);
    EXPECT_NE(second.id, first.id);
    // 44 stored characters become 48 cipher bytes after padding, and so 64 characters.
    EXPECT_GT(second.secret.size(), first.secret.size());
    EXPECT_EQ(Stored("AccessKeyId"), second.id);
    // A pass decrypts once and gets the first stored form, not the key.
    EXPECT_EQ(DecryptKeyText(Stored("AccessKeyId"), kKey), first.id);
    EXPECT_EQ(DecryptKeyText(Stored("AccessKeySecret"), kKey), first.secret);
}

TEST_F(KeySettingsTest, ReplacesTheOldPairAndKeepsEveryOtherLine) {
    const std::string before =
        G("; written by hand\n"
          "[Config]\n"
          "主域名=example.com\n"
          "AccessKeyId=old-id\n"
          "IP=203.0.113.7\n"
          "accesskeysecret=old-secret\n"
          "[Other]\n"
          "AccessKeyId=untouched\n");
    // Written as GBK, so the Chinese item name is read back by its GBK bytes.
    WriteFile(before);
    StoredKeyPair shown = SaveKeySettings(path_, kId, kSecret, kKey);
    EXPECT_EQ(shown.id, kStoredId);
    EXPECT_EQ(shown.secret, kStoredSecret);
    EXPECT_EQ(ReadItem(path_, "Config", G("主域名")), "example.com");
    EXPECT_EQ(Stored("IP"), "203.0.113.7");
    EXPECT_EQ(ReadItem(path_, "Other", "AccessKeyId"), "untouched");
    std::string bytes = FileBytes();
    EXPECT_NE(bytes.find("; written by hand"), std::string::npos);
    // The lower-case secret line was replaced as well, so item names in [Config] match without
    // regard to case, while the same name under [Other] was left alone.
    EXPECT_EQ(bytes.find("old-id"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("old-secret"), std::string::npos) << bytes;
}

TEST_F(KeySettingsTest, ChineseFieldsAndOtherProtectionKeys) {
    const Text id = G("中文标识");
    const Text secret = G("密钥：测试");
    const Text key = G("部署密钥");
    StoredKeyPair shown = SaveKeySettings(path_, id, secret, key);
    EXPECT_EQ(shown.id, EncryptKeyText(id, key));
    EXPECT_EQ(shown.secret, EncryptKeyText(secret, key));
    EXPECT_EQ(DecryptKeyText(Stored("AccessKeyId"), key), id);
    EXPECT_EQ(DecryptKeyText(Stored("AccessKeySecret"), key), secret);
    // Decrypting with the default key gives something else, which shows that the chosen key was
    // used.
    EXPECT_NE(DecryptKeyText(Stored("AccessKeySecret"), kKey), secret);
}

TEST_F(KeySettingsTest, WhenTheWriteFailsTheFieldsKeepTheirTexts) {
    // The folder the file should live in is missing; it is never created.
    const std::string missing = (dir_ / "no-such-folder" / "velmora.ini").string();
    // On failure the fields keep the typed texts, and write carries the false result with the
    // system's error text as its reason.
    StoredKeyPair shown = SaveKeySettings(missing, kId, kSecret, kKey);
    EXPECT_EQ(shown.id, kId);
    EXPECT_EQ(shown.secret, kSecret);
    EXPECT_FALSE(shown.write);
    EXPECT_EQ(shown.write.reason, "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "no-such-folder"));

    // The settings path names a folder.
    std::filesystem::create_directory(path_);
    shown = SaveKeySettings(path_, kId, kSecret, kKey);
    EXPECT_EQ(shown.id, kId);
    EXPECT_EQ(shown.secret, kSecret);
    EXPECT_TRUE(std::filesystem::is_directory(path_));
    EXPECT_EQ(shown.write.reason, "Is a directory");
}

TEST_F(KeySettingsTest, PastedLineEndsAndBlanksAreNotPartOfTheKeys) {
    // Each pasted form stores what the bare key stores.
    const std::pair<Text, Text> pasted[] = {
        {kId + "\r\n", kSecret + "\n"},
        {"  " + kId + "\t", "\t" + kSecret + " \r\n"},
        {"\n" + kId, "\r" + kSecret + "\r"},
    };
    for (const auto& [id, secret] : pasted) {
        SCOPED_TRACE(::testing::PrintToString(id));
        // Blanks, tabs, CR and LF at either end are dropped before encryption, so each pasted pair
        // gives the same stored forms as the bare kId and kSecret.
        StoredKeyPair shown = SaveKeySettings(path_, id, secret, kKey);
        ASSERT_TRUE(shown.write) << shown.write.reason;
        EXPECT_EQ(shown.id, kStoredId);
        EXPECT_EQ(shown.secret, kStoredSecret);
        EXPECT_EQ(Stored("AccessKeyId"), kStoredId);
        EXPECT_EQ(Stored("AccessKeySecret"), kStoredSecret);
    }
}

}  // namespace
}  // namespace corvane::settings
