#include "update/UpdatePass.h"

#include "settings/IniFile.h"
#include "settings/KeyProtection.h"
#include "update/AddressAnswer.h"

namespace corvane::update {
namespace {

constexpr std::string_view kSection = "Config";
constexpr std::string_view kAddressKey = "IP";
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

PassOutcome RunUpdatePass(PassWindow& window, AddressPage& page, RecordSetter& setter,
                          const PassSettings& settings) {
    const PageAnswer answer = page.Fetch(window.FieldText("ip网页"));
    // The record type says which family of address the answer must hold.
    const Text recordType = window.FieldText("记录");
    const AddressReading reading = ReadAddress(answer, recordType);
    if (!reading.address) {
        window.PrependToLog(PageFailedLogEntry(reading.reason));
        return PassOutcome::kFailed;
    }
    const Text& address = *reading.address;

    const Text stored = settings::ReadItem(settings.settingsPath, kSection, kAddressKey);
    if (stored == address) {
        window.PrependToLog(UnchangedLogEntry());
        return PassOutcome::kUnchanged;
    }

    const RecordArguments arguments = {
        settings::DecryptKeyText(window.FieldText("AccessKeyId"), settings.protectionKey),
        settings::DecryptKeyText(window.FieldText("AccessKeySecret"), settings.protectionKey),
        window.FieldText("地域"),
        window.FieldText("主域名"),
        window.FieldText("二级"),
        recordType,
        address,
    };
    const RecordOutcome outcome = setter.SetRecord(arguments);
    if (!outcome.called) {
        window.PrependToLog(ModuleFailedLogEntry(outcome.failure));
        return PassOutcome::kFailed;
    }
    // Stored only once the record holds it, so a failed update is retried.
    const bool set = !ReportsFailure(outcome.report);
    if (set) settings::WriteItem(settings.settingsPath, kSection, kAddressKey, address);
    window.PrependToLog(outcome.report + Text(kLineEnd));
    return set ? PassOutcome::kSet : PassOutcome::kFailed;
}

}  // namespace corvane::update
