#pragma once

// The settings of section [Config], one row each: what the window shows in
// which field, what the resolution page's "保 存" and `--set` store, what a
// pass reads. A new setting is one row here (and its id).

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "text/TextCodec.h"

namespace corvane::settings {

enum class SettingId : std::size_t {
    kDomain,
    kRecordType,
    kHost,
    kIpPage,
    kRegion,
    kInterval,
    kAccessKeyId,
    kAccessKeySecret,
    kIpv4Sources,
    kIpv6Sources,
    kWebhook,
    kStartMinimized,
    kLoginStart,
    kCount,
};
inline constexpr std::size_t kSettingCount = static_cast<std::size_t>(SettingId::kCount);
static_assert(kSettingCount <= 32, "SettingSet holds 32 ids");

// Which save stores a setting.
enum class SettingGroup {
    kResolution,  // the resolution page's "保 存" and `--set`, trimmed as typed
    kKeys,        // the key page's "保 存" and `--set-keys`, encrypted
};

// Why `value` cannot be stored (UTF-8, short), or empty when it can.
using SettingCheck = std::string (*)(const text::Text& value);

struct Setting {
    SettingId id;
    text::Text key;            // its key in [Config] (GBK)
    std::string_view control;  // the window field showing it (objectName, UTF-8); empty: none
    std::string_view option;   // its name for `--set NAME=VALUE`; empty: not settable there
    SettingGroup group;
    SettingCheck check;  // null: every value is stored as typed
    // A key the original program's files do not have: a save writes it only
    // when it holds a value or the file has it already, so that the files
    // of those who never use it stay as they were.
    bool newKey = false;
};

// Every setting, in the order they are loaded and saved.
const std::vector<Setting>& SettingsTable();
const Setting& SettingOf(SettingId id);

// Texts by setting id; the texts of settings not given are empty.
class SettingValues {
public:
    text::Text& operator[](SettingId id) { return texts_[static_cast<std::size_t>(id)]; }
    const text::Text& operator[](SettingId id) const {
        return texts_[static_cast<std::size_t>(id)];
    }
    bool operator==(const SettingValues&) const = default;

private:
    std::array<text::Text, kSettingCount> texts_;
};

// A set of setting ids.
class SettingSet {
public:
    constexpr SettingSet() = default;
    constexpr SettingSet(std::initializer_list<SettingId> ids) {
        for (SettingId id : ids) bits_ |= Bit(id);
    }
    [[nodiscard]] constexpr bool Holds(SettingId id) const { return (bits_ & Bit(id)) != 0; }
    constexpr SettingSet operator|(SettingSet other) const {
        SettingSet both;
        both.bits_ = bits_ | other.bits_;
        return both;
    }
    constexpr bool operator==(const SettingSet&) const = default;

private:
    static constexpr unsigned Bit(SettingId id) { return 1u << static_cast<unsigned>(id); }
    unsigned bits_ = 0;
};

}  // namespace corvane::settings
