#pragma once

// What an update pass needs from the rest of the program. The pass talks to
// the window, the IP page and the velmora module only through these, so it
// runs and is tested without a window, a network or an interpreter.

#include <array>
#include <string>

#include "text/TextCodec.h"

namespace corvane::update {

using text::Text;

// The window's fields a pass reads, as they show (saved or not), GBK.
struct PassInputs {
    Text ipPage;     // the IP page's URL
    Text keyId;      // the AccessKey ID in its stored (encrypted) form
    Text keySecret;  // the AccessKey secret in its stored form
    Text region;
    Text domain;  // the main domain
    Text host;    // the host record
    Text type;    // the record type
};

// Which of the fields one reading takes; the others stay empty. A pass reads
// each field at the step that needs it, so that an edit made while the page
// is fetched still counts, and the key fields are read only by a pass that
// hands them to the module.
enum class PassFields : unsigned {
    kNone = 0,
    kIpPage = 1u << 0,
    kKeyId = 1u << 1,
    kKeySecret = 1u << 2,
    kRegion = 1u << 3,
    kDomain = 1u << 4,
    kHost = 1u << 5,
    kType = 1u << 6,
    // What the module needs besides the type and the address.
    kRecord = kKeyId | kKeySecret | kRegion | kDomain | kHost,
};

constexpr PassFields operator|(PassFields a, PassFields b) {
    return static_cast<PassFields>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
// Whether `set` holds every field of `fields`.
[[nodiscard]] constexpr bool Holds(PassFields set, PassFields fields) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(fields)) ==
           static_cast<unsigned>(fields);
}

// The window as a pass sees it. Both calls may come from a worker thread; the
// window serves each as one visit to its own thread.
class PassWindow {
public:
    virtual ~PassWindow() = default;
    // The texts of `fields`, all read in the same visit.
    [[nodiscard]] virtual PassInputs ReadInputs(PassFields fields) = 0;
    // Puts `entry` in front of the run log as one step.
    virtual void PrependToLog(const Text& entry) = 0;
};

// One GET of the IP page.
struct PageAnswer {
    bool received = false;  // a complete answer arrived
    int status = 0;         // its HTTP status
    Text body;              // the whole body, decoded from UTF-8 into GBK
    Text failure;           // why nothing arrived (the client's error)
};

class AddressPage {
public:
    virtual ~AddressPage() = default;
    [[nodiscard]] virtual PageAnswer Fetch(const Text& url) = 0;
};

// The seven texts handed to the module's entry point, in call order:
// AccessKey ID, AccessKey secret, region, main domain, host record, record
// type, new address.
using RecordArguments = std::array<Text, 7>;

struct RecordOutcome {
    bool called = false;  // the entry point ran and returned a result
    Text report;          // its text form (GBK) when called
    Text failure;         // why it could not be called
    bool held = false;    // CheckRecord: the record held the address, nothing was sent
};

class RecordSetter {
public:
    virtual ~RecordSetter() = default;
    // Brings the record to the address: a record that holds it is left alone,
    // a missing one is added. The report is the module's line.
    [[nodiscard]] virtual RecordOutcome SetRecord(const RecordArguments& arguments) = 0;
    // The same for a record believed set: `held` when it holds the address,
    // else as SetRecord.
    [[nodiscard]] virtual RecordOutcome CheckRecord(const RecordArguments& arguments) = 0;
};

}  // namespace corvane::update
