#pragma once

// What an update pass needs from the rest of the program. The pass talks to
// the window, the address sources and the velmora module only through these,
// so it runs and is tested without a window, a network or an interpreter.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "settings/IniFile.h"
#include "settings/SettingsTable.h"
#include "text/TextCodec.h"
#include "update/IpFamily.h"
#include "update/SourceFailure.h"

namespace corvane::update {

using text::Text;

// The settings a pass reads, GBK: the texts of the settings asked for, the
// others empty. The window gives them as its fields show them (saved or
// not); the front without a window as the settings file holds them now.
using PassInputs = settings::SettingValues;

// The front as a pass sees it. Both calls may come from a worker thread; the
// window answers with what its fields show at that moment.
class PassWindow {
public:
    virtual ~PassWindow() = default;
    // The texts of the fields showing `settings`, all read in the same visit.
    [[nodiscard]] virtual PassInputs ReadInputs(settings::SettingSet settings) = 0;
    // Puts `entry` in front of the run log as one step.
    virtual void PrependToLog(const Text& entry) = 0;
    // The settings file at `path` as it is now. A front that reads its
    // inputs from that file may answer with what it read last when the file
    // has not changed since.
    [[nodiscard]] virtual settings::SettingsFile ReadSettingsFile(const std::string& path) {
        return settings::ReadSettingsFile(path);
    }
    // A pass's first and last step. A front that reads the inputs from the
    // settings file reads it once between the two, so that the pass sees
    // one version of the file throughout (its records, sources, keys and
    // interval) and a quiet pass looks at the file once.
    virtual void PassBegins() {}
    virtual void PassEnds() {}
};

// PassBegins on construction, PassEnds on destruction.
class PassScope {
public:
    explicit PassScope(PassWindow& window) : window_(window) { window_.PassBegins(); }
    ~PassScope() { window_.PassEnds(); }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;

private:
    PassWindow& window_;
};

// One GET of an IP page.
struct PageAnswer {
    bool received = false;  // a complete answer arrived
    int status = 0;         // its HTTP status
    Text body;              // the whole body, decoded from UTF-8 into GBK
    Text failure;           // why nothing arrived (the client's error)
    // The kind of that failure.
    SourceFailureKind failureKind = SourceFailureKind::kOther;
};

struct PageFetch {
    // The family the request connects over; none: whichever the host has.
    std::optional<IpFamily> family;
    // How long the fetch may take as a whole, redirects included.
    std::chrono::milliseconds deadline{60000};
};

class AddressPage {
public:
    virtual ~AddressPage() = default;
    [[nodiscard]] virtual PageAnswer Fetch(const Text& url, const PageFetch& fetch) = 0;
    // Whether the program ended the last fetch (it is closing): a reader
    // then reads no further source.
    [[nodiscard]] virtual bool Aborted() const = 0;
};

// What address a record takes: an IPv4 or IPv6 address, or (the first
// record with any other type, as the original program did) the page's one
// trimmed line.
enum class AddressKind { kIPv4, kIPv6, kRecordText };

struct FamilyReading {
    std::optional<Text> address;  // the address read, if any
    Text source;                  // where it came from (URL or interface:NAME)
    // One per failed source, its text as logged after "× 获取IP失败 -> ".
    std::vector<SourceFailure> failures;
};

// One reader serves one pass.
class AddressReader {
public:
    virtual ~AddressReader() = default;
    // Tries `sources` in order until one gives an address of `kind`.
    [[nodiscard]] virtual FamilyReading Read(AddressKind kind, std::span<const Text> sources) = 0;
    // For a kind without sources of its own: its address in the answer of
    // the first record's IP page `page`, as records of every kind have
    // always read it. The page is fetched once in the reader's pass, over
    // whichever family (a Read that fetched it already gave its answer), so
    // that a page answering both addresses serves A and AAAA records with
    // one fetch. Without a page, the kind's default sources.
    [[nodiscard]] virtual FamilyReading ReadFromPage(AddressKind kind, const Text& page) = 0;
};

// One record of a domain, to be brought to `address`.
struct RecordRequest {
    Text host;
    Text type;
    Text address;
    std::optional<int> ttl;  // none: the service's default on add, left as it is on update
};

struct DomainRequest {
    Text keyId, keySecret, region, domain;  // keys already decrypted
    std::vector<RecordRequest> records;
    bool check = false;  // a checking pass: a record already right answers "held"
};

struct RecordResult {
    enum class Kind { kSet, kHeld, kFailed } kind;
    Text report;  // the module's line (GBK); empty for kHeld
};

class RecordSetter {
public:
    virtual ~RecordSetter() = default;
    // One result per record, in order: the domain's records are listed once,
    // a record that holds its address is left alone (kHeld when checking,
    // else kSet with the module's line), a missing one is added, any other
    // updated. A call that cannot be made at all gives every record kFailed
    // with the same reason.
    [[nodiscard]] virtual std::vector<RecordResult> SettleDomain(const DomainRequest& request) = 0;
};

}  // namespace corvane::update
