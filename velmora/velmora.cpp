// The velmora extension module: sets one DNS record of a domain at Alibaba
// Cloud DNS through Alibaba Cloud's Python SDK.
//
// Namespace, bound in this order by the import: json, AcsClient,
// DescribeDomainRecordsRequest, UpdateDomainRecordRequest,
// AddDomainRecordRequest, AliAccessKey, GetDNSRecordId, UpdateDomainRecord,
// Tarvex, FindDNSRecord, AddDomainRecord, RepairDomainRecord. Every function
// looks the names it uses up in the module's namespace at the moment of the
// call (built-ins as the fallback), so a name replaced after import changes
// the next call.
//
// The service's record decides what Tarvex does: a record that already holds
// the address is left alone (no update request), a missing one is added, any
// other is updated. An update or an addition the service refuses as a
// duplicate of what is there has nothing left to do, so it counts as done.
//
// The step functions turn every Exception into their "×" text; anything
// outside Exception (KeyboardInterrupt, SystemExit) passes through. An exception
// that leaves a function gets one traceback entry "velmora.<name>" in file
// "velmora.py" at the line of the statement that failed (LINES below).
//
// Every request the module builds goes over HTTPS; the SDK verifies the peer's
// certificate (its verify setting stays on).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace corvane::velmora {
namespace {

// ---------------------------------------------------------------- references

// Owns one strong reference (or none).
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) : p_(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(p_);
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    static Ref Borrowed(PyObject* borrowed) {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// ----------------------------------------------------------- traceback lines

constexpr const char* kFile = "velmora.py";

namespace line {
// load sequence
constexpr int kImportJson = 3;
constexpr int kImportAcsClient = 4;
constexpr int kImportDescribe = 5;
constexpr int kImportUpdate = 6;
constexpr int kImportAdd = 7;
constexpr int kDefAliAccessKey = 9;
constexpr int kDefGetDNSRecordId = 17;
constexpr int kDefUpdateDomainRecord = 31;
constexpr int kDefTarvex = 45;
constexpr int kDefFindDNSRecord = 57;
constexpr int kDefAddDomainRecord = 71;
constexpr int kDefRepairDomainRecord = 85;
// AliAccessKey
constexpr int kAkCreate = 11;
constexpr int kAkExcept = 13;
constexpr int kAkFailText = 14;
// UpdateDomainRecord
constexpr int kUpdNewRequest = 33;
constexpr int kUpdAcceptFormat = 34;
constexpr int kUpdValue = 35;
constexpr int kUpdType = 36;
constexpr int kUpdRR = 37;
constexpr int kUpdRecordId = 38;
constexpr int kUpdSend = 39;
constexpr int kUpdSuccessText = 40;
constexpr int kUpdExcept = 41;
constexpr int kUpdFailText = 42;
// Tarvex (RepairDomainRecord: the same statements, 40 lines further down)
constexpr int kTvClient = 46;
constexpr int kTvClientCheck = 47;
constexpr int kTvLookup = 50;
constexpr int kTvLookupCheck = 51;
constexpr int kTvAdd = 53;
constexpr int kTvUpdate = 54;
constexpr int kRepairOffset = 40;
// AddDomainRecord
constexpr int kAddNewRequest = 73;
constexpr int kAddAcceptFormat = 74;
constexpr int kAddDomainName = 75;
constexpr int kAddRR = 76;
constexpr int kAddType = 77;
constexpr int kAddValue = 78;
constexpr int kAddSend = 79;
constexpr int kAddSuccessText = 80;
constexpr int kAddExcept = 81;
constexpr int kAddFailText = 82;
}  // namespace line

// The statements of a record lookup (GetDNSRecordId, FindDNSRecord).
struct LookupLines {
    int newRequest, acceptFormat, domainName, send, parse, records, compare, recordId, except,
        failText;
};
constexpr LookupLines kGetLines = {19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
constexpr LookupLines kFindLines = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68};

// Adds the module's traceback entry to the exception being raised.
void AddTraceback(const char* function, int lineno) { _PyTraceback_Add(function, kFile, lineno); }

// Records the entry for an exception leaving the function and returns nullptr.
PyObject* Leave(const char* function, int lineno) {
    AddTraceback(function, lineno);
    return nullptr;
}

// ------------------------------------------------------------------- helpers

constexpr const char* kPrefixKey = "\u00d7 验证 aliyun key 失败 -> ";
constexpr const char* kPrefixLookup = "\u00d7 获取RecordId失败 -> ";
constexpr const char* kPrefixUpdate = "\u00d7 解析失败 -> ";
constexpr Py_UCS4 kFailMarker = 0x00D7;  // "×"

// Records are asked for in pages of this size, the largest the service serves.
constexpr long kPageSize = 500;

// Looks `name` up in the module's namespace, then among the built-ins; raises
// NameError when it is in neither. Returns a new reference or nullptr.
Ref LookupName(PyObject* module, const char* name) {
    Ref key(PyUnicode_FromString(name));
    if (!key) return Ref();
    PyObject* globals = PyModule_GetDict(module);
    if (globals == nullptr) return Ref();
    PyObject* found = PyDict_GetItemWithError(globals, key.get());
    if (found != nullptr) return Ref::Borrowed(found);
    if (PyErr_Occurred()) return Ref();
    PyObject* builtins = PyEval_GetBuiltins();
    if (builtins != nullptr) {
        found = PyDict_GetItemWithError(builtins, key.get());
        if (found != nullptr) return Ref::Borrowed(found);
        if (PyErr_Occurred()) return Ref();
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.get());
    return Ref();
}

// obj.method(*args), each argument passed as it is (never unpacked).
template <typename... Args>
Ref CallMethod(PyObject* obj, const char* method, Args... args) {
    Ref bound(PyObject_GetAttrString(obj, method));
    if (!bound) return Ref();
    return Ref(PyObject_CallFunctionObjArgs(bound.get(), static_cast<PyObject*>(args)..., nullptr));
}

Ref CallMethodText(PyObject* obj, const char* method, const char* text) {
    Ref arg(PyUnicode_FromString(text));
    if (!arg) return Ref();
    return CallMethod(obj, method, arg.get());
}

// The SDK compares the protocol with its constant by identity, so the text
// passed must be the interned "https" (which its constant, a literal, is).
Ref UseHttps(PyObject* request) {
    Ref https(PyUnicode_InternFromString("https"));
    if (!https) return Ref();
    return CallMethod(request, "set_protocol_type", https.get());
}

Ref CallMethodLong(PyObject* obj, const char* method, long value) {
    Ref arg(PyLong_FromLong(value));
    if (!arg) return Ref();
    return CallMethod(obj, method, arg.get());
}

// The current exception as a step's failure text: `prefix` + str(exception).
// Exceptions outside Exception are left pending and nullptr is returned, as is
// an error raised while taking the exception's text (with the `except` line or
// the text line recorded for the traceback).
PyObject* FailureText(const char* function, const char* prefix, int failed_line, int except_line,
                      int text_line) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        return Leave(function, failed_line);
    }
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref type_ref(type), value_ref(value), traceback_ref(traceback);
    if (!value_ref) return Leave(function, except_line);
    Ref text(PyObject_Str(value_ref.get()));
    if (!text) return Leave(function, text_line);
    Ref head(PyUnicode_FromString(prefix));
    if (!head) return Leave(function, text_line);
    PyObject* result = PyUnicode_Concat(head.get(), text.get());
    if (result == nullptr) return Leave(function, text_line);
    return result;
}

// True when the text form of `value` begins with "×"; -1 on error.
int StartsWithFailMarker(PyObject* value) {
    Ref text(PyObject_Str(value));
    if (!text) return -1;
    if (PyUnicode_GET_LENGTH(text.get()) == 0) return 0;
    return PyUnicode_ReadChar(text.get(), 0) == kFailMarker ? 1 : 0;
}

Py_UCS4 AsciiLower(Py_UCS4 c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
Py_UCS4 AsciiUpper(Py_UCS4 c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// Host records and record types name the same thing in either ASCII case (the
// service keeps both in one case; DNS names ignore it). Texts are compared
// so; anything else by the usual equality, `left` on the left. -1 on error.
int SameName(PyObject* left, PyObject* right) {
    if (!PyUnicode_Check(left) || !PyUnicode_Check(right)) {
        return PyObject_RichCompareBool(left, right, Py_EQ);
    }
    const Py_ssize_t length = PyUnicode_GET_LENGTH(left);
    if (length != PyUnicode_GET_LENGTH(right)) return 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        if (AsciiLower(PyUnicode_READ_CHAR(left, i)) != AsciiLower(PyUnicode_READ_CHAR(right, i))) {
            return 0;
        }
    }
    return 1;
}

// The record type as the service spells it: a text in ASCII upper case;
// anything else as it is. New reference or nullptr.
Ref CanonicalType(PyObject* type) {
    if (!PyUnicode_Check(type)) return Ref::Borrowed(type);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(type);
    std::vector<Py_UCS4> chars(static_cast<std::size_t>(length));
    for (Py_ssize_t i = 0; i < length; ++i) {
        chars[static_cast<std::size_t>(i)] = AsciiUpper(PyUnicode_READ_CHAR(type, i));
    }
    return Ref(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars.data(), length));
}

// The 4 or 16 bytes of an IPv4 or IPv6 address text; empty for anything else.
std::string AddressBytes(PyObject* value, int family) {
    if (!PyUnicode_Check(value)) return {};
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();  // a text that UTF-8 cannot hold is no address
        return {};
    }
    if (std::strlen(utf8) != static_cast<std::size_t>(size)) return {};
    unsigned char bytes[16];
    if (inet_pton(family, utf8, bytes) != 1) return {};
    return std::string(reinterpret_cast<const char*>(bytes), family == AF_INET ? 4 : 16);
}

// Whether a record's value already is the new value: two addresses of one
// family compare as addresses ("2001:DB8::1" is "2001:db8::0:1"), anything
// else as texts. -1 on error.
int SameValue(PyObject* current, PyObject* wanted) {
    for (int family : {AF_INET, AF_INET6}) {
        const std::string a = AddressBytes(current, family);
        if (a.empty()) continue;
        const std::string b = AddressBytes(wanted, family);
        if (!b.empty()) return a == b ? 1 : 0;
    }
    return PyObject_RichCompareBool(current, wanted, Py_EQ);
}

// "解析成功 -> 域名:" + Domain + " 主机:" + setRR + " 记录类型:" + Type
// + " 记录值:" + NewIP, left to right with the general addition.
Ref SuccessText(PyObject* domain, PyObject* set_rr, PyObject* type, PyObject* new_ip) {
    const std::pair<const char*, PyObject*> parts[] = {
        {"解析成功 -> 域名:", domain},
        {" 主机:", set_rr},
        {" 记录类型:", type},
        {" 记录值:", new_ip},
    };
    Ref text;
    for (const auto& [fixed, value] : parts) {
        Ref fixed_text(PyUnicode_FromString(fixed));
        if (!fixed_text) return Ref();
        if (text) {
            text = Ref(PyNumber_Add(text.get(), fixed_text.get()));
            if (!text) return Ref();
        } else {
            text = std::move(fixed_text);
        }
        text = Ref(PyNumber_Add(text.get(), value));
        if (!text) return Ref();
    }
    return text;
}

// True when the pending exception is the service's answer that the record
// asked for exists already (error code "DomainRecordDuplicate"); the
// exception is then cleared. Any other exception stays pending.
bool ClearDuplicateAnswer() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    bool duplicate = false;
    if (value != nullptr && PyObject_HasAttrString(value, "get_error_code")) {
        Ref code(PyObject_CallMethod(value, "get_error_code", nullptr));
        if (code && PyUnicode_Check(code.get())) {
            duplicate = PyUnicode_CompareWithASCIIString(code.get(), "DomainRecordDuplicate") == 0;
        }
        if (!code) PyErr_Clear();
    }
    if (duplicate) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return true;
    }
    PyErr_Restore(type, value, traceback);
    return false;
}

// ----------------------------------------------------------------- functions

// AliAccessKey(id, Secret, region): the API client, or the credential failure
// text when it cannot be created.
PyObject* AliAccessKey(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const char* kName = "velmora.AliAccessKey";
    static const char* keywords[] = {"id", "Secret", "region", nullptr};
    PyObject *id = nullptr, *secret = nullptr, *region = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:AliAccessKey", const_cast<char**>(keywords),
                                     &id, &secret, &region)) {
        return Leave(kName, line::kDefAliAccessKey);
    }
    auto fail = [&] {
        return FailureText(kName, kPrefixKey, line::kAkCreate, line::kAkExcept, line::kAkFailText);
    };
    Ref client_class = LookupName(module, "AcsClient");
    if (!client_class) return fail();
    Ref client(PyObject_CallFunctionObjArgs(client_class.get(), id, secret, region, nullptr));
    if (!client) return fail();
    return client.release();
}

// ------------------------------------------------------------ record lookup

// At most this many pages are read (50,000 records at the page size asked
// for): an answer claiming a huge TotalCount must not hold the pass.
constexpr long kMaxPages = 100;

struct LookupKeys {
    Ref records = Ref(PyUnicode_FromString("DomainRecords"));
    Ref record = Ref(PyUnicode_FromString("Record"));
    Ref rr = Ref(PyUnicode_FromString("RR"));
    Ref type = Ref(PyUnicode_FromString("Type"));
    Ref id = Ref(PyUnicode_FromString("RecordId"));
    Ref value = Ref(PyUnicode_FromString("Value"));
    bool Made() const { return records && record && rr && type && id && value; }
};

struct LookupResult {
    enum class End { kFound, kNotFound, kTruncated } end = End::kNotFound;
    Ref element;         // the matching record when found
    long long read = 0;  // how many records were looked at
};

// A non-negative integer of the answer (TotalCount, PageSize); -1 when the
// item is missing or is no such integer (true and false are no counts).
// Counts beyond what long long holds are taken as its largest value.
long long CountItem(PyObject* document, const char* key) {
    if (!PyDict_Check(document)) return -1;
    PyObject* item = PyDict_GetItemString(document, key);
    if (item == nullptr || !PyLong_Check(item) || PyBool_Check(item)) return -1;
    int overflow = 0;
    const long long count = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (overflow > 0) return LLONG_MAX;
    if (overflow < 0 || count < 0) return -1;
    return count;
}

// Reads the domain's records page by page until the first record whose host
// record is `set_rr` and, when `type` is not null, whose type is `type`. The
// number of pages comes from the first answer: its TotalCount over its own
// PageSize (the size asked for when it has none); an answer without a usable
// TotalCount is the whole list. An empty page ends the list too. False with an
// error pending on failure; `failed_line` then names the statement.
bool LookupRecord(PyObject* module, PyObject* set_rr, PyObject* client, PyObject* domain_name,
                  PyObject* type, const LookupLines& lines, LookupResult& out, int& failed_line) {
    failed_line = lines.newRequest;
    LookupKeys keys;
    if (!keys.Made()) return false;
    long long pages = 1;
    for (long page = 1; page <= pages; ++page) {
        if (page > kMaxPages) {
            out.end = LookupResult::End::kTruncated;
            return true;
        }
        failed_line = lines.newRequest;
        Ref request_class = LookupName(module, "DescribeDomainRecordsRequest");
        if (!request_class) return false;
        Ref request(PyObject_CallNoArgs(request_class.get()));
        if (!request) return false;
        if (!UseHttps(request.get())) return false;

        failed_line = lines.acceptFormat;
        if (!CallMethodText(request.get(), "set_accept_format", "json")) return false;
        failed_line = lines.domainName;
        if (!CallMethod(request.get(), "set_DomainName", domain_name)) return false;
        if (!CallMethodLong(request.get(), "set_PageNumber", page)) return false;
        if (!CallMethodLong(request.get(), "set_PageSize", kPageSize)) return false;

        failed_line = lines.send;
        Ref response = CallMethod(client, "do_action_with_exception", request.get());
        if (!response) return false;

        failed_line = lines.parse;
        // str(response, encoding="utf-8"): bytes-like only, strict decoding.
        Ref text(PyUnicode_FromEncodedObject(response.get(), "utf-8", "strict"));
        if (!text) return false;
        Ref json = LookupName(module, "json");
        if (!json) return false;
        Ref document = CallMethod(json.get(), "loads", text.get());
        if (!document) return false;

        failed_line = lines.records;
        Ref container(PyObject_GetItem(document.get(), keys.records.get()));
        if (!container) return false;
        Ref records(PyObject_GetItem(container.get(), keys.record.get()));
        if (!records) return false;
        Ref iterator(PyObject_GetIter(records.get()));
        if (!iterator) return false;

        long long seen = 0;
        for (;;) {
            failed_line = lines.records;
            Ref element(PyIter_Next(iterator.get()));
            if (!element) {
                if (PyErr_Occurred()) return false;
                break;
            }
            ++seen;
            failed_line = lines.compare;
            Ref rr(PyObject_GetItem(element.get(), keys.rr.get()));
            if (!rr) return false;
            int match = SameName(set_rr, rr.get());
            if (match < 0) return false;
            if (match && type != nullptr) {
                Ref element_type(PyObject_GetItem(element.get(), keys.type.get()));
                if (!element_type) return false;
                match = SameName(type, element_type.get());
                if (match < 0) return false;
            }
            if (match) {
                out.read += seen;
                out.element = std::move(element);
                out.end = LookupResult::End::kFound;
                return true;
            }
        }
        out.read += seen;
        if (seen == 0) break;
        if (page == 1) {
            const long long total = CountItem(document.get(), "TotalCount");
            long long size = CountItem(document.get(), "PageSize");
            if (size <= 0) size = kPageSize;
            // total / size rounded up, without overflow.
            if (total > 0) pages = total / size + (total % size != 0 ? 1 : 0);
        }
    }
    out.end = LookupResult::End::kNotFound;
    return true;
}

// What a lookup that stopped at its page limit reports.
void SetTruncatedError(const LookupResult& result) {
    PyErr_Format(PyExc_LookupError, "no match among the first %lld records (%ld pages)",
                 result.read, kMaxPages);
}

// GetDNSRecordId(setRR, client, DomainName): the id of the first record whose
// host record is setRR, None when the domain has none, or the lookup failure
// text.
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
    auto fail = [&] {
        return FailureText(kName, kPrefixLookup, failed_line, lines.except, lines.failText);
    };
    if (!LookupRecord(module, set_rr, client, domain_name, nullptr, lines, result, failed_line)) {
        return fail();
    }
    if (result.end == LookupResult::End::kNotFound) Py_RETURN_NONE;
    if (result.end == LookupResult::End::kTruncated) {
        failed_line = lines.records;
        SetTruncatedError(result);
        return fail();
    }
    failed_line = lines.recordId;
    LookupKeys keys;
    if (!keys.Made()) return fail();
    PyObject* record_id = PyObject_GetItem(result.element.get(), keys.id.get());
    if (record_id == nullptr) return fail();
    return record_id;
}

// FindDNSRecord(setRR, client, DomainName, Type): (RecordId, Value) of the
// first record with that host record and type, None when the domain has none,
// or the lookup failure text. A record without a usable id is a failure, so
// that no request ever names the record "None".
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
    auto fail = [&] {
        return FailureText(kName, kPrefixLookup, failed_line, lines.except, lines.failText);
    };
    if (!LookupRecord(module, set_rr, client, domain_name, type, lines, result, failed_line)) {
        return fail();
    }
    if (result.end == LookupResult::End::kNotFound) Py_RETURN_NONE;
    if (result.end == LookupResult::End::kTruncated) {
        failed_line = lines.records;
        SetTruncatedError(result);
        return fail();
    }
    failed_line = lines.recordId;
    LookupKeys keys;
    if (!keys.Made()) return fail();
    Ref record_id(PyObject_GetItem(result.element.get(), keys.id.get()));
    if (!record_id) return fail();
    if (record_id.get() == Py_None) {
        PyErr_SetString(PyExc_ValueError, "the record has no RecordId");
        return fail();
    }
    // A record without a value holds no address: it gets updated.
    Ref value(PyObject_GetItem(result.element.get(), keys.value.get()));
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

// UpdateDomainRecord(client, Domain, NewIP, Type, setRR, RecordId): sets the
// record to the given host record, type and value; the success text or the
// update failure text.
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
    auto fail = [&] {
        return FailureText(kName, kPrefixUpdate, failed_line, line::kUpdExcept, line::kUpdFailText);
    };

    Ref request_class = LookupName(module, "UpdateDomainRecordRequest");
    if (!request_class) return fail();
    Ref request(PyObject_CallNoArgs(request_class.get()));
    if (!request) return fail();
    if (!UseHttps(request.get())) return fail();
    failed_line = line::kUpdAcceptFormat;
    if (!CallMethodText(request.get(), "set_accept_format", "json")) return fail();
    failed_line = line::kUpdValue;
    if (!CallMethod(request.get(), "set_Value", new_ip)) return fail();
    failed_line = line::kUpdType;
    if (!CallMethod(request.get(), "set_Type", type)) return fail();
    failed_line = line::kUpdRR;
    if (!CallMethod(request.get(), "set_RR", set_rr)) return fail();
    failed_line = line::kUpdRecordId;
    if (!CallMethod(request.get(), "set_RecordId", record_id)) return fail();
    failed_line = line::kUpdSend;
    if (!CallMethod(client, "do_action_with_exception", request.get()) && !ClearDuplicateAnswer()) {
        return fail();
    }
    failed_line = line::kUpdSuccessText;
    Ref text = SuccessText(domain, set_rr, type, new_ip);
    if (!text) return fail();
    return text.release();
}

// AddDomainRecord(client, Domain, NewIP, Type, setRR): adds a record of that
// host record, type and value to the domain, with the service's default TTL
// and line; the success text or the update failure text.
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
    auto fail = [&] {
        return FailureText(kName, kPrefixUpdate, failed_line, line::kAddExcept, line::kAddFailText);
    };

    Ref request_class = LookupName(module, "AddDomainRecordRequest");
    if (!request_class) return fail();
    Ref request(PyObject_CallNoArgs(request_class.get()));
    if (!request) return fail();
    if (!UseHttps(request.get())) return fail();
    failed_line = line::kAddAcceptFormat;
    if (!CallMethodText(request.get(), "set_accept_format", "json")) return fail();
    failed_line = line::kAddDomainName;
    if (!CallMethod(request.get(), "set_DomainName", domain)) return fail();
    failed_line = line::kAddRR;
    if (!CallMethod(request.get(), "set_RR", set_rr)) return fail();
    failed_line = line::kAddType;
    if (!CallMethod(request.get(), "set_Type", type)) return fail();
    failed_line = line::kAddValue;
    if (!CallMethod(request.get(), "set_Value", new_ip)) return fail();
    failed_line = line::kAddSend;
    if (!CallMethod(client, "do_action_with_exception", request.get()) && !ClearDuplicateAnswer()) {
        return fail();
    }
    failed_line = line::kAddSuccessText;
    Ref text = SuccessText(domain, set_rr, type, new_ip);
    if (!text) return fail();
    return text.release();
}

// ------------------------------------------------------------ entry points

// The seven arguments of Tarvex and RepairDomainRecord.
struct EntryArguments {
    PyObject *a_id = nullptr, *a_secret = nullptr, *region_id = nullptr, *domain = nullptr,
             *set_rr = nullptr, *type = nullptr, *new_ip = nullptr;
};

bool ParseEntryArguments(PyObject* args, PyObject* kwargs, const char* format, EntryArguments& a) {
    static const char* keywords[] = {"A_ID",  "A_Secret", "region_id", "Domain",
                                     "setRR", "Type",     "NewIP",     nullptr};
    return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &a.a_id,
                                       &a.a_secret, &a.region_id, &a.domain, &a.set_rr, &a.type,
                                       &a.new_ip) != 0;
}

// ------------------------------------------------------------ client reuse

// The client of the last entry-point call, kept with what made it. A client
// of the SDK builds its endpoint tables (some 100 KB of objects) and holds
// them in reference cycles that only the interpreter's full collection frees,
// which it seldom runs: a client made per call grew the process by some 14 KB
// a call. Reusing the client while the key pair, region, AliAccessKey and
// AcsClient stay the same keeps memory flat and spares the tables' build.
struct ModuleState {
    PyObject* factory;      // the AliAccessKey that made the client
    PyObject* clientClass;  // the module's AcsClient then (may be null)
    PyObject* id;
    PyObject* secret;
    PyObject* region;
    PyObject* client;
};

ModuleState* StateOf(PyObject* module) {
    return PyModule_Check(module) ? static_cast<ModuleState*>(PyModule_GetState(module)) : nullptr;
}

void ForgetClient(ModuleState* state) {
    if (state == nullptr) return;
    Py_CLEAR(state->factory);
    Py_CLEAR(state->clientClass);
    Py_CLEAR(state->id);
    Py_CLEAR(state->secret);
    Py_CLEAR(state->region);
    Py_CLEAR(state->client);
}

// Same object, or equal by the usual equality; an error counts as unequal.
bool SameKeyPart(PyObject* kept, PyObject* given) {
    if (kept == given) return true;
    if (kept == nullptr || given == nullptr) return false;
    const int same = PyObject_RichCompareBool(kept, given, Py_EQ);
    if (same < 0) PyErr_Clear();
    return same == 1;
}

// The client for these arguments: the kept one when the same AliAccessKey
// and AcsClient made it for the same key pair and region, else what
// `factory` answers now (kept unless it is a failure text). `failed` tells
// whether the answer is a failure text (-1: its text form raised). Null with
// an error pending when `factory` raised.
Ref ClientFor(PyObject* module, PyObject* factory, const EntryArguments& a, int& failed) {
    ModuleState* state = StateOf(module);
    Ref client_class = LookupName(module, "AcsClient");
    if (!client_class) PyErr_Clear();  // AliAccessKey reports it when it needs it
    failed = 0;
    if (state != nullptr && state->client != nullptr && state->factory == factory &&
        state->clientClass == client_class.get() && SameKeyPart(state->id, a.a_id) &&
        SameKeyPart(state->secret, a.a_secret) && SameKeyPart(state->region, a.region_id)) {
        return Ref::Borrowed(state->client);
    }
    ForgetClient(state);
    Ref client(PyObject_CallFunctionObjArgs(factory, a.a_id, a.a_secret, a.region_id, nullptr));
    if (!client) return Ref();
    failed = StartsWithFailMarker(client.get());
    if (failed != 0 || state == nullptr) return client;
    state->factory = Py_NewRef(factory);
    state->clientClass = Py_XNewRef(client_class.get());
    state->id = Py_NewRef(a.a_id);
    state->secret = Py_NewRef(a.a_secret);
    state->region = Py_NewRef(a.region_id);
    state->client = Py_NewRef(client.get());
    return client;
}

int TraverseState(PyObject* module, visitproc visit, void* arg) {
    ModuleState* state = StateOf(module);
    if (state == nullptr) return 0;
    Py_VISIT(state->factory);
    Py_VISIT(state->clientClass);
    Py_VISIT(state->id);
    Py_VISIT(state->secret);
    Py_VISIT(state->region);
    Py_VISIT(state->client);
    return 0;
}

int ClearState(PyObject* module) {
    ForgetClient(StateOf(module));
    return 0;
}

void FreeState(void* module) { ForgetClient(StateOf(static_cast<PyObject*>(module))); }

// ------------------------------------------------------------ entry points

// With the client: finds the record of that host record and type and brings
// it to the new value: adds it when missing, updates it when it holds another
// value. A record that holds the value already gets no request: `held` is
// then returned (a new reference), or the success text when `held` is null.
// Otherwise the first failure text or the last step's result.
PyObject* BringRecord(PyObject* module, const char* name, int offset, const EntryArguments& a,
                      PyObject* held, PyObject* client) {
    Ref type = CanonicalType(a.type);
    if (!type) return Leave(name, line::kTvLookup + offset);
    Ref lookup = LookupName(module, "FindDNSRecord");
    if (!lookup) return Leave(name, line::kTvLookup + offset);
    Ref found(PyObject_CallFunctionObjArgs(lookup.get(), a.set_rr, client, a.domain, type.get(),
                                           nullptr));
    if (!found) return Leave(name, line::kTvLookup + offset);
    const int failed = StartsWithFailMarker(found.get());
    if (failed < 0) return Leave(name, line::kTvLookupCheck + offset);
    if (failed) return found.release();

    if (found.get() == Py_None) {
        Ref add = LookupName(module, "AddDomainRecord");
        if (!add) return Leave(name, line::kTvAdd + offset);
        PyObject* result = PyObject_CallFunctionObjArgs(add.get(), client, a.domain, a.new_ip,
                                                        type.get(), a.set_rr, nullptr);
        if (result == nullptr) return Leave(name, line::kTvAdd + offset);
        return result;
    }

    Ref pair(PySequence_Fast(found.get(), "FindDNSRecord answered neither None nor a pair"));
    if (!pair) return Leave(name, line::kTvUpdate + offset);
    if (PySequence_Fast_GET_SIZE(pair.get()) != 2) {
        PyErr_SetString(PyExc_TypeError, "FindDNSRecord answered neither None nor a pair");
        return Leave(name, line::kTvUpdate + offset);
    }
    PyObject* record_id = PySequence_Fast_GET_ITEM(pair.get(), 0);
    PyObject* current = PySequence_Fast_GET_ITEM(pair.get(), 1);
    const int same = SameValue(current, a.new_ip);
    if (same < 0) return Leave(name, line::kTvUpdate + offset);
    if (same) {
        if (held != nullptr) return Py_NewRef(held);
        Ref text = SuccessText(a.domain, a.set_rr, type.get(), a.new_ip);
        if (text) return text.release();
        return FailureText(name, kPrefixUpdate, line::kTvUpdate + offset, line::kTvUpdate + offset,
                           line::kTvUpdate + offset);
    }
    Ref update = LookupName(module, "UpdateDomainRecord");
    if (!update) return Leave(name, line::kTvUpdate + offset);
    PyObject* result = PyObject_CallFunctionObjArgs(update.get(), client, a.domain, a.new_ip,
                                                    type.get(), a.set_rr, record_id, nullptr);
    if (result == nullptr) return Leave(name, line::kTvUpdate + offset);
    return result;
}

PyObject* SetRecord(PyObject* module, const char* name, int offset, const EntryArguments& a,
                    PyObject* held) {
    Ref credential_check = LookupName(module, "AliAccessKey");
    if (!credential_check) return Leave(name, line::kTvClient + offset);
    int failed = 0;
    Ref client = ClientFor(module, credential_check.get(), a, failed);
    if (!client) return Leave(name, line::kTvClient + offset);
    if (failed < 0) return Leave(name, line::kTvClientCheck + offset);
    if (failed) return client.release();

    PyObject* result = BringRecord(module, name, offset, a, held, client.get());
    // After a failed step the next call starts with a new client, in case
    // the failure lies in the client's connections.
    const int result_failed = result == nullptr ? 1 : StartsWithFailMarker(result);
    if (result_failed != 0) {
        PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        ForgetClient(StateOf(module));
        PyErr_Restore(type, value, traceback);
        if (result_failed < 0) PyErr_Clear();  // the text form is taken again by the caller
    }
    return result;
}

// Tarvex(A_ID, A_Secret, region_id, Domain, setRR, Type, NewIP): brings the
// record to NewIP; the success text (also when the record held it already)
// or the first failure text.
PyObject* Tarvex(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const char* kName = "velmora.Tarvex";
    EntryArguments a;
    if (!ParseEntryArguments(args, kwargs, "OOOOOOO:Tarvex", a)) {
        return Leave(kName, line::kDefTarvex);
    }
    return SetRecord(module, kName, 0, a, nullptr);
}

// RepairDomainRecord(same seven arguments): what Tarvex does, but answers None
// when the record holds NewIP already, so that a caller checking a record it
// believes set can tell "nothing to do" from "put back".
PyObject* RepairDomainRecord(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const char* kName = "velmora.RepairDomainRecord";
    EntryArguments a;
    if (!ParseEntryArguments(args, kwargs, "OOOOOOO:RepairDomainRecord", a)) {
        return Leave(kName, line::kDefRepairDomainRecord);
    }
    return SetRecord(module, kName, line::kRepairOffset, a, Py_None);
}

// ------------------------------------------------------------------- module

template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
constexpr PyCFunction AsCFunction() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

PyMethodDef kFunctions[] = {
    {"AliAccessKey", AsCFunction<AliAccessKey>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"GetDNSRecordId", AsCFunction<GetDNSRecordId>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"UpdateDomainRecord", AsCFunction<UpdateDomainRecord>(), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"Tarvex", AsCFunction<Tarvex>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"FindDNSRecord", AsCFunction<FindDNSRecord>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"AddDomainRecord", AsCFunction<AddDomainRecord>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"RepairDomainRecord", AsCFunction<RepairDomainRecord>(), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "velmora",
    nullptr,              // no docstring
    sizeof(ModuleState),  // the kept client, see ClientFor()
    nullptr,              // functions are bound after the imports, see Load()
    nullptr,
    TraverseState,
    ClearState,
    FreeState,
};

constexpr const char* kInitName = "init velmora";

// `import json`, absolute, with the module's namespace as globals.
bool ImportModule(PyObject* module, const char* name, int lineno) {
    Ref name_obj(PyUnicode_FromString(name));
    if (!name_obj) return Leave(kInitName, lineno), false;
    Ref imported(PyImport_ImportModuleLevelObject(name_obj.get(), PyModule_GetDict(module), nullptr,
                                                  nullptr, 0));
    if (!imported) return Leave(kInitName, lineno), false;
    if (PyModule_AddObjectRef(module, name, imported.get()) < 0) {
        return Leave(kInitName, lineno), false;
    }
    return true;
}

// `from <from> import <name>`, absolute, with the module's namespace as globals.
bool ImportFrom(PyObject* module, const char* from, const char* name, int lineno) {
    Ref from_obj(PyUnicode_FromString(from));
    Ref name_obj(PyUnicode_FromString(name));
    if (!from_obj || !name_obj) return Leave(kInitName, lineno), false;
    Ref fromlist(PyTuple_Pack(1, name_obj.get()));
    if (!fromlist) return Leave(kInitName, lineno), false;
    Ref source(PyImport_ImportModuleLevelObject(from_obj.get(), PyModule_GetDict(module), nullptr,
                                                fromlist.get(), 0));
    if (!source) return Leave(kInitName, lineno), false;
    Ref value(PyObject_GetAttr(source.get(), name_obj.get()));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return Leave(kInitName, lineno), false;
        }
        PyErr_Clear();
        Ref message(PyUnicode_FromFormat("cannot import name %S", name_obj.get()));
        if (message) PyErr_SetImportError(message.get(), from_obj.get(), nullptr);
        return Leave(kInitName, lineno), false;
    }
    if (PyModule_AddObjectRef(module, name, value.get()) < 0) {
        return Leave(kInitName, lineno), false;
    }
    return true;
}

PyObject* Load() {
    Ref module(PyModule_Create(&kModule));
    if (!module) return nullptr;
    if (!ImportModule(module.get(), "json", line::kImportJson)) return nullptr;
    if (!ImportFrom(module.get(), "aliyunsdkcore.client", "AcsClient", line::kImportAcsClient)) {
        return nullptr;
    }
    if (!ImportFrom(module.get(), "aliyunsdkalidns.request.v20150109.DescribeDomainRecordsRequest",
                    "DescribeDomainRecordsRequest", line::kImportDescribe)) {
        return nullptr;
    }
    if (!ImportFrom(module.get(), "aliyunsdkalidns.request.v20150109.UpdateDomainRecordRequest",
                    "UpdateDomainRecordRequest", line::kImportUpdate)) {
        return nullptr;
    }
    if (!ImportFrom(module.get(), "aliyunsdkalidns.request.v20150109.AddDomainRecordRequest",
                    "AddDomainRecordRequest", line::kImportAdd)) {
        return nullptr;
    }
    static const int kDefinitionLines[] = {line::kDefAliAccessKey,       line::kDefGetDNSRecordId,
                                           line::kDefUpdateDomainRecord, line::kDefTarvex,
                                           line::kDefFindDNSRecord,      line::kDefAddDomainRecord,
                                           line::kDefRepairDomainRecord};
    PyObject* name = PyModule_GetNameObject(module.get());
    if (name == nullptr) return nullptr;
    Ref name_ref(name);
    for (int i = 0; kFunctions[i].ml_name != nullptr; ++i) {
        Ref function(PyCFunction_NewEx(&kFunctions[i], module.get(), name_ref.get()));
        if (!function ||
            PyModule_AddObjectRef(module.get(), kFunctions[i].ml_name, function.get()) < 0) {
            return Leave(kInitName, kDefinitionLines[i]);
        }
    }
    return module.release();
}

}  // namespace
}  // namespace corvane::velmora

PyMODINIT_FUNC PyInit_velmora(void) { return corvane::velmora::Load(); }
