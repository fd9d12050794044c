// The step functions: the credential check, the record lookups and the
// record changes. Each turns every Exception into its "×" text.
#include <array>
#include <cstddef>
#include <utility>

#include "velmora/BoundedTransport.h"
#include "velmora/Functions.h"
#include "velmora/ModuleState.h"
#include "velmora/ModuleTable.h"
#include "velmora/PythonCalls.h"
#include "velmora/RecordListing.h"
#include "velmora/RecordMatching.h"
#include "velmora/RecordRequests.h"
#include "velmora/ResultTexts.h"
#include "velmora/Traceback.h"

namespace corvane::velmora {

// Calls the module's AcsClient with (id, Secret, region) and returns the client. Any Exception
// raised while looking up the class or calling it becomes the key prefix plus the exception's
// text, so the caller gets either a client or a text.
PyObject* AliAccessKey(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const Step<AccessKeyLines>& kStep = steps::kAliAccessKey;
    constexpr const char* kName = kStep.function.entry;
    static const char* keywords[] = {"id", "Secret", "region", nullptr};
    PyObject *id = nullptr, *secret = nullptr, *region = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:AliAccessKey", const_cast<char**>(keywords),
                                     &id, &secret, &region)) {
        return Leave(kName, kStep.function.definition);
    }
    const Texts& t = TextsOf(module);
    // Both failures are reported at the create line. FailureText switches to the except or text
    // line only when taking the exception's text fails.
    auto fail = [&] {
        return FailureText(kName, t.prefixKey, kStep.lines.create, kStep.lines.except,
                           kStep.lines.failText);
    };
    Ref client_class = LookupName(module, t.AcsClient);
    if (!client_class) return fail();
    Ref client(PyObject_CallFunctionObjArgs(client_class.get(), id, secret, region, nullptr));
    if (!client) return fail();
    return client.release();
}

// ------------------------------------------------------------ record lookup

namespace {

// What one lookup leaves behind: how the listing ended, and the record the visitor stopped on.
struct LookupResult {
    Listing listing;
    Ref element;  // the matching record when found
};

// Reads the domain's records until the first one whose host record is
// `set_rr` and, when `type` is not null, whose type is `type`.
bool LookupRecord(PyObject* module, PyObject* set_rr, PyObject* client, PyObject* domain_name,
                  PyObject* type, const LookupLines& lines, LookupResult& out, int& failed_line) {
    const Texts& t = TextsOf(module);
    // Lookups send each page once through SendBounded, with no throttle retries.
    const Sender send = [&](PyObject* request) { return SendBounded(module, client, request); };
    // The visitor returns -1 to abort with the error pending, 1 to read on, and 0 to stop at this
    // record.
    const RecordVisitor visit = [&](PyObject* element) {
        Ref rr(PyObject_GetItem(element, t.RR));
        if (!rr) return -1;
        int match = SameName(set_rr, rr.get());
        if (match < 0) return -1;
        // The type is compared only after the host record matches and only when a type was given.
        // GetDNSRecordId passes null, so it matches on the host record alone.
        if (match && type != nullptr) {
            Ref element_type(PyObject_GetItem(element, t.Type));
            if (!element_type) return -1;
            match = SameName(type, element_type.get());
            if (match < 0) return -1;
        }
        if (!match) return 1;
        // Kept in out so that the caller can read its RecordId and Value after the listing
        // returns.
        out.element = Ref::Borrowed(element);
        return 0;
    };
    ChangeProgress progress;
    // Starts at the new-request line. ListDomainRecords moves it to the statement that failed, and
    // the caller's failure text reports that line.
    progress.failedLine = lines.newRequest;
    const bool listed =
        ListDomainRecords(module, domain_name, lines, send, visit, out.listing, progress);
    failed_line = progress.failedLine;
    return listed;
}

}  // namespace

PyObject* GetDNSRecordId(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const Step<LookupLines>& kStep = steps::kGetDNSRecordId;
    constexpr const char* kName = kStep.function.entry;
    static const char* keywords[] = {"setRR", "client", "DomainName", nullptr};
    PyObject *set_rr = nullptr, *client = nullptr, *domain_name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:GetDNSRecordId",
                                     const_cast<char**>(keywords), &set_rr, &client,
                                     &domain_name)) {
        return Leave(kName, kStep.function.definition);
    }
    const LookupLines& lines = kStep.lines;
    LookupResult result;
    // LookupRecord and each later step update this, so fail() names the statement that raised the
    // error.
    int failed_line = lines.newRequest;
    const Texts& t = TextsOf(module);
    auto fail = [&] {
        return FailureText(kName, t.prefixLookup, failed_line, lines.except, lines.failText);
    };
    if (!LookupRecord(module, set_rr, client, domain_name, nullptr, lines, result, failed_line)) {
        return fail();
    }
    // A listing that read every record without a match means there is no such record, which gives
    // None and not a failure.
    if (result.listing.end == Listing::End::kComplete) Py_RETURN_NONE;
    // A listing that was cut short cannot prove the record is absent, so it becomes a failure text
    // instead of None.
    if (result.listing.end == Listing::End::kTruncated) {
        failed_line = lines.records;
        SetTruncatedError(result.listing);
        return fail();
    }
    failed_line = lines.recordId;
    // A missing RecordId key raises here and gives a failure text. A RecordId of None is returned
    // unchanged, unlike in FindDNSRecord.
    PyObject* record_id = PyObject_GetItem(result.element.get(), t.RecordId);
    if (record_id == nullptr) return fail();
    return record_id;
}

// A record without a usable id is a failure, so that no request ever names
// the record "None".
PyObject* FindDNSRecord(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const Step<LookupLines>& kStep = steps::kFindDNSRecord;
    constexpr const char* kName = kStep.function.entry;
    static const char* keywords[] = {"setRR", "client", "DomainName", "Type", nullptr};
    PyObject *set_rr = nullptr, *client = nullptr, *domain_name = nullptr, *type = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO:FindDNSRecord",
                                     const_cast<char**>(keywords), &set_rr, &client, &domain_name,
                                     &type)) {
        return Leave(kName, kStep.function.definition);
    }
    const LookupLines& lines = kStep.lines;
    LookupResult result;
    int failed_line = lines.newRequest;
    const Texts& t = TextsOf(module);
    auto fail = [&] {
        return FailureText(kName, t.prefixLookup, failed_line, lines.except, lines.failText);
    };
    // Unlike GetDNSRecordId, this lookup also matches on the type.
    if (!LookupRecord(module, set_rr, client, domain_name, type, lines, result, failed_line)) {
        return fail();
    }
    if (result.listing.end == Listing::End::kComplete) Py_RETURN_NONE;
    if (result.listing.end == Listing::End::kTruncated) {
        failed_line = lines.records;
        SetTruncatedError(result.listing);
        return fail();
    }
    failed_line = lines.recordId;
    Ref record_id(PyObject_GetItem(result.element.get(), t.RecordId));
    if (!record_id) return fail();
    if (record_id.get() == Py_None) {
        PyErr_SetString(PyExc_ValueError, "the record has no RecordId");
        return fail();
    }
    // A record without a value holds no address: it gets updated.
    Ref value(PyObject_GetItem(result.element.get(), t.Value));
    // Only a KeyError means the record has no value; any other error from this lookup is still a
    // failure.
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return fail();
        PyErr_Clear();
        value = Ref::Borrowed(Py_None);
    }
    // The result is (RecordId, Value), or (RecordId, None) when the listed record has no Value.
    PyObject* found = PyTuple_Pack(2, record_id.get(), value.get());
    if (found == nullptr) return fail();
    return found;
}

// ------------------------------------------------------------ record change

namespace {

// The record a change sets, as the success text names it.
struct ChangedRecord {
    // These are borrowed from the step's arguments and are used only for the success text.
    PyObject *domain, *set_rr, *type, *new_ip;
};

// What UpdateDomainRecord and AddDomainRecord share: the request of
// `request_name` given its four fields (setter and value, in the order the
// step's lines name them) and sent (see ChangeRecord); then the success text,
// or the step's failure text.
PyObject* RunChange(PyObject* module, const Step<ChangeLines>& step, PyObject* request_name,
                    PyObject* client, const std::array<std::pair<PyObject*, PyObject*>, 4>& setters,
                    const ChangedRecord& record) {
    const ChangeLines& lines = step.lines;
    const Texts& t = TextsOf(module);
    std::array<RequestField, 4> fields{};
    // Each field takes the line at the same index of lines.fields, so the order of the setters
    // decides which line a failing setter is reported at.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i] = {lines.fields[i], setters[i].first, setters[i].second};
    }
    const Sender send = [&](PyObject* request) { return SendBounded(module, client, request); };
    ChangeProgress progress;
    progress.failedLine = lines.newRequest;
    const RecordChange change{request_name, lines.acceptFormat, fields, lines.send};
    // On success the reported line moves to the success-text line, so an error while building that
    // text is reported there. A failed change keeps the line that ChangeRecord set.
    if (ChangeRecord(module, change, send, progress)) {
        progress.failedLine = lines.successText;
        Ref text = SuccessText(t, record.domain, record.set_rr, record.type, record.new_ip);
        if (text) return text.release();
    }
    // Reached both when the change fails and when the success text fails; either way FailureText
    // reads the error that is pending.
    return FailureText(step.function.entry, t.prefixUpdate, progress.failedLine, lines.except,
                       lines.failText);
}

}  // namespace

// Sets the value, type, host record and RecordId of an existing record, in that order, and returns
// the success text for the domain, host record, type and new value.
PyObject* UpdateDomainRecord(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const Step<ChangeLines>& kStep = steps::kUpdateDomainRecord;
    static const char* keywords[] = {"client", "Domain",   "NewIP", "Type",
                                     "setRR",  "RecordId", nullptr};
    PyObject *client = nullptr, *domain = nullptr, *new_ip = nullptr, *type = nullptr,
             *set_rr = nullptr, *record_id = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO:UpdateDomainRecord",
                                     const_cast<char**>(keywords), &client, &domain, &new_ip, &type,
                                     &set_rr, &record_id)) {
        return Leave(kStep.function.entry, kStep.function.definition);
    }
    const Texts& t = TextsOf(module);
    // The keyword order differs from the setter order. Each pair ties a setter to its value, so
    // the request is the same either way, but the order chooses the line each setter is reported
    // at.
    return RunChange(module, kStep, t.UpdateDomainRecordRequest, client,
                     {{{t.set_Value, new_ip},
                       {t.set_Type, type},
                       {t.set_RR, set_rr},
                       {t.set_RecordId, record_id}}},
                     {domain, set_rr, type, new_ip});
}

// Creates a record under Domain with the domain, host record, type and value fields, in that
// order, and returns the same success text as an update.
PyObject* AddDomainRecord(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const Step<ChangeLines>& kStep = steps::kAddDomainRecord;
    static const char* keywords[] = {"client", "Domain", "NewIP", "Type", "setRR", nullptr};
    PyObject *client = nullptr, *domain = nullptr, *new_ip = nullptr, *type = nullptr,
             *set_rr = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOO:AddDomainRecord",
                                     const_cast<char**>(keywords), &client, &domain, &new_ip, &type,
                                     &set_rr)) {
        return Leave(kStep.function.entry, kStep.function.definition);
    }
    const Texts& t = TextsOf(module);
    return RunChange(module, kStep, t.AddDomainRecordRequest, client,
                     {{{t.set_DomainName, domain},
                       {t.set_RR, set_rr},
                       {t.set_Type, type},
                       {t.set_Value, new_ip}}},
                     {domain, set_rr, type, new_ip});
}

}  // namespace corvane::velmora
