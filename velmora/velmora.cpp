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
//
// Initialisation is in two phases: PyInit_velmora hands the interpreter the
// definition (kModule), which creates the module with its zeroed state; the
// exec slot (Exec) makes the state's texts, then runs the imports and binds the
// functions in the order above. Each module object has a state of its own
// (ModuleState: the interned texts and the kept client), released with it.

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
#include <initializer_list>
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

// -------------------------------------------------------------- module state

// The texts the functions hand to Python: the names they look up, the methods
// they call, the items of the service's answer and the fixed parts of the
// result texts. Each is made and interned once, when the module is executed,
// so that a call builds none of them (and dictionary lookups of an interned
// key compare by identity).
struct Texts {
    // names looked up in the module's namespace
    PyObject* json;
    PyObject* AcsClient;
    PyObject* DescribeDomainRecordsRequest;
    PyObject* UpdateDomainRecordRequest;
    PyObject* AddDomainRecordRequest;
    PyObject* AliAccessKey;
    PyObject* FindDNSRecord;
    PyObject* AddDomainRecord;
    PyObject* UpdateDomainRecord;
    // methods of the SDK's requests, client and errors, and of json
    PyObject* set_protocol_type;
    PyObject* set_accept_format;
    PyObject* set_DomainName;
    PyObject* set_PageNumber;
    PyObject* set_PageSize;
    PyObject* set_Value;
    PyObject* set_Type;
    PyObject* set_RR;
    PyObject* set_RecordId;
    PyObject* do_action_with_exception;
    PyObject* loads;
    PyObject* get_error_code;
    // items of the describe answer
    PyObject* DomainRecords;
    PyObject* Record;
    PyObject* RR;
    PyObject* Type;
    PyObject* RecordId;
    PyObject* Value;
    PyObject* TotalCount;
    PyObject* PageSize;
    // values: the protocol (the SDK compares it with its constant, a literal,
    // by identity, so it must be the interned "https"); "json" above is also
    // the accept format
    PyObject* https;
    // fixed parts of the result texts
    PyObject* prefixKey;
    PyObject* prefixLookup;
    PyObject* prefixUpdate;
    PyObject* successDomain;
    PyObject* successHost;
    PyObject* successType;
    PyObject* successValue;
};

struct TextSource {
    PyObject* Texts::*member;
    const char* text;
};

constexpr TextSource kTextSources[] = {
    {&Texts::json, "json"},
    {&Texts::AcsClient, "AcsClient"},
    {&Texts::DescribeDomainRecordsRequest, "DescribeDomainRecordsRequest"},
    {&Texts::UpdateDomainRecordRequest, "UpdateDomainRecordRequest"},
    {&Texts::AddDomainRecordRequest, "AddDomainRecordRequest"},
    {&Texts::AliAccessKey, "AliAccessKey"},
    {&Texts::FindDNSRecord, "FindDNSRecord"},
    {&Texts::AddDomainRecord, "AddDomainRecord"},
    {&Texts::UpdateDomainRecord, "UpdateDomainRecord"},
    {&Texts::set_protocol_type, "set_protocol_type"},
    {&Texts::set_accept_format, "set_accept_format"},
    {&Texts::set_DomainName, "set_DomainName"},
    {&Texts::set_PageNumber, "set_PageNumber"},
    {&Texts::set_PageSize, "set_PageSize"},
    {&Texts::set_Value, "set_Value"},
    {&Texts::set_Type, "set_Type"},
    {&Texts::set_RR, "set_RR"},
    {&Texts::set_RecordId, "set_RecordId"},
    {&Texts::do_action_with_exception, "do_action_with_exception"},
    {&Texts::loads, "loads"},
    {&Texts::get_error_code, "get_error_code"},
    {&Texts::DomainRecords, "DomainRecords"},
    {&Texts::Record, "Record"},
    {&Texts::RR, "RR"},
    {&Texts::Type, "Type"},
    {&Texts::RecordId, "RecordId"},
    {&Texts::Value, "Value"},
    {&Texts::TotalCount, "TotalCount"},
    {&Texts::PageSize, "PageSize"},
    {&Texts::https, "https"},
    {&Texts::prefixKey, "\u00d7 验证 aliyun key 失败 -> "},
    {&Texts::prefixLookup, "\u00d7 获取RecordId失败 -> "},
    {&Texts::prefixUpdate, "\u00d7 解析失败 -> "},
    {&Texts::successDomain, "解析成功 -> 域名:"},
    {&Texts::successHost, " 主机:"},
    {&Texts::successType, " 记录类型:"},
    {&Texts::successValue, " 记录值:"},
};

// The client of the last entry-point call, kept with what made it. A client
// of the SDK builds its endpoint tables (some 100 KB of objects) and holds
// them in reference cycles that only the interpreter's full collection frees,
// which it seldom runs: a client made per call grew the process by some 14 KB
// a call. Reusing the client while the key pair, region, AliAccessKey and
// AcsClient stay the same keeps memory flat and spares the tables' build.
struct KeptClient {
    PyObject* factory;      // the AliAccessKey that made the client
    PyObject* clientClass;  // the module's AcsClient then (may be null)
    PyObject* id;
    PyObject* secret;
    PyObject* region;
    PyObject* client;
};

// Allocated zeroed by the interpreter with the module; filled by Exec().
struct ModuleState {
    Texts texts;
    KeptClient kept;
};

// The state of a module object of this definition. Every function is bound
// to its module, which is created with its state, so the state is there in
// every call; null only for an object of another kind.
ModuleState* StateOf(PyObject* module) {
    return PyModule_Check(module) ? static_cast<ModuleState*>(PyModule_GetState(module)) : nullptr;
}

const Texts& TextsOf(PyObject* module) { return StateOf(module)->texts; }

// Makes every text; false with an error pending when one cannot be made.
bool MakeTexts(Texts& texts) {
    for (const TextSource& source : kTextSources) {
        PyObject*& slot = texts.*source.member;
        if (slot == nullptr) slot = PyUnicode_InternFromString(source.text);
        if (slot == nullptr) return false;
    }
    return true;
}

void ForgetClient(KeptClient& kept) {
    Py_CLEAR(kept.factory);
    Py_CLEAR(kept.clientClass);
    Py_CLEAR(kept.id);
    Py_CLEAR(kept.secret);
    Py_CLEAR(kept.region);
    Py_CLEAR(kept.client);
}

int TraverseState(PyObject* module, visitproc visit, void* arg) {
    ModuleState* state = StateOf(module);
    if (state == nullptr) return 0;
    Py_VISIT(state->kept.factory);
    Py_VISIT(state->kept.clientClass);
    Py_VISIT(state->kept.id);
    Py_VISIT(state->kept.secret);
    Py_VISIT(state->kept.region);
    Py_VISIT(state->kept.client);
    for (const TextSource& source : kTextSources) Py_VISIT(state->texts.*source.member);
    return 0;
}

// The collector breaks cycles through the kept client here. The texts stay
// until the module is freed: they hold nothing, so they are in no cycle, and
// a finaliser that runs while the cycle is being broken may still call one of
// the module's functions.
int ClearState(PyObject* module) {
    if (ModuleState* state = StateOf(module)) ForgetClient(state->kept);
    return 0;
}

void FreeState(void* module) {
    ModuleState* state = StateOf(static_cast<PyObject*>(module));
    if (state == nullptr) return;
    ForgetClient(state->kept);
    for (const TextSource& source : kTextSources) Py_CLEAR(state->texts.*source.member);
}

// ------------------------------------------------------------------- helpers

constexpr Py_UCS4 kFailMarker = 0x00D7;  // "×"

// Records are asked for in pages of this size, the largest the service serves.
constexpr long kPageSize = 500;

// Looks `name` up in the module's namespace, then among the built-ins; raises
// NameError when it is in neither. Returns a new reference or nullptr.
Ref LookupName(PyObject* module, PyObject* name) {
    PyObject* globals = PyModule_GetDict(module);
    if (globals == nullptr) return Ref();
    PyObject* found = PyDict_GetItemWithError(globals, name);
    if (found != nullptr) return Ref::Borrowed(found);
    if (PyErr_Occurred()) return Ref();
    PyObject* builtins = PyEval_GetBuiltins();
    if (builtins != nullptr) {
        found = PyDict_GetItemWithError(builtins, name);
        if (found != nullptr) return Ref::Borrowed(found);
        if (PyErr_Occurred()) return Ref();
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return Ref();
}

// obj.method(*args), each argument passed as it is (never unpacked).
template <typename... Args>
Ref CallMethod(PyObject* obj, PyObject* method, Args... args) {
    Ref bound(PyObject_GetAttr(obj, method));
    if (!bound) return Ref();
    return Ref(PyObject_CallFunctionObjArgs(bound.get(), static_cast<PyObject*>(args)..., nullptr));
}

Ref UseHttps(const Texts& t, PyObject* request) {
    return CallMethod(request, t.set_protocol_type, t.https);
}

Ref CallMethodLong(PyObject* obj, PyObject* method, long value) {
    Ref arg(PyLong_FromLong(value));
    if (!arg) return Ref();
    return CallMethod(obj, method, arg.get());
}

// The current exception as a step's failure text: `prefix` + str(exception).
// Exceptions outside Exception are left pending and nullptr is returned, as is
// an error raised while taking the exception's text (with the `except` line or
// the text line recorded for the traceback).
PyObject* FailureText(const char* function, PyObject* prefix, int failed_line, int except_line,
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
    PyObject* result = PyUnicode_Concat(prefix, text.get());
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
Ref SuccessText(const Texts& t, PyObject* domain, PyObject* set_rr, PyObject* type,
                PyObject* new_ip) {
    const std::pair<PyObject*, PyObject*> parts[] = {
        {t.successDomain, domain},
        {t.successHost, set_rr},
        {t.successType, type},
        {t.successValue, new_ip},
    };
    Ref text;
    for (const auto& [fixed, value] : parts) {
        if (text) {
            text = Ref(PyNumber_Add(text.get(), fixed));
            if (!text) return Ref();
        } else {
            text = Ref::Borrowed(fixed);
        }
        text = Ref(PyNumber_Add(text.get(), value));
        if (!text) return Ref();
    }
    return text;
}

// True when the pending exception is the service's answer that the record
// asked for exists already (error code "DomainRecordDuplicate"); the
// exception is then cleared. Any other exception stays pending.
bool ClearDuplicateAnswer(const Texts& t) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    bool duplicate = false;
    if (value != nullptr && PyObject_HasAttr(value, t.get_error_code)) {
        Ref code(PyObject_CallMethodNoArgs(value, t.get_error_code));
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

// At most this many pages are read (50,000 records at the page size asked
// for): an answer claiming a huge TotalCount must not hold the pass.
constexpr long kMaxPages = 100;

struct LookupResult {
    enum class End { kFound, kNotFound, kTruncated } end = End::kNotFound;
    Ref element;         // the matching record when found
    long long read = 0;  // how many records were looked at
};

// A non-negative integer of the answer (TotalCount, PageSize); -1 when the
// item is missing or is no such integer (true and false are no counts).
// Counts beyond what long long holds are taken as its largest value.
long long CountItem(PyObject* document, PyObject* key) {
    if (!PyDict_Check(document)) return -1;
    PyObject* item = PyDict_GetItem(document, key);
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
    const Texts& t = TextsOf(module);
    failed_line = lines.newRequest;
    long long pages = 1;
    for (long page = 1; page <= pages; ++page) {
        if (page > kMaxPages) {
            out.end = LookupResult::End::kTruncated;
            return true;
        }
        failed_line = lines.newRequest;
        Ref request_class = LookupName(module, t.DescribeDomainRecordsRequest);
        if (!request_class) return false;
        Ref request(PyObject_CallNoArgs(request_class.get()));
        if (!request) return false;
        if (!UseHttps(t, request.get())) return false;

        failed_line = lines.acceptFormat;
        if (!CallMethod(request.get(), t.set_accept_format, t.json)) return false;
        failed_line = lines.domainName;
        if (!CallMethod(request.get(), t.set_DomainName, domain_name)) return false;
        if (!CallMethodLong(request.get(), t.set_PageNumber, page)) return false;
        if (!CallMethodLong(request.get(), t.set_PageSize, kPageSize)) return false;

        failed_line = lines.send;
        Ref response = CallMethod(client, t.do_action_with_exception, request.get());
        if (!response) return false;

        failed_line = lines.parse;
        // str(response, encoding="utf-8"): bytes-like only, strict decoding.
        Ref text(PyUnicode_FromEncodedObject(response.get(), "utf-8", "strict"));
        if (!text) return false;
        Ref json = LookupName(module, t.json);
        if (!json) return false;
        Ref document = CallMethod(json.get(), t.loads, text.get());
        if (!document) return false;

        failed_line = lines.records;
        Ref container(PyObject_GetItem(document.get(), t.DomainRecords));
        if (!container) return false;
        Ref records(PyObject_GetItem(container.get(), t.Record));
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
            Ref rr(PyObject_GetItem(element.get(), t.RR));
            if (!rr) return false;
            int match = SameName(set_rr, rr.get());
            if (match < 0) return false;
            if (match && type != nullptr) {
                Ref element_type(PyObject_GetItem(element.get(), t.Type));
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
            const long long total = CountItem(document.get(), t.TotalCount);
            long long size = CountItem(document.get(), t.PageSize);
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
    const Texts& t = TextsOf(module);
    auto fail = [&] {
        return FailureText(kName, t.prefixLookup, failed_line, lines.except, lines.failText);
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
    PyObject* record_id = PyObject_GetItem(result.element.get(), t.RecordId);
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
    const Texts& t = TextsOf(module);
    auto fail = [&] {
        return FailureText(kName, t.prefixLookup, failed_line, lines.except, lines.failText);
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

// One field a record request is given, and the line its setter stands on.
struct RequestField {
    int line;
    PyObject* setter;
    PyObject* value;
};

// What UpdateDomainRecord and AddDomainRecord share: makes the request of
// `requestName` (https, json), gives it `fields` in order, sends it (the
// service's answer that the record exists already counts as sent) and makes
// the success text. Null with an exception pending on failure; `failed_line`
// then names the step that failed.
Ref SendRecordRequest(PyObject* module, const Texts& t, PyObject* requestName, int acceptFormatLine,
                      std::initializer_list<RequestField> fields, PyObject* client, int sendLine,
                      int successTextLine, PyObject* domain, PyObject* set_rr, PyObject* type,
                      PyObject* new_ip, int& failed_line) {
    Ref request_class = LookupName(module, requestName);
    if (!request_class) return Ref();
    Ref request(PyObject_CallNoArgs(request_class.get()));
    if (!request) return Ref();
    if (!UseHttps(t, request.get())) return Ref();
    failed_line = acceptFormatLine;
    if (!CallMethod(request.get(), t.set_accept_format, t.json)) return Ref();
    for (const RequestField& field : fields) {
        failed_line = field.line;
        if (!CallMethod(request.get(), field.setter, field.value)) return Ref();
    }
    failed_line = sendLine;
    if (!CallMethod(client, t.do_action_with_exception, request.get()) &&
        !ClearDuplicateAnswer(t)) {
        return Ref();
    }
    failed_line = successTextLine;
    return SuccessText(t, domain, set_rr, type, new_ip);
}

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
    const Texts& t = TextsOf(module);
    auto fail = [&] {
        return FailureText(kName, t.prefixUpdate, failed_line, line::kUpdExcept,
                           line::kUpdFailText);
    };

    Ref text = SendRecordRequest(module, t, t.UpdateDomainRecordRequest, line::kUpdAcceptFormat,
                                 {{line::kUpdValue, t.set_Value, new_ip},
                                  {line::kUpdType, t.set_Type, type},
                                  {line::kUpdRR, t.set_RR, set_rr},
                                  {line::kUpdRecordId, t.set_RecordId, record_id}},
                                 client, line::kUpdSend, line::kUpdSuccessText, domain, set_rr,
                                 type, new_ip, failed_line);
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
    const Texts& t = TextsOf(module);
    auto fail = [&] {
        return FailureText(kName, t.prefixUpdate, failed_line, line::kAddExcept,
                           line::kAddFailText);
    };

    Ref text = SendRecordRequest(module, t, t.AddDomainRecordRequest, line::kAddAcceptFormat,
                                 {{line::kAddDomainName, t.set_DomainName, domain},
                                  {line::kAddRR, t.set_RR, set_rr},
                                  {line::kAddType, t.set_Type, type},
                                  {line::kAddValue, t.set_Value, new_ip}},
                                 client, line::kAddSend, line::kAddSuccessText, domain, set_rr,
                                 type, new_ip, failed_line);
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
    KeptClient& kept = state->kept;
    Ref client_class = LookupName(module, state->texts.AcsClient);
    if (!client_class) PyErr_Clear();  // AliAccessKey reports it when it needs it
    failed = 0;
    if (kept.client != nullptr && kept.factory == factory &&
        kept.clientClass == client_class.get() && SameKeyPart(kept.id, a.a_id) &&
        SameKeyPart(kept.secret, a.a_secret) && SameKeyPart(kept.region, a.region_id)) {
        return Ref::Borrowed(kept.client);
    }
    ForgetClient(kept);
    Ref client(PyObject_CallFunctionObjArgs(factory, a.a_id, a.a_secret, a.region_id, nullptr));
    if (!client) return Ref();
    failed = StartsWithFailMarker(client.get());
    if (failed != 0) return client;
    // The factory may have run this module's functions meanwhile: what they
    // kept gives way to this client.
    ForgetClient(kept);
    kept.factory = Py_NewRef(factory);
    kept.clientClass = Py_XNewRef(client_class.get());
    kept.id = Py_NewRef(a.a_id);
    kept.secret = Py_NewRef(a.a_secret);
    kept.region = Py_NewRef(a.region_id);
    kept.client = Py_NewRef(client.get());
    return client;
}

// ------------------------------------------------------------ entry points

// With the client: finds the record of that host record and type and brings
// it to the new value: adds it when missing, updates it when it holds another
// value. A record that holds the value already gets no request: `held` is
// then returned (a new reference), or the success text when `held` is null.
// Otherwise the first failure text or the last step's result.
PyObject* BringRecord(PyObject* module, const char* name, int offset, const EntryArguments& a,
                      PyObject* held, PyObject* client) {
    const Texts& t = TextsOf(module);
    Ref type = CanonicalType(a.type);
    if (!type) return Leave(name, line::kTvLookup + offset);
    Ref lookup = LookupName(module, t.FindDNSRecord);
    if (!lookup) return Leave(name, line::kTvLookup + offset);
    Ref found(PyObject_CallFunctionObjArgs(lookup.get(), a.set_rr, client, a.domain, type.get(),
                                           nullptr));
    if (!found) return Leave(name, line::kTvLookup + offset);
    const int failed = StartsWithFailMarker(found.get());
    if (failed < 0) return Leave(name, line::kTvLookupCheck + offset);
    if (failed) return found.release();

    if (found.get() == Py_None) {
        Ref add = LookupName(module, t.AddDomainRecord);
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
        Ref text = SuccessText(t, a.domain, a.set_rr, type.get(), a.new_ip);
        if (text) return text.release();
        return FailureText(name, t.prefixUpdate, line::kTvUpdate + offset, line::kTvUpdate + offset,
                           line::kTvUpdate + offset);
    }
    Ref update = LookupName(module, t.UpdateDomainRecord);
    if (!update) return Leave(name, line::kTvUpdate + offset);
    PyObject* result = PyObject_CallFunctionObjArgs(update.get(), client, a.domain, a.new_ip,
                                                    type.get(), a.set_rr, record_id, nullptr);
    if (result == nullptr) return Leave(name, line::kTvUpdate + offset);
    return result;
}

PyObject* SetRecord(PyObject* module, const char* name, int offset, const EntryArguments& a,
                    PyObject* held) {
    Ref credential_check = LookupName(module, TextsOf(module).AliAccessKey);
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
        ForgetClient(StateOf(module)->kept);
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

// The module's execution: the texts of its state, then the load sequence,
// the imports and then the functions, each bound in its order. On failure the
// import machinery drops the module again, and a later import creates and
// executes a new one.
int Exec(PyObject* module) {
    ModuleState* state = StateOf(module);
    if (state == nullptr) {
        PyErr_SetString(PyExc_SystemError, "velmora: the module has no state");
        return -1;
    }
    if (!MakeTexts(state->texts)) return -1;
    if (!ImportModule(module, "json", line::kImportJson)) return -1;
    if (!ImportFrom(module, "aliyunsdkcore.client", "AcsClient", line::kImportAcsClient)) {
        return -1;
    }
    if (!ImportFrom(module, "aliyunsdkalidns.request.v20150109.DescribeDomainRecordsRequest",
                    "DescribeDomainRecordsRequest", line::kImportDescribe)) {
        return -1;
    }
    if (!ImportFrom(module, "aliyunsdkalidns.request.v20150109.UpdateDomainRecordRequest",
                    "UpdateDomainRecordRequest", line::kImportUpdate)) {
        return -1;
    }
    if (!ImportFrom(module, "aliyunsdkalidns.request.v20150109.AddDomainRecordRequest",
                    "AddDomainRecordRequest", line::kImportAdd)) {
        return -1;
    }
    static const int kDefinitionLines[] = {line::kDefAliAccessKey,       line::kDefGetDNSRecordId,
                                           line::kDefUpdateDomainRecord, line::kDefTarvex,
                                           line::kDefFindDNSRecord,      line::kDefAddDomainRecord,
                                           line::kDefRepairDomainRecord};
    Ref name(PyModule_GetNameObject(module));
    if (!name) return -1;
    for (int i = 0; kFunctions[i].ml_name != nullptr; ++i) {
        Ref function(PyCFunction_NewEx(&kFunctions[i], module, name.get()));
        if (!function || PyModule_AddObjectRef(module, kFunctions[i].ml_name, function.get()) < 0) {
            Leave(kInitName, kDefinitionLines[i]);
            return -1;
        }
    }
    return 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(Exec)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "velmora",
    nullptr,              // no docstring
    sizeof(ModuleState),  // the texts and the kept client
    nullptr,              // functions are bound after the imports, see Exec()
    kSlots,
    TraverseState,
    ClearState,
    FreeState,
};

}  // namespace
}  // namespace corvane::velmora

PyMODINIT_FUNC PyInit_velmora(void) { return PyModuleDef_Init(&corvane::velmora::kModule); }
