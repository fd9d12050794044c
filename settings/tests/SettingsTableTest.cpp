/*
 * Checks that the settings table is consistent. Each id has one row, and SettingOf returns that
 * very row. Keys are unique ignoring ASCII case, and non-empty control and option names are
 * unique. No setting key collides with a record's state keys or its IP key. A second test runs the
 * webhook's check over URLs it should accept and refuse.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "settings/SettingsKeys.h"
#include "settings/SettingsTable.h"
#include "text/Bytes.h"

using namespace corvane::settings;

namespace {

// The table is what every front reads: a row missing, named twice or
// clashing with a record's own keys would send a value to the wrong key.
TEST(SettingsTableTest, EveryIdHasOneRowAndNoKeyOrNameIsUsedTwice) {
    std::set<std::size_t> ids;
    std::set<std::string> keys, controls, options;
    for (const Setting& setting : SettingsTable()) {
        EXPECT_TRUE(ids.insert(static_cast<std::size_t>(setting.id)).second);
        // Addresses are compared, not values, so SettingOf must point into the same table.
        EXPECT_EQ(&SettingOf(setting.id), &setting);
        // Keys are lowercased before insertion, so two keys that differ only in case fail here.
        EXPECT_TRUE(keys.insert(corvane::text::LowerAscii(setting.key)).second) << setting.key;
        if (!setting.control.empty()) {
            EXPECT_TRUE(controls.insert(std::string(setting.control)).second);
        }
        if (!setting.option.empty()) {
            EXPECT_TRUE(options.insert(std::string(setting.option)).second);
        }
    }
    // With every insert above unique, this size means the ids cover kSettingCount distinct values.
    EXPECT_EQ(ids.size(), kSettingCount);
    const RecordKeyNames& record = RecordKeys();
    for (const auto* stateKey : {&record.setDomain, &record.setHost, &record.setType,
                                 &record.setTtl, &record.setAt, &record.ttl}) {
        EXPECT_FALSE(keys.contains(corvane::text::LowerAscii(*stateKey)));
    }
    // The IP key is checked by its lowercase literal because the list above names only state keys
    // and ttl.
    EXPECT_FALSE(keys.contains("ip"));
}

TEST(SettingsTableTest, TheWebhookIsAnHttpUrlOrNothing) {
    const SettingCheck check = SettingOf(SettingId::kWebhook).check;
    ASSERT_NE(check, nullptr);
    const struct {
        const char* value;
        const char* problem;  // a part of the refusal; empty: accepted
    } cases[] = {
        {"", ""},
        {"https://hooks.example.net/corvane?token=abc", ""},
        {"HTTP://127.0.0.1:8080/hook", ""},
        {"ftp://hooks.example.net/", "not an http:// or https:// URL"},
        {"hooks.example.net/corvane", "not an http:// or https:// URL"},
        {"https:///path", "names no host"},
        {"https://", "names no host"},
        {"https://hooks.example.net/a b", "no blanks"},
        {"https://hooks.example.net/\x01", "control"},
    };
    for (const auto& c : cases) {
        const std::string problem = check(c.value);
        // An empty expectation requires an empty answer. Otherwise the answer only has to contain
        // the fragment, so the full wording can change.
        if (*c.problem == 0) {
            EXPECT_EQ(problem, "") << c.value;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.value << ": " << problem;
        }
    }
}

}  // namespace
