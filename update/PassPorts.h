#pragma once

// What an update pass needs from the rest of the program. The pass talks to
// the window, the IP page and the velmora module only through these, so it
// runs and is tested without a window, a network or an interpreter.

#include <array>
#include <string>
#include <string_view>

#include "text/TextCodec.h"

namespace corvane::update {

using text::Text;

// The window as a pass sees it. Both calls may come from a worker thread; the
// window serves them on its own thread.
class PassWindow {
public:
    virtual ~PassWindow() = default;
    // The whole text of the field named `objectName` (UTF-8 name, GBK text).
    virtual Text FieldText(std::string_view objectName) = 0;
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
    virtual PageAnswer Fetch(const Text& url) = 0;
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
    virtual RecordOutcome SetRecord(const RecordArguments& arguments) = 0;
    // The same for a record believed set: `held` when it holds the address,
    // else as SetRecord.
    virtual RecordOutcome CheckRecord(const RecordArguments& arguments) = 0;
};

}  // namespace corvane::update
