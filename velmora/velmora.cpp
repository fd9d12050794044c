// The velmora extension module: updates one DNS record of a domain at Alibaba
// Cloud DNS through Alibaba Cloud's Python SDK.
//
// Namespace, bound in this order by the import: json, AcsClient,
// DescribeDomainRecordsRequest, UpdateDomainRecordRequest, AliAccessKey,
// GetDNSRecordId, UpdateDomainRecord, Tarvex. Every function looks the names it
// uses up in the module's namespace at the moment of the call (built-ins as the
// fallback), so a name replaced after import changes the next call.
//
// The three step functions turn every Exception into their "×" text; anything
// outside Exception (KeyboardInterrupt, SystemExit) passes through. An exception
// that leaves a function gets one traceback entry "velmora.<name>" in file
// "velmora.py" at the line of the statement that failed (LINES below).
//
// Every request the module builds goes over HTTPS; the SDK verifies the peer's
// certificate (its verify setting stays on).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <utility>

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
constexpr int kDefAliAccessKey = 9;
constexpr int kDefGetDNSRecordId = 17;
constexpr int kDefUpdateDomainRecord = 31;
constexpr int kDefTarvex = 45;
// AliAccessKey
constexpr int kAkCreate = 11;
constexpr int kAkExcept = 13;
constexpr int kAkFailText = 14;
// GetDNSRecordId
constexpr int kGetNewRequest = 19;
constexpr int kGetAcceptFormat = 20;
constexpr int kGetDomainName = 21;
constexpr int kGetSend = 22;
constexpr int kGetParse = 23;
constexpr int kGetRecords = 24;
constexpr int kGetCompare = 25;
constexpr int kGetRecordId = 26;
constexpr int kGetExcept = 27;
constexpr int kGetFailText = 28;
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
// Tarvex
constexpr int kTvClient = 46;
constexpr int kTvClientCheck = 47;
constexpr int kTvRecordId = 50;
constexpr int kTvRecordIdCheck = 51;
constexpr int kTvUpdate = 54;
}  // namespace line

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

// One page of the domain's records. Returns the matching record's id (new
// reference) and sets *found, or leaves *found false and reports through
// *more whether another page follows. nullptr with an error set on failure;
// *failed_line then names the statement.
struct PageResult {
    Ref record_id;
    bool found = false;
    bool more = false;
    long long total = -1;  // the answer's TotalCount, -1 when absent
};

bool LookupPage(PyObject* module, PyObject* set_rr, PyObject* client, PyObject* domain_name,
                PyObject* type, long page, PageResult& out, int& failed_line) {
    failed_line = line::kGetNewRequest;
    Ref request_class = LookupName(module, "DescribeDomainRecordsRequest");
    if (!request_class) return false;
    Ref request(PyObject_CallNoArgs(request_class.get()));
    if (!request) return false;
    if (!UseHttps(request.get())) return false;

    failed_line = line::kGetAcceptFormat;
    if (!CallMethodText(request.get(), "set_accept_format", "json")) return false;
    failed_line = line::kGetDomainName;
    if (!CallMethod(request.get(), "set_DomainName", domain_name)) return false;
    if (!CallMethodLong(request.get(), "set_PageNumber", page)) return false;
    if (!CallMethodLong(request.get(), "set_PageSize", kPageSize)) return false;

    failed_line = line::kGetSend;
    Ref response = CallMethod(client, "do_action_with_exception", request.get());
    if (!response) return false;

    failed_line = line::kGetParse;
    // str(response, encoding="utf-8"): bytes-like only, strict decoding.
    Ref text(PyUnicode_FromEncodedObject(response.get(), "utf-8", "strict"));
    if (!text) return false;
    Ref json = LookupName(module, "json");
    if (!json) return false;
    Ref document = CallMethod(json.get(), "loads", text.get());
    if (!document) return false;

    failed_line = line::kGetRecords;
    Ref key_records(PyUnicode_FromString("DomainRecords"));
    Ref key_record(PyUnicode_FromString("Record"));
    Ref key_rr(PyUnicode_FromString("RR"));
    Ref key_type(PyUnicode_FromString("Type"));
    Ref key_id(PyUnicode_FromString("RecordId"));
    if (!key_records || !key_record || !key_rr || !key_type || !key_id) return false;
    Ref container(PyObject_GetItem(document.get(), key_records.get()));
    if (!container) return false;
    Ref records(PyObject_GetItem(container.get(), key_record.get()));
    if (!records) return false;
    Ref iterator(PyObject_GetIter(records.get()));
    if (!iterator) return false;

    long long seen = 0;
    for (;;) {
        failed_line = line::kGetRecords;
        Ref element(PyIter_Next(iterator.get()));
        if (!element) {
            if (PyErr_Occurred()) return false;
            break;
        }
        ++seen;
        failed_line = line::kGetCompare;
        Ref rr(PyObject_GetItem(element.get(), key_rr.get()));
        if (!rr) return false;
        int match = PyObject_RichCompareBool(set_rr, rr.get(), Py_EQ);
        if (match < 0) return false;
        if (match && type != Py_None) {
            Ref element_type(PyObject_GetItem(element.get(), key_type.get()));
            if (!element_type) return false;
            match = PyObject_RichCompareBool(type, element_type.get(), Py_EQ);
            if (match < 0) return false;
        }
        if (match) {
            failed_line = line::kGetRecordId;
            out.record_id = Ref(PyObject_GetItem(element.get(), key_id.get()));
            if (!out.record_id) return false;
            out.found = true;
            return true;
        }
    }

    // No match on this page: another page follows while the answer's
    // TotalCount counts records beyond it. An answer without TotalCount is
    // taken as the whole list.
    failed_line = line::kGetRecords;
    out.more = false;
    if (seen == 0 || !PyDict_Check(document.get())) return true;
    PyObject* total = PyDict_GetItemString(document.get(), "TotalCount");
    if (total == nullptr) return true;
    Ref total_int(PyNumber_Index(total));
    if (!total_int) return false;
    long long total_count = PyLong_AsLongLong(total_int.get());
    if (total_count == -1 && PyErr_Occurred()) return false;
    out.total = total_count;
    out.more = static_cast<long long>(page) * kPageSize < total_count;
    return true;
}

// GetDNSRecordId(setRR, client, DomainName, Type=None): the id of the first
// record whose RR equals setRR (and, when Type is given, whose Type equals
// Type), None when the domain has none, or the lookup failure text.
PyObject* GetDNSRecordId(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const char* kName = "velmora.GetDNSRecordId";
    static const char* keywords[] = {"setRR", "client", "DomainName", "Type", nullptr};
    PyObject *set_rr = nullptr, *client = nullptr, *domain_name = nullptr, *type = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|O:GetDNSRecordId",
                                     const_cast<char**>(keywords), &set_rr, &client, &domain_name,
                                     &type)) {
        return Leave(kName, line::kDefGetDNSRecordId);
    }
    // The number of pages is fixed by the first answer, so an answer whose
    // TotalCount keeps growing cannot keep the lookup going.
    long long last_page = 1;
    for (long page = 1;; ++page) {
        PageResult result;
        int failed_line = line::kGetNewRequest;
        if (!LookupPage(module, set_rr, client, domain_name, type, page, result, failed_line)) {
            return FailureText(kName, kPrefixLookup, failed_line, line::kGetExcept,
                               line::kGetFailText);
        }
        if (result.found) return result.record_id.release();
        if (page == 1 && result.total > 0) last_page = (result.total + kPageSize - 1) / kPageSize;
        if (!result.more || page >= last_page) break;
    }
    Py_RETURN_NONE;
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
    if (!CallMethod(client, "do_action_with_exception", request.get())) return fail();

    // "解析成功 -> 域名:" + Domain + " 主机:" + setRR + " 记录类型:" + Type
    // + " 记录值:" + NewIP, left to right with the general addition.
    failed_line = line::kUpdSuccessText;
    const std::pair<const char*, PyObject*> parts[] = {
        {"解析成功 -> 域名:", domain},
        {" 主机:", set_rr},
        {" 记录类型:", type},
        {" 记录值:", new_ip},
    };
    Ref text;
    for (const auto& [fixed, value] : parts) {
        Ref fixed_text(PyUnicode_FromString(fixed));
        if (!fixed_text) return fail();
        if (text) {
            text = Ref(PyNumber_Add(text.get(), fixed_text.get()));
            if (!text) return fail();
        } else {
            text = std::move(fixed_text);
        }
        text = Ref(PyNumber_Add(text.get(), value));
        if (!text) return fail();
    }
    return text.release();
}

// Tarvex(A_ID, A_Secret, region_id, Domain, setRR, Type, NewIP): creates the
// client, finds the record and updates it; returns the first failure text or
// the update's result.
PyObject* Tarvex(PyObject* module, PyObject* args, PyObject* kwargs) {
    constexpr const char* kName = "velmora.Tarvex";
    static const char* keywords[] = {"A_ID",  "A_Secret", "region_id", "Domain",
                                     "setRR", "Type",     "NewIP",     nullptr};
    PyObject *a_id = nullptr, *a_secret = nullptr, *region_id = nullptr, *domain = nullptr,
             *set_rr = nullptr, *type = nullptr, *new_ip = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOO:Tarvex", const_cast<char**>(keywords),
                                     &a_id, &a_secret, &region_id, &domain, &set_rr, &type,
                                     &new_ip)) {
        return Leave(kName, line::kDefTarvex);
    }

    Ref credential_check = LookupName(module, "AliAccessKey");
    if (!credential_check) return Leave(kName, line::kTvClient);
    Ref client(
        PyObject_CallFunctionObjArgs(credential_check.get(), a_id, a_secret, region_id, nullptr));
    if (!client) return Leave(kName, line::kTvClient);
    int failed = StartsWithFailMarker(client.get());
    if (failed < 0) return Leave(kName, line::kTvClientCheck);
    if (failed) return client.release();

    Ref lookup = LookupName(module, "GetDNSRecordId");
    if (!lookup) return Leave(kName, line::kTvRecordId);
    Ref record_id(
        PyObject_CallFunctionObjArgs(lookup.get(), set_rr, client.get(), domain, type, nullptr));
    if (!record_id) return Leave(kName, line::kTvRecordId);
    failed = StartsWithFailMarker(record_id.get());
    if (failed < 0) return Leave(kName, line::kTvRecordIdCheck);
    if (failed) return record_id.release();

    Ref update = LookupName(module, "UpdateDomainRecord");
    if (!update) return Leave(kName, line::kTvUpdate);
    PyObject* result = PyObject_CallFunctionObjArgs(update.get(), client.get(), domain, new_ip,
                                                    type, set_rr, record_id.get(), nullptr);
    if (result == nullptr) return Leave(kName, line::kTvUpdate);
    return result;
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
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "velmora",
    nullptr,  // no docstring
    -1,       // no per-module state
    nullptr,  // functions are bound after the imports, see Load()
    nullptr,
    nullptr,
    nullptr,
    nullptr,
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
        Ref message(PyUnicode_FromFormat("cannot import name %R", name_obj.get()));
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
    static const int kDefinitionLines[] = {line::kDefAliAccessKey, line::kDefGetDNSRecordId,
                                           line::kDefUpdateDomainRecord, line::kDefTarvex};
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
