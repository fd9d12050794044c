// Saves killed at random moments: a child process saves in a loop, switching
// between two complete sets of values, and is killed with SIGKILL after a
// random delay, again and again. After every kill the file must hold one set
// whole, and the clean-up at the next start must leave no temporary behind.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/AtomicFile.h"
#include "settings/IniFile.h"
#include "settings/KeySettings.h"
#include "settings/ResolutionSettings.h"
#include "tests/support/TempFolder.h"
#include "text/TextCodec.h"

namespace corvane::settings {
namespace {

using text::Text;

constexpr int kKills = 100;
const Text kProtectionKey = "q4";

// The resolution page's values, in the table's order; the settings after
// those given stay empty.
SettingValues Resolution(std::initializer_list<Text> texts) {
    SettingValues values;
    auto text = texts.begin();
    for (const Setting& setting : SettingsTable()) {
        if (setting.group == SettingGroup::kResolution && text != texts.end()) {
            values[setting.id] = *text++;
        }
    }
    return values;
}
SettingValues SetA() {
    return Resolution({text::Utf8ToGbk("例子.cn"), "A", "home", "http://127.0.0.1:1/a",
                       "cn-hangzhou", "5", "interface:eth0", "", ""});
}
SettingValues SetB() {
    return Resolution({"other.org", "AAAA", "www", "http://127.0.0.1:2/b", "cn-beijing", "30", "",
                       "http://127.0.0.1:3/v6,interface:wlan0", "https://hooks.example.net/b"});
}
const std::pair<Text, Text> kPairA = {"LTAI5tQw8sXbN2rYk7VmPz3J", "Zx9vT2mL6qR1nB8cW4yH0jK5gF3dSa"};
const std::pair<Text, Text> kPairB = {"LTAI9otherIdOfTheSecond", "secret-of-the-second-pair-0123"};

struct Saver {
    const char* name;
    std::function<void(const std::string&, bool)> save;  // second: which set
    // Which set the file holds: 'A', 'B', or 'x' for a mix or anything else.
    std::function<char(const std::string&)> holds;
};

void PrintTo(const Saver& saver, std::ostream* os) { *os << saver.name; }

char HoldsResolution(const std::string& path) {
    const SettingValues now = ReadResolutionValues(path);
    return now == SetA() ? 'A' : now == SetB() ? 'B' : 'x';
}

char HoldsPair(const std::string& path) {
    const std::pair<Text, Text> now = {
        DecryptKeyText(ReadItem(path, "Config", "AccessKeyId"), kProtectionKey),
        DecryptKeyText(ReadItem(path, "Config", "AccessKeySecret"), kProtectionKey)};
    return now == kPairA ? 'A' : now == kPairB ? 'B' : 'x';
}

const Saver kSavers[] = {
    {"resolution keys",
     [](const std::string& path, bool b) {
         SettingValues values = b ? SetB() : SetA();
         // Killed midway or not, the verdict is what the file holds after.
         static_cast<void>(StoreResolutionValues(path, values));
     },
     HoldsResolution},
    {"key pair",
     [](const std::string& path, bool b) {
         const auto& pair = b ? kPairB : kPairA;
         SaveKeySettings(path, pair.first, pair.second, kProtectionKey);
     },
     HoldsPair},
};

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

class AtomicFileKillTest : public ::testing::TestWithParam<Saver> {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    corvane::testkit::TempFolder folder_{"kill"};
    const std::string dir_ = folder_.Path();
    const std::string path_ = folder_ / "velmora.ini";
};

TEST_P(AtomicFileKillTest, EveryKillLeavesOneWholeSetAndTheCleanUpEveryTemporary) {
    const Saver& saver = GetParam();
    // Other keys and lines of the file survive every save.
    {
        const Item items[] = {{"IP", "203.0.113.9"}};
        ASSERT_TRUE(WriteItems(path_, "Config", items));
    }
    saver.save(path_, false);
    ASSERT_EQ(saver.holds(path_), 'A');

    std::mt19937 random(12345);
    // Up to a few saves' time, so kills land in every part of a save.
    std::uniform_int_distribution<int> delayMicros(0, 4000);
    int temporariesFound = 0;
    int seen[2] = {0, 0};
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (bool b = true;; b = !b) saver.save(path_, b);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        const char holds = saver.holds(path_);
        ASSERT_NE(holds, 'x') << "kill " << kill << " left a mix of two saves";
        ++seen[holds - 'A'];
        ASSERT_EQ(ReadItem(path_, "Config", "IP"), "203.0.113.9") << "kill " << kill;

        const int removed = files::RemoveStaleTemporaries(path_);
        temporariesFound += removed;
        ASSERT_EQ(Entries(dir_), std::vector<std::string>{"velmora.ini"}) << "kill " << kill;
    }
    // How often a kill landed inside a write, for the record.
    RecordProperty("temporaries_removed", temporariesFound);
    std::printf("%d kills: set A %d times, set B %d times, %d temporaries removed\n", kKills,
                seen[0], seen[1], temporariesFound);
}

INSTANTIATE_TEST_SUITE_P(Savers, AtomicFileKillTest, ::testing::ValuesIn(kSavers),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == ' ') c = '_';
                             return n;
                         });

}  // namespace
}  // namespace corvane::settings
