#include "update/UpdatePass.h"

#include <utility>

#include "settings/IniFile.h"
#include "settings/KeyProtection.h"
#include "settings/SettingsKeys.h"
#include "update/AddressAnswer.h"

namespace corvane::update {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// A module report that begins with the cross (U+00D7) tells of a failed step.
bool ReportsFailure(const Text& report) {
    static const Text cross = text::Utf8ToGbk("\u00D7");
    return report.starts_with(cross);
}

Text Gbk(std::string_view utf8) { return text::Utf8ToGbk(utf8); }

}  // namespace

Text UnchangedLogEntry() {
    static const Text entry =
        Gbk("---------   IP 没有改变   ----------------- ------------- ---------------- "
            "--------------\r\n");
    return entry;
}

Text PageFailedLogEntry(const Text& reason) {
    return Gbk("\u00D7 获取IP失败 -> ") + reason + Text(kLineEnd);
}

Text ModuleFailedLogEntry(const Text& reason) {
    return Gbk("\u00D7 调用 velmora 失败 -> ") + reason + Text(kLineEnd);
}

namespace {

// The key fields and the record's names are read here, when the module is
// about to get them, and the keys decrypted only then.
RecordArguments ReadArguments(PassWindow& window, const PassSettings& settings,
                              const Text& recordType, const Text& address) {
    PassInputs fields = window.ReadInputs(PassFields::kRecord);
    return {
        settings::DecryptKeyText(fields.keyId, settings.protectionKey),
        settings::DecryptKeyText(fields.keySecret, settings.protectionKey),
        std::move(fields.region),
        std::move(fields.domain),
        std::move(fields.host),
        recordType,
        address,
    };
}

// The record holds the address unless the module reports a failure.
PassOutcome OutcomeOf(const RecordOutcome& outcome) {
    if (!outcome.called || ReportsFailure(outcome.report)) return PassOutcome::kFailed;
    return PassOutcome::kSet;
}

void LogReport(PassWindow& window, const RecordOutcome& outcome) {
    window.PrependToLog(outcome.called ? outcome.report + Text(kLineEnd)
                                       : ModuleFailedLogEntry(outcome.failure));
}

}  // namespace

PassOutcome RunUpdatePass(PassWindow& window, AddressPage& page, RecordSetter& setter,
                          const PassSettings& settings, PassState& state) {
    const PageAnswer answer = page.Fetch(window.ReadInputs(PassFields::kIpPage).ipPage);
    // The record type says which family of address the answer must hold; read
    // once the page has answered, as the field shows then.
    const Text recordType = window.ReadInputs(PassFields::kType).type;
    const AddressReading reading = ReadAddress(answer, recordType);
    if (!reading.address) {
        // Says nothing about the record: the count of unchanged passes goes on.
        window.PrependToLog(PageFailedLogEntry(reading.reason));
        return PassOutcome::kFailed;
    }
    const Text& address = *reading.address;

    const Text stored =
        settings::ReadItem(settings.settingsPath, settings::kConfigSection, settings::kAddressKey);
    if (stored == address) {
        if (++state.unchangedInARow < kCheckEveryUnchanged) {
            window.PrependToLog(UnchangedLogEntry());
            return PassOutcome::kUnchanged;
        }
        // The record may have been changed elsewhere since it was set.
        state.unchangedInARow = 0;
        const RecordOutcome outcome =
            setter.CheckRecord(ReadArguments(window, settings, recordType, address));
        if (outcome.called && outcome.held) {
            window.PrependToLog(UnchangedLogEntry());
            return PassOutcome::kUnchanged;
        }
        LogReport(window, outcome);
        return OutcomeOf(outcome);
    }
    state.unchangedInARow = 0;

    const RecordOutcome outcome =
        setter.SetRecord(ReadArguments(window, settings, recordType, address));
    const PassOutcome result = OutcomeOf(outcome);
    // Stored only once the record holds it, so a failed update is retried;
    // stored before the report shows, so what the log says is on disk.
    if (result == PassOutcome::kSet) {
        // A store that fails costs one module call, no more: the next pass
        // finds the address changed and hands it to the module again, which
        // leaves a record that holds it alone. The log reports the record,
        // which is set either way.
        static_cast<void>(settings::WriteItem(settings.settingsPath, settings::kConfigSection,
                                              settings::kAddressKey, address));
    }
    LogReport(window, outcome);
    return result;
}

}  // namespace corvane::update
