/*
 * Builds, stores and shows the status after each update pass. StatusAfterPass folds a pass report
 * into the previous Status. StatusFileContent writes it as INI text through StatusWriter, and
 * WriteStatusFile rewrites the file in place. ReadStatusFile and ParseStatusFile read it back
 * through IniDocument and StatusIn, using the same section and key names. StatusJson and
 * StatusText render a Status for `--status`, turning GBK texts into UTF-8. Sections go in a fixed
 * order: status, ipv4, ipv6, then record1 onward.
 */
#include "status/Status.h"

#include <cerrno>

#include "files/AtomicFile.h"
#include "files/InPlaceFile.h"
#include "files/ReadFile.h"
#include "settings/IniDocument.h"
#include "settings/Records.h"
#include "status/JsonText.h"

namespace corvane::status {
namespace {

using update::RecordReport;

constexpr std::string_view kMain = "status";
// Larger files are refused as damaged; ReadStatusFile's message states the same limit.
constexpr std::size_t kMaxStatusBytes = 4 * 1024 * 1024;

// kFailed and any value outside the enum both fall through to "failed".
Text ResultText(RecordReport::Outcome outcome) {
    switch (outcome) {
        case RecordReport::Outcome::kSet:
            return "set";
        case RecordReport::Outcome::kUnchanged:
            return "unchanged";
        case RecordReport::Outcome::kFailed:
            break;
    }
    return "failed";
}

// A log entry as one value: no line ends.
Text OneLine(const Text& entry) {
    // Each run of CR and LF becomes at most one space, and trailing spaces are trimmed: "a\r\nb\n"
    // becomes "a b".
    Text line;
    for (const char c : entry) {
        if (c == '\r' || c == '\n') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string FamilySection(bool v4) { return v4 ? "ipv4" : "ipv6"; }

// Sections are numbered from one: index 0 is written as record1.
std::string RecordSection(std::size_t n) { return "record" + std::to_string(n + 1); }

// The file is written after every pass: its sections and lines are put
// together directly, as an IniDocument would make them from empty.
class StatusWriter {
public:
    void Section(std::string_view name) {
        out_ += '[';
        out_ += name;
        out_ += "]\r\n";
    }
    void Put(std::string_view key, const Text& value) {
        out_ += key;
        out_ += '=';
        // A value the file cannot hold (a NUL byte, say) is left out rather than the whole file.
        const Text line = OneLine(value);
        if (line.find('\0') == Text::npos) out_ += line;
        out_ += "\r\n";
    }
    // Moves the buffer out, so call it once, after the last Put.
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

void AppendJsonString(std::string& out, const Text& gbk) {
    // Texts are GBK inside the program, and JSON output is UTF-8.
    AppendJsonText(out, text::GbkToUtf8(gbk));
}

// The caller passes true for the last member of each object, which suppresses the ", " separator.
void AppendJsonMember(std::string& out, std::string_view name, const Text& value, bool last) {
    out += '"';
    out += name;
    out += "\": ";
    AppendJsonString(out, value);
    if (!last) out += ", ";
}

std::string Utf8(const Text& gbk) { return text::GbkToUtf8(gbk); }

}  // namespace

Status StatusAfterPass(const Status& before, const update::PassReport& pass, std::time_t now,
                       std::optional<std::time_t> nextPass) {
    Status status;
    const Text nowText = settings::SetTimeText(now);
    // Without a next pass the field is empty, which the file writes as an empty value and JSON as
    // null.
    status.nextPass = nextPass ? settings::SetTimeText(*nextPass) : Text();
    status.ipv4 = before.ipv4;
    status.ipv6 = before.ipv6;
    for (const update::FamilyReport& family : pass.families) {
        if (!family.address) continue;  // the last address read stays the last one read
        FamilyStatus& kept = family.family == update::IpFamily::kIPv4 ? status.ipv4 : status.ipv6;
        // A family read in this pass takes the new address and source, stamped with this pass's
        // end time.
        kept = {*family.address, family.source, nowText};
    }
    // A pass that could not use the settings file looked at no record.
    if (pass.settingsRefused) {
        // The records keep their old checkedAt too, since this pass checked none.
        status.records = before.records;
        return status;
    }
    for (const RecordReport& report : pass.records) {
        RecordStatus record;
        record.domain = report.record.domain;
        record.host = report.record.host;
        record.type = report.record.type;
        const bool set = report.outcome == RecordReport::Outcome::kSet;
        // A record this pass did not set keeps its previous address as the last one set.
        record.address = set ? report.address : report.previous;
        record.setAt = report.setAt;
        record.checkedAt = nowText;
        record.result = ResultText(report.outcome);
        // An unchanged record gets no reason. Set and failed ones keep theirs, flattened so it
        // fits one INI value.
        if (report.outcome != RecordReport::Outcome::kUnchanged)
            record.reason = OneLine(report.reason);
        status.records.push_back(std::move(record));
    }
    return status;
}

std::string StatusPathFor(const std::string& settingsPath) {
    // The status file sits in the settings file's folder.
    return files::FolderOf(settingsPath) + "/status.ini";
}

std::string StatusFileContent(const Status& status) {
    StatusWriter file;
    file.Section(kMain);
    file.Put("next_pass", status.nextPass);
    for (const bool v4 : {true, false}) {
        const FamilyStatus& family = v4 ? status.ipv4 : status.ipv6;
        file.Section(FamilySection(v4));
        file.Put("address", family.address);
        file.Put("source", family.source);
        file.Put("read_at", family.readAt);
    }
    for (std::size_t n = 0; n < status.records.size(); ++n) {
        const RecordStatus& r = status.records[n];
        file.Section(RecordSection(n));
        file.Put("domain", r.domain);
        file.Put("host", r.host);
        file.Put("type", r.type);
        file.Put("address", r.address);
        file.Put("set_at", r.setAt);
        file.Put("checked_at", r.checkedAt);
        file.Put("result", r.result);
        file.Put("reason", r.reason);
    }
    return file.Take();
}

namespace {

Status StatusIn(const settings::IniDocument& document) {
    Status status;
    status.nextPass = document.Get(kMain, "next_pass");
    for (const bool v4 : {true, false}) {
        FamilyStatus& family = v4 ? status.ipv4 : status.ipv6;
        const std::string section = FamilySection(v4);
        family = {document.Get(section, "address"), document.Get(section, "source"),
                  document.Get(section, "read_at")};
    }
    // Records are read from record1 upward and stop at the first missing number, so any record
    // after a gap is not read.
    for (std::size_t n = 0;; ++n) {
        const std::string section = RecordSection(n);
        if (!document.HasSection(section)) break;
        status.records.push_back(
            {document.Get(section, "domain"), document.Get(section, "host"),
             document.Get(section, "type"), document.Get(section, "address"),
             document.Get(section, "set_at"), document.Get(section, "checked_at"),
             document.Get(section, "result"), document.Get(section, "reason")});
    }
    return status;
}

}  // namespace

Status ParseStatusFile(std::string_view content) {
    return StatusIn(settings::IniDocument(content));
}

files::WriteResult WriteStatusFile(const std::string& path, const Status& status) {
    // 0600 gives read and write to the owner only.
    return files::RewriteInPlace(files::WriteTarget(path), StatusFileContent(status), 0600);
}

StatusRead ReadStatusFile(const std::string& path) {
    using Outcome = StatusRead::Outcome;
    std::string content;
    files::ReadOptions options;
    options.maxBytes = kMaxStatusBytes;
    options.waitForWriter = true;
    switch (files::ReadWholeFile(path, content, options)) {
        case files::FileRead::kRead:
            break;
        case files::FileRead::kMissing:
            return {Outcome::kMissing, std::nullopt, {}};
        case files::FileRead::kNotRegular:
            return {Outcome::kDamaged, std::nullopt, "it is no regular file"};
        case files::FileRead::kTooLong:
            return {Outcome::kDamaged, std::nullopt, "it is larger than 4 MiB"};
        case files::FileRead::kFailed:
            return {Outcome::kUnreadable, std::nullopt,
                    files::WriteResult::FromErrno(errno).reason};
    }
    // Every pass writes the main section first; a file without it was never
    // written whole by one (a writer killed before its first write leaves
    // it empty).
    const settings::IniDocument document(content);
    if (!document.HasSection(kMain)) {
        return {Outcome::kDamaged, std::nullopt,
                content.empty() ? "it is empty" : "it holds no [status] section"};
    }
    return {Outcome::kRead, StatusIn(document), {}};
}

std::string StatusJson(const Status& status, bool running) {
    std::string out = "{\"running\": ";
    out += running ? "true" : "false";
    out += ", \"next_pass\": ";
    // A stopped instance reports next_pass as null, whatever the stored value.
    AppendJsonString(out, running ? status.nextPass : Text());
    out += ", \"records\": [";
    for (std::size_t n = 0; n < status.records.size(); ++n) {
        const RecordStatus& r = status.records[n];
        if (n > 0) out += ", ";
        out += '{';
        AppendJsonMember(out, "domain", r.domain, false);
        AppendJsonMember(out, "host", r.host, false);
        AppendJsonMember(out, "type", r.type, false);
        AppendJsonMember(out, "address", r.address, false);
        AppendJsonMember(out, "set_at", r.setAt, false);
        AppendJsonMember(out, "checked_at", r.checkedAt, false);
        AppendJsonMember(out, "result", r.result, false);
        AppendJsonMember(out, "reason", r.reason, true);
        out += '}';
    }
    out += "], \"families\": {";
    for (const bool v4 : {true, false}) {
        const FamilyStatus& family = v4 ? status.ipv4 : status.ipv6;
        out += v4 ? "\"ipv4\": {" : ", \"ipv6\": {";
        AppendJsonMember(out, "address", family.address, false);
        AppendJsonMember(out, "source", family.source, false);
        AppendJsonMember(out, "read_at", family.readAt, true);
        out += '}';
    }
    // Closes the families object and the outer object, then adds the line end the output ends
    // with.
    out += "}}\n";
    return out;
}

std::string StatusText(const Status& status, bool running) {
    std::string out =
        running ? "Corvane runs; next pass: " +
                      (status.nextPass.empty() ? std::string("none") : Utf8(status.nextPass))
                : std::string("Corvane does not run; the last status written:");
    out += '\n';
    for (const bool v4 : {true, false}) {
        const FamilyStatus& family = v4 ? status.ipv4 : status.ipv6;
        // A family never read is left out of the text, though the JSON always lists both.
        if (family.address.empty()) continue;
        out += (v4 ? "IPv4 " : "IPv6 ") + Utf8(family.address) + " from " + Utf8(family.source) +
               " at " + Utf8(family.readAt) + '\n';
    }
    for (const RecordStatus& r : status.records) {
        // As with FullName, @ gives the bare domain; here an empty host does too, and an empty
        // domain gets a placeholder.
        const std::string name = r.domain.empty() ? std::string("(no main domain set)")
                                 : r.host == "@" || r.host.empty()
                                     ? Utf8(r.domain)
                                     : Utf8(r.host) + "." + Utf8(r.domain);
        out += (r.type.empty() ? std::string() : Utf8(r.type) + " ") + name + " " +
               (r.address.empty() ? std::string("(never set)") : Utf8(r.address)) +
               (r.setAt.empty() ? std::string() : " set " + Utf8(r.setAt)) + "; checked " +
               Utf8(r.checkedAt) + ": " + Utf8(r.result) +
               (r.reason.empty() ? std::string() : " -> " + Utf8(r.reason)) + '\n';
    }
    // Without any record, the text still says so rather than ending after the family lines.
    if (status.records.empty()) out += "no record checked yet\n";
    return out;
}

}  // namespace corvane::status
