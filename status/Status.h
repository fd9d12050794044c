#pragma once

// What the running instance knows after its last pass, per record and per
// address family: what `--status` shows and the status file keeps. No key
// is ever part of it.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "files/AtomicFile.h"
#include "text/TextCodec.h"
#include "update/UpdatePass.h"

namespace corvane::status {

using text::Text;

// Texts are GBK, as the settings and the log hold them; times are local,
// ISO 8601 with the offset (settings::SetTimeText); empty means none.
struct RecordStatus {
    Text domain, host, type;
    Text address;    // the address last set
    Text setAt;      // when it was set
    Text checkedAt;  // when the last pass looked at the record
    Text result;     // "set", "unchanged" or "failed"
    Text reason;     // the log's line for a set or failed record
    bool operator==(const RecordStatus&) const = default;
};

struct FamilyStatus {
    Text address;  // the address last read
    Text source;   // where from
    Text readAt;   // when
    bool operator==(const FamilyStatus&) const = default;
};

struct Status {
    Text nextPass;  // when the next pass is due; empty: none is
    std::vector<RecordStatus> records;
    FamilyStatus ipv4, ipv6;
    bool operator==(const Status&) const = default;
};

// The status after `pass`, which ended at `now`: its records as the pass
// left them; a family the pass did not read keeps what `before` says of it.
Status StatusAfterPass(const Status& before, const update::PassReport& pass, std::time_t now,
                       std::optional<std::time_t> nextPass);

// The status file: status.ini beside the settings file.
std::string StatusPathFor(const std::string& settingsPath);
// The file's content, and a status read back from it.
std::string StatusFileContent(const Status& status);
Status ParseStatusFile(std::string_view content);

// Writes the file in place (files::RewriteInPlace), readable by its owner only.
files::WriteResult WriteStatusFile(const std::string& path, const Status& status);
// What a read of the status file found.
struct StatusRead {
    enum class Outcome {
        kRead,
        kMissing,     // no file: no pass has written one yet
        kUnreadable,  // `reason` is the system's
        kDamaged,     // no status a pass wrote (`reason` says what it is); the next pass
                      // writes it whole
    };
    Outcome outcome = Outcome::kMissing;
    std::optional<Status> status;  // the status the file holds, with kRead
    std::string reason;
};
StatusRead ReadStatusFile(const std::string& path);

// `--status --json`: the documented schema, UTF-8, ending in a line end.
// Without a running instance no pass is due.
std::string StatusJson(const Status& status, bool running);
// `--status`: a line on the instance, one per family read, one per record.
std::string StatusText(const Status& status, bool running);

}  // namespace corvane::status
