#pragma once

#include "text/TextCodec.h"

namespace corvane::update {

using text::Text;

// Why a source gave no address. The pass's failure line words each kind
// (SourceFailureCause, FailureText.h); the text gives the detail.
enum class SourceFailureKind {
    kPageStatus,         // the page answered an error status
    kNameNotResolved,    // the page's host name gave no address
    kTls,                // the TLS handshake or the page's certificate failed
    kTimedOut,           // the page did not answer in time
    kRefused,            // no connection to the page
    kTooLong,            // the answer is over its bound
    kCutShort,           // the answer ended before it was whole
    kNoAddressInAnswer,  // the answer is empty or holds no usable address
    kNotPublic,          // the address read may not be published
    kNotTried,           // the family's time was up before this source
    kNoPageSet,          // no IP page to read
    kInterface,          // the network interface gave no address
    kSourceList,         // the list of sources itself is wrong
    kAllFailed,          // the family's summary: no source gave an address
    kOther,              // aborted, a page URL that cannot be opened, anything else
};

struct SourceFailure {
    SourceFailureKind kind = SourceFailureKind::kOther;
    Text text;  // "<source>: <reason>" (GBK), or a family's summary, as logged
    bool operator==(const SourceFailure&) const = default;
};

}  // namespace corvane::update
