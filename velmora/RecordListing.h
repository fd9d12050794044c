// Reading a domain's records from the service, page by page.
#pragma once

#include <functional>

#include "velmora/ModuleTable.h"
#include "velmora/RecordRequests.h"
#include "velmora/Ref.h"

namespace corvane::velmora {

// Records are asked for in pages of this size, the largest the service serves.
constexpr long kPageSize = 500;

// At most this many pages are read (50,000 records at the page size asked
// for): an answer claiming a huge TotalCount must not hold the pass.
constexpr long kMaxPages = 100;

struct Listing {
    enum class End { kComplete, kStopped, kTruncated } end = End::kComplete;
    long long read = 0;  // how many records were looked at
};

// Answers 1 to read on, 0 to stop, -1 on error (pending).
using RecordVisitor = std::function<int(PyObject* record)>;

// Reads the domain's records page by page through `send`, handing each to
// `visit` until it stops. The number of pages comes from the first answer:
// its TotalCount over its own PageSize (the size asked for when it has none);
// an answer without a usable TotalCount is the whole list. An empty page ends
// the list too; so does the page limit, which marks the listing truncated.
// False with an error pending on failure; `progress` then says where.
bool ListDomainRecords(PyObject* module, PyObject* domain_name, const LookupLines& lines,
                       const Sender& send, const RecordVisitor& visit, Listing& out,
                       ChangeProgress& progress);

// What a listing that stopped at its page limit reports (LookupError).
void SetTruncatedError(const Listing& listing);

}  // namespace corvane::velmora
