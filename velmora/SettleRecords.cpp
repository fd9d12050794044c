// SettleRecords(A_ID, A_Secret, region_id, Domain, Records, Check=False):
// brings each record of Records, a sequence of (setRR, Type, NewIP, TTL), to
// its address with one listing of the domain's records: a record that holds
// the address (and the TTL, when one is given) gets no request, a missing one
// is added, any other updated. One result per record, in order: None (Check
// and the record held already), the success text, or a failure text with its
// cause (FailureCauses.h). A failed credential check or listing gives every
// record its text; one record's failure does not keep the others from being
// set, but after a failure on the way to the service (no connection, no whole
// answer in time) the call sends nothing more: the records left that need a
// request get that failure without one, so that a broken or trickling
// service holds the call for one time bound, not one per record.
#include <initializer_list>
#include <vector>

#include "velmora/ClientReuse.h"
#include "velmora/FailureCauses.h"
#include "velmora/Functions.h"
#include "velmora/ModuleState.h"
#include "velmora/ModuleTable.h"
#include "velmora/PythonCalls.h"
#include "velmora/RecordListing.h"
#include "velmora/RecordMatching.h"
#include "velmora/RecordRequests.h"
#include "velmora/ResultTexts.h"
#include "velmora/ThrottleRetry.h"
#include "velmora/Traceback.h"

namespace corvane::velmora {
namespace {

constexpr const char* kName = steps::kSettleRecords.function.entry;
constexpr const SettleLines& kLines = steps::kSettleRecords.lines;
constexpr int kDefinition = steps::kSettleRecords.function.definition;

// The listing's statements all stand on one line of SettleRecords.
constexpr LookupLines kListingLines = {
    kLines.listing, kLines.listing, kLines.listing, kLines.listing, kLines.listing,
    kLines.listing, kLines.listing, kLines.listing, kLines.listing, kLines.listing};

// One item of Records, with the type as the service spells it and the key
// the domain's records are matched on: (host record in lower case, type).
struct Wish {
    PyObject* setRR;
    Ref type;
    PyObject* newIp;
    PyObject* ttl;  // an int, or None
    Ref key;
};

// Records as wishes, which borrow from `items` (Records as a list or tuple);
// false with TypeError (or another error) pending when Records is not a
// sequence of (str or None, str or None, str or None, int or None). None
// stands for an empty text, as the program passes them.
bool ReadWishes(PyObject* records, Ref& items, std::vector<Wish>& wishes) {
    items =
        Ref(PySequence_Fast(records, "Records must be a sequence of (setRR, Type, NewIP, TTL)"));
    if (!items) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    wishes.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 4) {
            PyErr_Format(PyExc_TypeError,
                         "Records[%zd] must be a tuple (setRR, Type, NewIP, TTL), not %.100s", i,
                         Py_TYPE(item)->tp_name);
            return false;
        }
        PyObject* set_rr = PyTuple_GET_ITEM(item, 0);
        PyObject* type = PyTuple_GET_ITEM(item, 1);
        PyObject* new_ip = PyTuple_GET_ITEM(item, 2);
        PyObject* ttl = PyTuple_GET_ITEM(item, 3);
        for (PyObject* text : {set_rr, type, new_ip}) {
            if (text != Py_None && !PyUnicode_Check(text)) {
                PyErr_Format(PyExc_TypeError,
                             "Records[%zd]: setRR, Type and NewIP must be str or None, not %.100s",
                             i, Py_TYPE(text)->tp_name);
                return false;
            }
        }
        if (ttl != Py_None && (!PyLong_Check(ttl) || PyBool_Check(ttl))) {
            PyErr_Format(PyExc_TypeError, "Records[%zd]: TTL must be an int or None, not %.100s", i,
                         Py_TYPE(ttl)->tp_name);
            return false;
        }
        Wish wish{set_rr, CanonicalType(type), new_ip, ttl, Ref()};
        Ref host = AsciiLowerText(set_rr);
        if (!wish.type || !host) return false;
        wish.key = Ref(PyTuple_Pack(2, host.get(), wish.type.get()));
        if (!wish.key) return false;
        wishes.push_back(std::move(wish));
    }
    return true;
}

// The key of a listed record; an empty Ref with an error pending when it has
// no host record or type.
Ref KeyOf(const Texts& t, PyObject* record) {
    Ref rr(PyObject_GetItem(record, t.RR));
    if (!rr) return Ref();
    Ref type(PyObject_GetItem(record, t.Type));
    if (!type) return Ref();
    Ref host = AsciiLowerText(rr.get());
    Ref canonical = CanonicalType(type.get());
    if (!host || !canonical) return Ref();
    return Ref(PyTuple_Pack(2, host.get(), canonical.get()));
}

// Whether a listed record's TTL is `wanted` (an int): equal as numbers, or
// as texts when the answer holds it as text. -1 on error.
int SameTtl(PyObject* listed, PyObject* wanted) {
    if (listed == nullptr) return 0;
    if (PyLong_Check(listed)) return PyObject_RichCompareBool(listed, wanted, Py_EQ);
    Ref a(PyObject_Str(listed));
    Ref b(PyObject_Str(wanted));
    if (!a || !b) return -1;
    return PyObject_RichCompareBool(a.get(), b.get(), Py_EQ);
}

// An item of a listed record, or null without an error when it has none.
PyObject* ItemOrNull(PyObject* record, PyObject* key) {
    if (!PyDict_Check(record)) return nullptr;
    PyObject* item = PyDict_GetItemWithError(record, key);
    if (item == nullptr) PyErr_Clear();
    return item;
}

class Settlement {
public:
    Settlement(PyObject* module, PyObject* region, PyObject* domain, bool check,
               const Secrets& secrets)
        : module_(module),
          t_(TextsOf(module)),
          region_(region),
          domain_(domain),
          check_(check),
          secrets_(secrets) {}

    // The results, or null with an error pending (an exception outside
    // Exception, or one of the module's own statements failing).
    PyObject* Run(PyObject* credential_check, const std::vector<Wish>& wishes);

private:
    PyObject* Leaving(int lineno) {
        if (transport_failed_) DropKeptClient(module_);
        return Leave(kName, lineno);
    }
    // The pending Exception as a failure text with `prefix`; null when the
    // exception lies outside Exception (it stays pending).
    Ref FailureFromPending(PyObject* prefix, bool answered);
    bool List(PyObject* client, const std::vector<Wish>& wishes, PyObject* found, Listing& listing,
              Ref& failure);
    Ref Settle(PyObject* client, const Wish& wish, PyObject* record, int& failed_line);

    PyObject* module_;
    const Texts& t_;
    PyObject* region_;
    PyObject* domain_;
    bool check_;
    Secrets secrets_;
    ThrottleBudget budget_;
    bool transport_failed_ = false;
    Ref unsent_;  // what records get once the call sends no more
};

Ref Settlement::FailureFromPending(PyObject* prefix, bool answered) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return Ref();
    PendingError error = PendingError::Fetch();
    const Cause cause = CauseOf(module_, error.value(), answered);
    transport_failed_ = transport_failed_ || IsTransportCause(cause);
    if (EndsTheCall(cause)) {
        Ref note(PyUnicode_FromString("本记录未发送 (上一请求已失败)"));
        if (note) unsent_ = CauseText(t_.prefixUpdate, cause, note.get(), secrets_);
        if (!unsent_) return Ref();
    }
    return FailureCauseText(prefix, cause, error.value(), secrets_);
}

// Lists the domain's records into `found` (key -> first record of that key
// among the wished ones). False with `failure` set when the listing failed,
// or with an error pending when that failure cannot be given as a text.
bool Settlement::List(PyObject* client, const std::vector<Wish>& wishes, PyObject* found,
                      Listing& listing, Ref& failure) {
    Ref wanted(PySet_New(nullptr));
    if (!wanted) return false;
    for (const Wish& wish : wishes) {
        if (PySet_Add(wanted.get(), wish.key.get()) < 0) return false;
    }
    const Py_ssize_t wanted_count = PySet_GET_SIZE(wanted.get());
    const Sender send = [&](PyObject* request) {
        return SendRetryingThrottled(module_, client, request, budget_);
    };
    const RecordVisitor visit = [&](PyObject* record) {
        Ref key = KeyOf(t_, record);
        if (!key) return -1;
        const int is_wanted = PySet_Contains(wanted.get(), key.get());
        if (is_wanted < 0) return -1;
        if (is_wanted == 0) return 1;
        if (PyDict_SetDefault(found, key.get(), record) == nullptr) return -1;
        return PyDict_GET_SIZE(found) < wanted_count ? 1 : 0;
    };
    ChangeProgress progress;
    if (ListDomainRecords(module_, domain_, kListingLines, send, visit, listing, progress)) {
        return true;
    }
    failure = FailureFromPending(t_.prefixLookup, progress.answered);
    return false;
}

// One record: its result (None, the success text or a failure text), or null
// with an error pending (`failed_line` names the statement).
Ref Settlement::Settle(PyObject* client, const Wish& wish, PyObject* record, int& failed_line) {
    if (wish.setRR == Py_None || wish.type.get() == Py_None || wish.newIp == Py_None) {
        Ref detail(PyUnicode_FromString("a record needs a host record, a type and a value"));
        if (!detail) return Ref();
        return CauseText(t_.prefixUpdate, Cause::kBadArgument, detail.get(), secrets_);
    }
    std::vector<RequestField> fields;
    PyObject* request_name = nullptr;
    if (record != nullptr) {
        failed_line = kLines.record;
        PyObject* value = ItemOrNull(record, t_.Value);
        int held = value == nullptr ? 0 : SameValue(value, wish.newIp);
        if (held < 0) return Ref();
        if (held && wish.ttl != Py_None) held = SameTtl(ItemOrNull(record, t_.TTL), wish.ttl);
        if (held < 0) return Ref();
        if (held) {
            if (check_) return Ref::Borrowed(Py_None);
            failed_line = kLines.report;
            return SuccessText(t_, domain_, wish.setRR, wish.type.get(), wish.newIp);
        }
        PyObject* record_id = ItemOrNull(record, t_.RecordId);
        if (record_id == nullptr || record_id == Py_None) {
            Ref detail(PyUnicode_FromString("the record has no RecordId"));
            if (!detail) return Ref();
            return CauseText(t_.prefixLookup, Cause::kNotUnderstood, detail.get(), secrets_);
        }
        request_name = t_.UpdateDomainRecordRequest;
        failed_line = kLines.update;
        fields = {{kLines.update, t_.set_RecordId, record_id},
                  {kLines.update, t_.set_RR, wish.setRR},
                  {kLines.update, t_.set_Type, wish.type.get()},
                  {kLines.update, t_.set_Value, wish.newIp}};
    } else {
        request_name = t_.AddDomainRecordRequest;
        failed_line = kLines.add;
        fields = {{kLines.add, t_.set_DomainName, domain_},
                  {kLines.add, t_.set_RR, wish.setRR},
                  {kLines.add, t_.set_Type, wish.type.get()},
                  {kLines.add, t_.set_Value, wish.newIp}};
    }
    if (wish.ttl != Py_None) fields.push_back({failed_line, t_.set_TTL, wish.ttl});
    if (unsent_) return Ref::Borrowed(unsent_.get());

    const Sender send = [&](PyObject* request) {
        return SendRetryingThrottled(module_, client, request, budget_);
    };
    ChangeProgress progress;
    progress.failedLine = failed_line;
    if (!ChangeRecord(module_, {request_name, failed_line, fields, failed_line}, send, progress)) {
        return FailureFromPending(t_.prefixUpdate, progress.answered);
    }
    failed_line = kLines.report;
    return SuccessText(t_, domain_, wish.setRR, wish.type.get(), wish.newIp);
}

PyObject* Settlement::Run(PyObject* credential_check, const std::vector<Wish>& wishes) {
    const Py_ssize_t count = static_cast<Py_ssize_t>(wishes.size());
    Ref results(PyList_New(count));
    if (!results) return Leave(kName, kDefinition);
    if (count == 0) return results.release();
    auto fill = [&](PyObject* text) {
        for (Py_ssize_t i = 0; i < count; ++i) PyList_SET_ITEM(results.get(), i, Py_NewRef(text));
        return results.release();
    };

    int failed = 0;
    Ref client =
        ClientFor(module_, credential_check, secrets_.keyId, secrets_.keySecret, region_, failed);
    if (!client) return Leave(kName, kLines.client);
    if (failed < 0) return Leave(kName, kLines.clientCheck);
    if (failed) {
        Ref text(PyObject_Str(client.get()));
        if (!text) return Leave(kName, kLines.clientCheck);
        // AliAccessKey's text is its prefix and the exception's text.
        if (PyUnicode_Tailmatch(text.get(), t_.prefixKey, 0, PY_SSIZE_T_MAX, -1) == 1) {
            text = Ref(PyUnicode_Substring(text.get(), PyUnicode_GET_LENGTH(t_.prefixKey),
                                           PY_SSIZE_T_MAX));
            if (!text) return Leave(kName, kLines.clientCheck);
        }
        Ref failure = CauseText(t_.prefixKey, Cause::kNoClient, text.get(), secrets_);
        if (!failure) return Leave(kName, kLines.clientCheck);
        return fill(failure.get());
    }

    Ref found(PyDict_New());
    if (!found) return Leave(kName, kLines.listing);
    Listing listing;
    Ref failure;
    if (!List(client.get(), wishes, found.get(), listing, failure)) {
        if (!failure) return Leaving(kLines.listing);
        if (transport_failed_) DropKeptClient(module_);
        return fill(failure.get());
    }
    Ref truncated;
    if (listing.end == Listing::End::kTruncated) {
        SetTruncatedError(listing);
        PendingError error = PendingError::Fetch();
        truncated =
            FailureCauseText(t_.prefixLookup, Cause::kTooManyRecords, error.value(), secrets_);
        if (!truncated) return Leave(kName, kLines.listing);
    }

    for (Py_ssize_t i = 0; i < count; ++i) {
        const Wish& wish = wishes[static_cast<std::size_t>(i)];
        PyObject* record = PyDict_GetItemWithError(found.get(), wish.key.get());
        if (record == nullptr && PyErr_Occurred()) return Leaving(kLines.record);
        Ref result;
        int failed_line = kLines.record;
        if (record == nullptr && truncated) {
            result = Ref::Borrowed(truncated.get());
        } else {
            result = Settle(client.get(), wish, record, failed_line);
        }
        if (!result) return Leaving(failed_line);
        PyList_SET_ITEM(results.get(), i, result.release());
    }
    if (transport_failed_) DropKeptClient(module_);
    return results.release();
}

}  // namespace

PyObject* SettleRecords(PyObject* module, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"A_ID",    "A_Secret", "region_id", "Domain",
                                     "Records", "Check",    nullptr};
    PyObject *a_id = nullptr, *a_secret = nullptr, *region_id = nullptr, *domain = nullptr,
             *records = nullptr;
    int check = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOO|p:SettleRecords",
                                     const_cast<char**>(keywords), &a_id, &a_secret, &region_id,
                                     &domain, &records, &check)) {
        return Leave(kName, kDefinition);
    }
    Ref items;
    std::vector<Wish> wishes;
    if (!ReadWishes(records, items, wishes)) return Leave(kName, kDefinition);
    Ref credential_check = LookupName(module, TextsOf(module).AliAccessKey);
    if (!credential_check) return Leave(kName, kLines.client);
    Settlement settlement(module, region_id, domain, check != 0, Secrets{a_id, a_secret});
    return settlement.Run(credential_check.get(), wishes);
}

}  // namespace corvane::velmora
