/*
 * Checks how ParseCommandLine turns an argument list into a mode, the KEY=VALUE arguments it
 * passes on, and an error text. It also checks that UsageText and VersionText describe what the
 * program offers. The table test compares errors by substring, so each case holds only a telling
 * part of the message, and an empty expected error demands no message at all. The cases fix these
 * rules: each option may appear once, --once outranks --headless, and --status (apart from
 * --json), --records, --set and the record and key commands each stand alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

using namespace corvane::app;
using Mode = CommandLine::Mode;

namespace {

// --json changes only the json flag, whichever side of --status it stands on; plain --status
// leaves the flag false.
TEST(CommandLineTest, StatusAsTextOrJson) {
    EXPECT_FALSE(ParseCommandLine({"--status"}).json);
    EXPECT_TRUE(ParseCommandLine({"--status", "--json"}).json);
    EXPECT_TRUE(ParseCommandLine({"--json", "--status"}).json);
}

TEST(CommandLineTest, OptionsAndTheirCombinations) {
    // One row per argument list: the mode expected, the arguments the parse must pass through as
    // assignments, and an error fragment that is empty when the parse must succeed.
    struct Case {
        std::vector<std::string> arguments;
        Mode mode;
        std::vector<std::string> assignments;
        std::string error;  // a part of the expected error
    } cases[] = {
        {{}, Mode::kWindow, {}, ""},
        {{"--headless"}, Mode::kHeadless, {}, ""},
        {{"--once"}, Mode::kOnce, {}, ""},
        {{"--headless", "--once"}, Mode::kOnce, {}, ""},
        {{"--once", "--headless"}, Mode::kOnce, {}, ""},
        {{"--set-keys"}, Mode::kSetKeys, {}, ""},
        {{"--set", "domain=example.com", "type=A"},
         Mode::kSet,
         {"domain=example.com", "type=A"},
         ""},
        // What follows --set is the command's to judge, options included.
        {{"--set", "--once"}, Mode::kSet, {"--once"}, ""},
        {{"--set"}, Mode::kSet, {}, ""},
        {{"--add-record", "domain=example.com", "host=www", "type=A", "ttl=600"},
         Mode::kAddRecord,
         {"domain=example.com", "host=www", "type=A", "ttl=600"},
         ""},
        {{"--remove-record", "domain=example.com"},
         Mode::kRemoveRecord,
         {"domain=example.com"},
         ""},
        {{"--records"}, Mode::kRecords, {}, ""},
        {{"--status"}, Mode::kStatus, {}, ""},
        {{"--json", "--status"}, Mode::kStatus, {}, ""},
        {{"--json"}, Mode::kUsageError, {}, "--json goes with --status only"},
        {{"--status", "--once"}, Mode::kUsageError, {}, "--status takes no other"},
        {{"--status", "--json", "--json"}, Mode::kUsageError, {}, "--json given twice"},
        {{"--status", "--records"}, Mode::kUsageError, {}, "--records takes no other"},
        {{"--records", "--once"}, Mode::kUsageError, {}, "--records takes no other"},
        {{"--once", "--add-record", "host=a"}, Mode::kUsageError, {}, "--add-record takes no"},
        {{"--headless", "--remove-record"}, Mode::kUsageError, {}, "--remove-record takes no"},
        {{"--help"}, Mode::kHelp, {}, ""},
        {{"--version"}, Mode::kVersion, {}, ""},
        {{"--verbose"}, Mode::kUsageError, {}, "unknown option '--verbose'"},
        {{"-h"}, Mode::kUsageError, {}, "unknown option '-h'"},
        {{"--headless=yes"}, Mode::kUsageError, {}, "unknown option"},
        {{"settings.ini"}, Mode::kUsageError, {}, "unexpected argument 'settings.ini'"},
        {{"--once", "--once"}, Mode::kUsageError, {}, "--once given twice"},
        {{"--headless", "--headless"}, Mode::kUsageError, {}, "twice"},
        {{"--headless", "--set", "type=A"}, Mode::kUsageError, {}, "--set takes no other"},
        {{"--set-keys", "--once"}, Mode::kUsageError, {}, "--set-keys takes no other"},
        {{"--once", "--set-keys"}, Mode::kUsageError, {}, "--set-keys takes no other"},
        {{"--help", "--version"}, Mode::kUsageError, {}, "--help takes no other"},
        {{"--version", "extra"}, Mode::kUsageError, {}, "--version takes no other"},
        {{"--change-protection-key"}, Mode::kChangeProtectionKey, {}, ""},
        // The key never comes from the command line.
        {{"--change-protection-key", "newkey"}, Mode::kUsageError, {}, "takes no other"},
    };
    // Each row is checked on its own. The arguments joined with blanks, such as '--status --json
    // ', label a failure so the row can be found.
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        const CommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.mode, c.mode) << shown;
        EXPECT_EQ(line.assignments, c.assignments) << shown;
        // An empty fragment requires an empty error. Otherwise only containment is tested, so the
        // rest of a message may change freely.
        if (c.error.empty()) {
            EXPECT_EQ(line.error, "") << shown;
        } else {
            EXPECT_NE(line.error.find(c.error), std::string::npos) << shown << "-> " << line.error;
        }
    }
}

// Entries are searched for, not compared whole, so their order and the wording around them may
// change. Option forms with their arguments must appear exactly as written here.
TEST(CommandLineTest, HelpListsEveryOptionAndVersionIsTheProjects) {
    const std::string usage = UsageText();
    for (const char* option :
         {"--headless", "--once", "--set-keys", "--set KEY=VALUE", "--help", "--version",
          "--add-record domain=D host=H type=T [ttl=N]", "--remove-record domain=D host=H type=T",
          "--records", "CORVANE_PROTECTION_KEY_FILE", "CORVANE_PROTECTION_KEY_FD",
          "corvane-protection-key", "--change-protection-key", "CORVANE_SETTINGS_DIR"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    // The six keys --set accepts must each be named in the usage text as well.
    for (const char* key : {"domain", "type", "host", "ip-page", "region", "interval"}) {
        EXPECT_NE(usage.find(key), std::string::npos) << key;
    }
    // CORVANE_TEST_VERSION is a string literal joined to the others at compile time, so the
    // expected text is 'corvane ', the build's version and one line end.
    EXPECT_EQ(VersionText(), "corvane " CORVANE_TEST_VERSION "\n");
}

}  // namespace
