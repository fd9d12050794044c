// The step functions: the credential check, the record lookups and the
// record changes. Each turns every Exception into its "×" text.
#include <initializer_list>

#include "velmora/BoundedTransport.h"
#include "velmora/Functions.h"
#include "velmora/ModuleState.h"
#include "velmora/PythonCalls.h"
#include "velmora/RecordListing.h"
#include "velmora/RecordMatching.h"
#include "velmora/RecordRequests.h"
#include "velmora/ResultTexts.h"
#include "velmora/Traceback.h"

namespace corvane::velmora {

PyObject* AliAccessKey(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const char* kName = "velmora.AliAccessKey";
    static const char* keywords[] = {"id", "Secret", "region", nullptr};
    PyObject *id = nullptr, *secret = nullptr, *region = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:AliAccessKey", const_cast<char**>(keywords),
                                     &id, &secret, &region)) {
        return Leave(kName, line::kDefAliAccessKey);
    }
    const Texts& t = TextsOf(module);
    auto fail = [&] {
        return FailureText(kName, t.prefixKey, line::kAkCreate, line::kAkExcept, line::kAkFailText);
    };
    Ref client_class = LookupName(module, t.AcsClient);
    if (!client_class) return fail();
    Ref client(PyObject_CallFunctionObjArgs(client_class.get(), id, secret, region, nullptr));
    if (!client) return fail();
    return client.release();
}

// ------------------------------------------------------------ record lookup

namespace {

struct LookupResult {
    Listing listing;
    Ref element;  // the matching record when found
};

// Reads the domain's records until the first one whose host record is
// `set_rr` and, when `type` is not null, whose type is `type`.
bool LookupRecord(PyObject* module, PyObject* set_rr, PyObject* client, PyObject* domain_name,
                  PyObject* type, const LookupLines& lines, LookupResult& out, int& failed_line) {
    const Texts& t = TextsOf(module);
    const Sender send = [&](PyObject* request) { return SendBounded(module, client, request); };
    const RecordVisitor visit = [&](PyObject* element) {
        Ref rr(PyObject_GetItem(element, t.RR));
        if (!rr) return -1;
        int match = SameName(set_rr, rr.get());
        if (match < 0) return -1;
        if (match && type != nullptr) {
            Ref element_type(PyObject_GetItem(element, t.Type));
            if (!element_type) return -1;
            match = SameName(type, element_type.get());
            if (match < 0) return -1;
        }
        if (!match) return 1;
        out.element = Ref::Borrowed(element);
        return 0;
    };
    ChangeProgress progress;
    progress.failedLine = lines.newRequest;
    const bool listed =
        ListDomainRecords(module, domain_name, lines, send, visit, out.listing, progress);
    failed_line = progress.failedLine;
    return listed;
}

}  // namespace

PyObject* GetDNSRecordId(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const char* kName = "velmora.GetDNSRecordId";
    static const char* keywords[] = {"setRR", "client", "DomainName", nullptr};
    PyObject *set_rr = nullptr, *client = nullptr, *domain_name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:GetDNSRecordId",
                                     const_cast<char**>(keywords), &set_rr, &client,
                                     &domain_name)) {
        return Leave(kName, line::kDefGetDNSRecordId);
    }
    const LookupLines& lines = kGetLines;
    LookupResult result;
    int failed_line = lines.newRequest;
    const Texts& t = TextsOf(module);
    auto fail = [&] {
        return FailureText(kName, t.prefixLookup, failed_line, lines.except, lines.failText);
    };
    if (!LookupRecord(module, set_rr, client, domain_name, nullptr, lines, result, failed_line)) {
        return fail();
    }
    if (result.listing.end == Listing::End::kComplete) Py_RETURN_NONE;
    if (result.listing.end == Listing::End::kTruncated) {
        failed_line = lines.records;
        SetTruncatedError(result.listing);
        return fail();
    }
    failed_line = lines.recordId;
    PyObject* record_id = PyObject_GetItem(result.element.get(), t.RecordId);
    if (record_id == nullptr) return fail();
    return record_id;
}

// A record without a usable id is a failure, so that no request ever names
// the record "None".
PyObject* FindDNSRecord(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const char* kName = "velmora.FindDNSRecord";
    static const char* keywords[] = {"setRR", "client", "DomainName", "Type", nullptr};
    PyObject *set_rr = nullptr, *client = nullptr, *domain_name = nullptr, *type = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO:FindDNSRecord",
                                     const_cast<char**>(keywords), &set_rr, &client, &domain_name,
                                     &type)) {
        return Leave(kName, line::kDefFindDNSRecord);
    }
    const LookupLines& lines = kFindLines;
    LookupResult result;
    int failed_line = lines.newRequest;
    const Texts& t = TextsOf(module);
    auto fail = [&] {
        return FailureText(kName, t.prefixLookup, failed_line, lines.except, lines.failText);
    };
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
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return fail();
        PyErr_Clear();
        value = Ref::Borrowed(Py_None);
    }
    PyObject* found = PyTuple_Pack(2, record_id.get(), value.get());
    if (found == nullptr) return fail();
    return found;
}

// ------------------------------------------------------------ record change

namespace {

// What UpdateDomainRecord and AddDomainRecord share: the change sent (see
// ChangeRecord), then the success text. Null with an exception pending on
// failure; `failed_line` then names the step that failed.
Ref SendChangeForText(PyObject* module, PyObject* request_name, int accept_format_line,
                      std::initializer_list<RequestField> fields, PyObject* client, int send_line,
                      int success_text_line, PyObject* domain, PyObject* set_rr, PyObject* type,
                      PyObject* new_ip, int& failed_line) {
    const Sender send = [&](PyObject* request) { return SendBounded(module, client, request); };
    ChangeProgress progress;
    progress.failedLine = failed_line;
    const bool changed = ChangeRecord(module, request_name, accept_format_line,
                                      {fields.begin(), fields.size()}, send, send_line, progress);
    failed_line = progress.failedLine;
    if (!changed) return Ref();
    failed_line = success_text_line;
    return SuccessText(TextsOf(module), domain, set_rr, type, new_ip);
}

}  // namespace

PyObject* UpdateDomainRecord(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const char* kName = "velmora.UpdateDomainRecord";
    static const char* keywords[] = {"client", "Domain",   "NewIP", "Type",
                                     "setRR",  "RecordId", nullptr};
    PyObject *client = nullptr, *domain = nullptr, *new_ip = nullptr, *type = nullptr,
             *set_rr = nullptr, *record_id = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO:UpdateDomainRecord",
                                     const_cast<char**>(keywords), &client, &domain, &new_ip, &type,
                                     &set_rr, &record_id)) {
        return Leave(kName, line::kDefUpdateDomainRecord);
    }
    int failed_line = line::kUpdNewRequest;
    const Texts& t = TextsOf(module);
    Ref text = SendChangeForText(module, t.UpdateDomainRecordRequest, line::kUpdAcceptFormat,
                                 {{line::kUpdValue, t.set_Value, new_ip},
                                  {line::kUpdType, t.set_Type, type},
                                  {line::kUpdRR, t.set_RR, set_rr},
                                  {line::kUpdRecordId, t.set_RecordId, record_id}},
                                 client, line::kUpdSend, line::kUpdSuccessText, domain, set_rr,
                                 type, new_ip, failed_line);
    if (!text) {
        return FailureText(kName, t.prefixUpdate, failed_line, line::kUpdExcept,
                           line::kUpdFailText);
    }
    return text.release();
}

PyObject* AddDomainRecord(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const char* kName = "velmora.AddDomainRecord";
    static const char* keywords[] = {"client", "Domain", "NewIP", "Type", "setRR", nullptr};
    PyObject *client = nullptr, *domain = nullptr, *new_ip = nullptr, *type = nullptr,
             *set_rr = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOO:AddDomainRecord",
                                     const_cast<char**>(keywords), &client, &domain, &new_ip, &type,
                                     &set_rr)) {
        return Leave(kName, line::kDefAddDomainRecord);
    }
    int failed_line = line::kAddNewRequest;
    const Texts& t = TextsOf(module);
    Ref text = SendChangeForText(module, t.AddDomainRecordRequest, line::kAddAcceptFormat,
                                 {{line::kAddDomainName, t.set_DomainName, domain},
                                  {line::kAddRR, t.set_RR, set_rr},
                                  {line::kAddType, t.set_Type, type},
                                  {line::kAddValue, t.set_Value, new_ip}},
                                 client, line::kAddSend, line::kAddSuccessText, domain, set_rr,
                                 type, new_ip, failed_line);
    if (!text) {
        return FailureText(kName, t.prefixUpdate, failed_line, line::kAddExcept,
                           line::kAddFailText);
    }
    return text.release();
}

}  // namespace corvane::velmora
