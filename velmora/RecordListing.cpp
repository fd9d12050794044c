/*
 * Reads a domain's records page by page and hands each record to a visitor. The first page's
 * TotalCount and PageSize fix how many pages are read, capped at kMaxPages. The loop sets
 * ChangeProgress before each statement, so a failure names its line and says whether the service
 * had already answered.
 */
#include "velmora/RecordListing.h"

#include <climits>

#include "velmora/PythonCalls.h"

namespace corvane::velmora {
namespace {

// A non-negative integer of the answer (TotalCount, PageSize); -1 when the
// item is missing or is no such integer (true and false are no counts).
// Counts beyond what long long holds are taken as its largest value.
long long CountItem(PyObject* document, PyObject* key) {
    // PyDict_GetItem returns a borrowed item and raises no error, so a missing key is simply -1.
    if (!PyDict_Check(document)) return -1;
    PyObject* item = PyDict_GetItem(document, key);
    // bool is a subclass of int, so True would otherwise count as 1.
    if (item == nullptr || !PyLong_Check(item) || PyBool_Check(item)) return -1;
    int overflow = 0;
    const long long count = PyLong_AsLongLongAndOverflow(item, &overflow);
    // A count too large for long long becomes LLONG_MAX; the page cap then bounds the loop.
    if (overflow > 0) return LLONG_MAX;
    if (overflow < 0 || count < 0) return -1;
    return count;
}

}  // namespace

bool ListDomainRecords(PyObject* module, PyObject* domain_name, const LookupLines& lines,
                       const Sender& send, const RecordVisitor& visit, Listing& out,
                       ChangeProgress& progress) {
    const Texts& t = TextsOf(module);
    // This stays 1 until the first answer is read, so an answer without a usable TotalCount ends
    // the loop after one page.
    long long pages = 1;
    for (long page = 1; page <= pages; ++page) {
        // Checked at the top of each pass, so with 150 pages claimed, page 101 stops the loop
        // after 100 pages were read.
        if (page > kMaxPages) {
            out.end = Listing::End::kTruncated;
            return true;
        }
        progress.failedLine = lines.newRequest;
        // This is reset on every page, so a request failing on page 2 is not blamed on page 1's
        // answer.
        progress.answered = false;
        Ref request = NewRequest(module, t.DescribeDomainRecordsRequest);
        if (!request) return false;
        progress.failedLine = lines.acceptFormat;
        if (!CallMethod(request.get(), t.set_accept_format, t.json)) return false;
        progress.failedLine = lines.domainName;
        if (!CallMethod(request.get(), t.set_DomainName, domain_name)) return false;
        // The page setters keep failedLine at the domain-name line; they share that statement.
        if (!CallMethodLong(request.get(), t.set_PageNumber, page)) return false;
        if (!CallMethodLong(request.get(), t.set_PageSize, kPageSize)) return false;

        progress.failedLine = lines.send;
        Ref response = send(request.get());
        if (!response) return false;

        progress.answered = true;
        progress.failedLine = lines.parse;
        Ref document = ParseAnswer(module, response.get());
        if (!document) return false;

        progress.failedLine = lines.records;
        Ref container(PyObject_GetItem(document.get(), t.DomainRecords));
        if (!container) return false;
        Ref records(PyObject_GetItem(container.get(), t.Record));
        if (!records) return false;
        Ref iterator(PyObject_GetIter(records.get()));
        if (!iterator) return false;

        long long seen = 0;
        for (;;) {
            // This is set again on each element because the visitor ran with failedLine at the
            // compare line.
            progress.failedLine = lines.records;
            Ref element(PyIter_Next(iterator.get()));
            if (!element) {
                if (PyErr_Occurred()) return false;
                break;
            }
            ++seen;
            progress.failedLine = lines.compare;
            const int go_on = visit(element.get());
            if (go_on < 0) return false;
            if (go_on == 0) {
                // The count includes the record that stopped the listing.
                out.read += seen;
                out.end = Listing::End::kStopped;
                return true;
            }
        }
        out.read += seen;
        // An empty page ends the listing even when TotalCount promised more.
        if (seen == 0) break;
        if (page == 1) {
            const long long total = CountItem(document.get(), t.TotalCount);
            long long size = CountItem(document.get(), t.PageSize);
            // For example, TotalCount 1201 and PageSize 500 give 1201/500 = 2, plus 1 for the
            // remainder 201, so 3 pages. A missing or zero size falls back to the 500 that was
            // asked for.
            if (size <= 0) size = kPageSize;
            // total / size rounded up, without overflow.
            if (total > 0) pages = total / size + (total % size != 0 ? 1 : 0);
        }
    }
    out.end = Listing::End::kComplete;
    return true;
}

void SetTruncatedError(const Listing& listing) {
    PyErr_Format(PyExc_LookupError, "no match among the first %lld records (%ld pages)",
                 listing.read, kMaxPages);
}

}  // namespace corvane::velmora
