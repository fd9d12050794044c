/*
 * Exercises the edits of the settings file's address records: adding and removing numbered record
 * sections, writing the states found by a pass, the window's edits of a listed section, saving the
 * first record's fields, and the file size limit. The first record lives in [Config] and each
 * further one in a numbered section. Put writes a UTF-8 literal as GBK, File reads the file back
 * as UTF-8 and List parses it into a RecordList, so most checks compare whole files. Every refused
 * edit must give its reason and leave the file byte for byte as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "settings/IniFile.h"
#include "settings/RecordEdits.h"
#include "settings/ResolutionSettings.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "text/TextCodec.h"

using namespace corvane::settings;
using corvane::testkit::ReadFile;
using corvane::testkit::WriteFile;
using corvane::text::Text;

namespace {

Text Gbk(const std::string& utf8) { return corvane::text::Utf8ToGbk(utf8); }

class RecordEditsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.Path().empty()); }
    void Put(const std::string& utf8) { ASSERT_TRUE(WriteFile(path_, Gbk(utf8))); }
    std::string File() { return corvane::text::GbkToUtf8(ReadFile(path_)); }
    RecordList List() { return ParseRecordList(ReadSettingsFile(path_).document); }

    corvane::testkit::TempFolder folder_{"records"};
    const std::string path_ = folder_ / "velmora.ini";
};

TEST_F(RecordEditsTest, AddedRecordsTakeTheNextNumberAndNeverReuseOne) {
    Put("[Config]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=A\r\n"
        "[记录5]\r\n主域名=example.com\r\n二级域名=old\r\n记录值=A\r\n");
    Text section;
    // The new section takes one above the highest number present, here 5, whatever gaps lie below
    // it. The type is stored in capitals, and TTL is written only when given.
    ASSERT_TRUE(AddRecord(path_, {"example.com", "www", "aaaa", 600}, &section).ok);
    EXPECT_EQ(section, Gbk("记录6"));
    ASSERT_TRUE(AddRecord(path_, {"example.org", "@", "A", std::nullopt}, &section).ok);
    EXPECT_EQ(section, Gbk("记录7"));
    EXPECT_EQ(File(),
              "[Config]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=A\r\n"
              "[记录5]\r\n主域名=example.com\r\n二级域名=old\r\n记录值=A\r\n"
              "[记录6]\r\n主域名=example.com\r\n二级域名=www\r\n记录值=AAAA\r\nTTL=600\r\n"
              "[记录7]\r\n主域名=example.org\r\n二级域名=@\r\n记录值=A\r\n");
    // Removing one leaves the others' numbers; the next one still goes above.
    ASSERT_TRUE(RemoveRecord(path_, {"EXAMPLE.org", "@", "a", std::nullopt}).ok);
    // The removal above ignored case in domain and type. It freed the highest number, 7, so the
    // next section is 7 again.
    ASSERT_TRUE(AddRecord(path_, {"example.net", "@", "A", std::nullopt}, &section).ok);
    EXPECT_EQ(section, Gbk("记录7"));
    ASSERT_TRUE(RemoveRecord(path_, {"example.com", "www", "AAAA", std::nullopt}).ok);
    // Section 6 is gone but 7 remains, so the next is 8: a free number below the highest is not
    // filled.
    ASSERT_TRUE(AddRecord(path_, {"example.net", "www", "A", std::nullopt}, &section).ok);
    EXPECT_EQ(section, Gbk("记录8"));
    // Without any record section the first added is number 2 ([Config] is 1).
    std::remove(path_.c_str());
    ASSERT_TRUE(AddRecord(path_, {"example.net", "www", "A", std::nullopt}, &section).ok);
    EXPECT_EQ(section, Gbk("记录2"));
}

TEST_F(RecordEditsTest, WhatCannotBeAddedIsRefusedWithItsReasonAndNothingIsWritten) {
    const std::string before =
        "[Config]\r\n主域名=example.com\r\n二级域名=Home\r\n记录值=A\r\n"
        "[记录2]\r\n主域名=example.com\r\n二级域名=www\r\n记录值=aaaa\r\n"
        "[记录3]\r\n主域名=example.com\r\n二级域名=bad\r\n记录值=A\r\nTTL=x\r\n";
    struct Case {
        RecordValue value;
        std::string reason;
    };
    // Duplicates are found regardless of case, against [Config] as well as the numbered sections.
    // A section with an unreadable TTL still blocks its name.
    const Case cases[] = {
        {{"EXAMPLE.COM", "home", "a", {}}, "A home.EXAMPLE.COM is the first record"},
        {{"example.com", "WWW", "AAAA", 60}, "AAAA WWW.example.com exists already ([记录2])"},
        // A skipped section still holds its name.
        {{"example.com", "bad", "A", {}}, "A bad.example.com exists already ([记录3])"},
        {{"example.com", "www", "MX", {}}, "unknown record type \"MX\" (A or AAAA)"},
        {{"example com", "www", "A", {}}, "the domain \"example com\" is not a domain name"},
    };
    for (const Case& c : cases) {
        // Rewritten each round, so every case starts from the same bytes.
        Put(before);
        const WriteResult added = AddRecord(path_, c.value);
        EXPECT_FALSE(added.ok);
        EXPECT_EQ(added.reason, c.reason);
        EXPECT_EQ(File(), before);
    }
}

TEST_F(RecordEditsTest, RemovingTakesOnlyAFurtherRecord) {
    const std::string before =
        "[Config]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=A\r\n"
        "[记录2]\r\n主域名=example.com\r\n二级域名=www\r\n记录值=A\r\nIP=1.2.3.4\r\n"
        "; kept\r\n[Other]\r\nx=1\r\n";
    Put(before);
    const WriteResult first = RemoveRecord(path_, {"example.com", "home", "A", {}});
    EXPECT_EQ(first.reason, "A home.example.com is the first record: it is edited, not removed");
    const WriteResult missing = RemoveRecord(path_, {"example.com", "www", "AAAA", {}});
    EXPECT_EQ(missing.reason, "no record AAAA www.example.com");
    EXPECT_EQ(File(), before);
    ASSERT_TRUE(RemoveRecord(path_, {"example.com", "www", "A", {}}).ok);
    // The removal takes the whole section up to the next header, including its IP state and the
    // comment line before [Other].
    EXPECT_EQ(File(),
              "[Config]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=A\r\n[Other]\r\nx=1\r\n");
}

TEST_F(RecordEditsTest, StatesAreStoredOnlyForSectionsThatStillNameTheirRecord) {
    Put("[Config]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=A\r\n"
        "[记录2]\r\n主域名=example.com\r\n二级域名=www\r\n记录值=A\r\nTTL=60\r\n"
        "[记录3]\r\n主域名=example.com\r\n二级域名=web\r\n记录值=A\r\n"
        "[记录4]\r\n主域名=example.com\r\n二级域名=mail\r\n记录值=A\r\n");
    // Differs from [记录2] only in case, so it still matches that section, and its state is written
    // with the capitals as given.
    const RecordValue www{"EXAMPLE.com", "www", "a", 60};
    // A state lands only in a section whose fields still match the record it was found for.
    // [Config] takes its state even when the fields named another record. A section that was
    // renamed is skipped, and none is created for one that was removed.
    const StateWrite states[] = {
        // The fields named another record than the file: its state says so.
        {"Config", {"example.net", "home", "A", {}}, "203.0.113.7", "T1"},
        {Gbk("记录2"), www, "203.0.113.7", "T2"},
        {Gbk("记录3"), {"example.com", "ftp", "A", {}}, "203.0.113.7", "T3"},   // renamed since
        {Gbk("记录9"), {"example.com", "gone", "A", {}}, "203.0.113.7", "T4"},  // removed since
    };
    ASSERT_TRUE(WriteRecordStates(path_, states).ok);
    EXPECT_EQ(File(),
              "[Config]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=A\r\nIP=203.0.113.7\r\n"
              "已设主域名=example.net\r\n已设二级域名=home\r\n已设记录值=A\r\n已设时间=T1\r\n"
              "[记录2]\r\n主域名=example.com\r\n二级域名=www\r\n记录值=A\r\nTTL=60\r\n"
              "IP=203.0.113.7\r\n已设主域名=EXAMPLE.com\r\n已设二级域名=www\r\n已设记录值=a\r\n"
              "已设TTL=60\r\n已设时间=T2\r\n"
              "[记录3]\r\n主域名=example.com\r\n二级域名=web\r\n记录值=A\r\n"
              "[记录4]\r\n主域名=example.com\r\n二级域名=mail\r\n记录值=A\r\n");
}

TEST_F(RecordEditsTest, TheWindowsEditsActOnlyWhileTheSectionNamesWhatItListed) {
    Put("[记录2]\r\n主域名=example.com\r\n二级域名=www\r\n记录值=A\r\nTTL=60\r\nIP=1.2.3.4\r\n"
        "[记录3]\r\n主域名=example.com\r\n二级域名=web\r\n记录值=A\r\n");
    const RecordValue listed{"example.com", "www", "A", {}};
    // The TTL goes; the state stays (the next pass sees the record changed).
    ASSERT_TRUE(EditRecordSection(path_, Gbk("记录2"), listed, {"example.com", "WWW", "a", {}}).ok);
    EXPECT_EQ(List().further[0].value, (RecordValue{"example.com", "WWW", "A", std::nullopt}));
    EXPECT_EQ(List().further[0].state.address, "1.2.3.4");
    // Renaming onto another section's record is refused like an added duplicate.
    const WriteResult duplicate =
        EditRecordSection(path_, Gbk("记录2"), listed, {"example.com", "web", "A", {}});
    EXPECT_EQ(duplicate.reason, "A web.example.com exists already ([记录3])");
    // Section 3 does not hold the listed record, so both the edit and the removal are refused
    // instead of acting on whatever the section now names.
    const WriteResult stale =
        EditRecordSection(path_, Gbk("记录3"), listed, {"example.com", "x", "A", {}});
    EXPECT_EQ(stale.reason, "the record was changed or removed meanwhile");
    EXPECT_FALSE(RemoveRecordSection(path_, Gbk("记录3"), listed).ok);
    ASSERT_TRUE(RemoveRecordSection(path_, Gbk("记录3"), {"example.com", "web", "A", {}}).ok);
    // A second removal finds the section gone and fails.
    EXPECT_FALSE(RemoveRecordSection(path_, Gbk("记录3"), {"example.com", "web", "A", {}}).ok);
    EXPECT_EQ(List().further.size(), 1u);
}

// The first record's save, when [Config] does not say what its address was
// set for: a change of the record keeps what it was set for.
TEST_F(RecordEditsTest, SavingTheFirstRecordKeepsWhatAnAddressOfTheOriginalWasSetFor) {
    const std::string original =
        "[Config]\r\n主域名=example.com\r\n记录值=A\r\n二级域名=home\r\nIP=203.0.113.7\r\n";
    struct Case {
        const char* name;
        std::string before;
        const char* domain;
        const char* host;
        const char* type;
        std::optional<RecordValue> setFor;  // what the state names after the save
    };
    // A changed record that has an address but no state records the original fields as what the
    // address was set for. The same record in other case records nothing, and so does a record
    // with no address. A state that is already there is kept.
    const Case cases[] = {
        {"another host", original, "example.com", "www", "A",
         RecordValue{"example.com", "home", "A", {}}},
        {"another type", original, "example.com", "home", "AAAA",
         RecordValue{"example.com", "home", "A", {}}},
        {"the same record in capitals", original, "EXAMPLE.COM", "HOME", "a", std::nullopt},
        {"no address stored", "[Config]\r\n主域名=example.com\r\n记录值=A\r\n二级域名=home\r\n",
         "example.org", "home", "A", std::nullopt},
        {"the state says already",
         original + "已设主域名=example.com\r\n已设二级域名=x\r\n已设记录值=A\r\n", "example.org",
         "home", "A", RecordValue{"example.com", "x", "A", {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.before);
        // Each case changes the three record fields in a read set of values and stores the set
        // back.
        SettingValues values = ReadResolutionValues(path_);
        values[SettingId::kDomain] = Gbk(c.domain);
        values[SettingId::kHost] = Gbk(c.host);
        values[SettingId::kRecordType] = Gbk(c.type);
        ASSERT_TRUE(StoreResolutionValues(path_, values).ok);
        const RecordList list = List();
        EXPECT_EQ(list.first.value, (RecordValue{Gbk(c.domain), Gbk(c.host), Gbk(c.type), {}}));
        EXPECT_EQ(list.first.state.setFor, c.setFor);
    }
}

TEST_F(RecordEditsTest, AFileOverOneMebibyteIsNeitherReadNorWritten) {
    // 22 bytes of items plus kMaxSettingsBytes of filler put the file 22 bytes over the limit.
    const std::string huge = "[Config]\r\nIP=1.2.3.4\r\n" + std::string(kMaxSettingsBytes, '#');
    ASSERT_TRUE(WriteFile(path_, huge));
    EXPECT_EQ(ReadSettingsFile(path_).status, SettingsFile::Status::kTooLarge);
    // A file over the limit reads as empty for every item.
    EXPECT_EQ(ReadItem(path_, "Config", "IP"), "");
    for (const WriteResult& refused :
         {WriteItems(path_, "Config", std::vector<Item>{{"IP", "5.6.7.8"}}),
          AddRecord(path_, {"example.com", "www", "A", {}})}) {
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.reason, "the settings file is larger than 1 MiB");
    }
    EXPECT_EQ(ReadFile(path_), huge);

    // A write that would make it so is refused too.
    ASSERT_TRUE(WriteFile(path_, "[Config]\r\n" + std::string(kMaxSettingsBytes - 20, '#')));
    const WriteResult grown = WriteItems(path_, "Config", std::vector<Item>{{"k", "0123456789"}});
    EXPECT_FALSE(grown.ok);
    EXPECT_EQ(grown.reason, "the settings file would grow larger than 1 MiB");
    EXPECT_TRUE(WriteItems(path_, "Config", std::vector<Item>{{"k", "1"}}).ok);
}

}  // namespace
