/*
 * Implements the bridge's non-owning wrappers over runtime objects, the value builders and two
 * module-call helpers built on them. Each wrapper method first checks that its handles are set and
 * that Live() holds on the calling thread; otherwise it returns an empty wrapper, false, -1 or an
 * empty text without calling the runtime. Results go through Wrap and so through Attach, which
 * reports a null result and leaves the wrapper empty. References the bridge needs only within one
 * operation are held by OwnedRef and given back on scope exit. CallEntryPoint and CallForItemTexts
 * chain lookup, argument building, the call and text conversion, and clear any encoding error the
 * conversion leaves pending.
 */
#include "pybridge/PyObject.h"

#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>

#include "pybridge/HostState.h"
#include "pybridge/OwnedRef.h"
#include "pybridge/PythonHost.h"
#include "pybridge/Runtime.h"
#include "pybridge/WideText.h"
#include "sync/OwningLock.h"

// Short alias for the macro that routes each runtime entry point; every runtime call below goes
// through it unless it is a type-test macro.
#define PY CORVANE_PY

namespace corvane::pybridge {

using detail::Live;
using detail::OwnedRef;
using detail::Steal;

namespace {

// An empty encoding selects "gbk"; any other name is passed to the runtime unchanged.
const char* EncodingOr(const Text& encoding) { return encoding.empty() ? "gbk" : encoding.c_str(); }

// Builds a wrapper of type W around a handle without counting it; whether that handle is new or
// borrowed depends on the runtime call that produced it.
template <typename W>
W Wrap(PyObject* handle) {
    W wrapper;
    // On a null handle Attach reports the pending error and the wrapper stays empty.
    wrapper.Attach(handle);
    return wrapper;
}

// Adopts a new reference for the bridge's own use; a failure (null) is
// reported as Attach reports it.
OwnedRef Own(PyObject* result) {
    // Reporting happens before adopting, so callers only test the owner.
    if (!result) ReportPythonError();
    return Steal(result);
}

// Builds one value; the format takes at most the one value passed.
PyObject* BuildOne(const char* format, ...) {
    // Forwards the variable arguments as a va_list; each caller passes exactly as many values as
    // its format names.
    va_list args;
    va_start(args, format);
    PyObject* result = PY(Py_VaBuildValue)(format, args);
    va_end(args);
    return result;
}

// Method tables handed to the runtime. Functions made from a table keep
// pointing into it, so every table lives until the process ends.
sync::OwningLock<std::vector<std::unique_ptr<PyMethodDef[]>>> g_methodTables;

}  // namespace

// ---- Py_Object --------------------------------------------------------------

bool Py_Object::Attach(PyObject* handle) {
    // The old handle is overwritten without being given back, since wrappers hold no count; on
    // null the old handle is kept and the failure is reported.
    if (handle) {
        handle_ = handle;
        return true;
    }
    ReportPythonError();
    return false;
}

bool Py_Object::HasAttr(const Py_Object& name) const {
    if (!handle_ || !name.handle_ || !Live()) return false;
    // Only 1 counts as found.
    return PY(PyObject_HasAttr)(handle_, name.handle_) == 1;
}

bool Py_Object::HasAttrString(const Text& name) const {
    if (!handle_ || !Live()) return false;
    return PY(PyObject_HasAttrString)(handle_, name.c_str()) == 1;
}

Py_Object Py_Object::GetAttr(const Py_Object& name) const {
    if (!handle_ || !name.handle_ || !Live()) return {};
    // The runtime hands out a new reference that this wrapper does not count; callers adopt it,
    // e.g. with Steal as CallEntryPoint does.
    return Wrap<Py_Object>(PY(PyObject_GetAttr)(handle_, name.handle_));
}

Py_Object Py_Object::GetAttrString(const Text& name) const {
    if (!handle_ || !Live()) return {};
    return Wrap<Py_Object>(PY(PyObject_GetAttrString)(handle_, name.c_str()));
}

bool Py_Object::SetAttr(const Py_Object& name, const Py_Object& value) const {
    // An empty value would delete the attribute: that is DelAttr's job.
    if (!handle_ || !name.handle_ || !value.handle_ || !Live()) return false;
    return PY(PyObject_SetAttr)(handle_, name.handle_, value.handle_) == 0;
}

bool Py_Object::SetAttrString(const Text& name, const Py_Object& value) const {
    if (!handle_ || !value.handle_ || !Live()) return false;
    return PY(PyObject_SetAttrString)(handle_, name.c_str(), value.handle_) == 0;
}

bool Py_Object::DelAttr(const Py_Object& name) const {
    if (!handle_ || !name.handle_ || !Live()) return false;
    // A null value through SetAttr deletes the attribute; only -1 signals failure.
    return PY(PyObject_SetAttr)(handle_, name.handle_, nullptr) != -1;
}

bool Py_Object::DelAttrString(const Text& name) const {
    if (!handle_ || !Live()) return false;
    return PY(PyObject_SetAttrString)(handle_, name.c_str(), nullptr) != -1;
}

Py_Object Py_Object::RichCompare(const Py_Object& other, int op) const {
    if (!handle_ || !other.handle_ || !Live()) return {};
    // op is one of the runtime's comparison codes; the result is a new object, whereas
    // RichCompareBool folds an error (-1) into false.
    return Wrap<Py_Object>(PY(PyObject_RichCompare)(handle_, other.handle_, op));
}

bool Py_Object::RichCompareBool(const Py_Object& other, int op) const {
    if (!handle_ || !other.handle_ || !Live()) return false;
    return PY(PyObject_RichCompareBool)(handle_, other.handle_, op) == 1;
}

Py_Object Py_Object::Repr() const {
    if (!handle_ || !Live()) return {};
    return Wrap<Py_Object>(PY(PyObject_Repr)(handle_));
}

Text Py_Object::ReprText() const {
    if (!handle_ || !Live()) return {};
    // Own reports a failed repr; the temporary str is given back when repr leaves scope, after its
    // text has been copied.
    OwnedRef repr = Own(PY(PyObject_Repr)(handle_));
    // ToText uses the default encoding, so a repr it cannot encode gives an empty text with the
    // encoding error left pending.
    return repr ? repr.View<Py_Unicode>().ToText() : Text();
}

Text Py_Object::StrText() const {
    if (!handle_ || !Live()) return {};
    OwnedRef str = Own(PY(PyObject_Str)(handle_));
    return str ? str.View<Py_Unicode>().ToText() : Text();
}

bool Py_Object::IsSubclass(const Py_Object& cls) const {
    if (!handle_ || !cls.handle_ || !Live()) return false;
    return PY(PyObject_IsSubclass)(handle_, cls.handle_) == 1;
}

bool Py_Object::IsCallable() const {
    if (!handle_ || !Live()) return false;
    return PY(PyCallable_Check)(handle_) == 1;
}

Py_Object Py_Object::Call() const { return Call(Py_Object(), Py_Object()); }

Py_Object Py_Object::Call(const Py_Object& args) const { return Call(args, Py_Object()); }

Py_Object Py_Object::Call(const Py_Object& args, const Py_Object& kwargs) const {
    if (!handle_ || !Live()) return {};
    // Without keyword arguments a null args calls the object with no arguments.
    if (!kwargs.handle_) return Wrap<Py_Object>(PY(PyObject_CallObject)(handle_, args.handle_));
    // Nothing is reported here, since no runtime call was made.
    if (!args.handle_) return {};  // keyword arguments need an argument tuple
    return Wrap<Py_Object>(PY(PyObject_Call)(handle_, args.handle_, kwargs.handle_));
}

Py_Object Py_Object::CallFunction(const Text& format) const {
    if (!handle_ || !Live()) return {};
    // No values follow the format, so it must not name any.
    return Wrap<Py_Object>(PY(PyObject_CallFunction)(handle_, format.c_str()));
}

std::ptrdiff_t Py_Object::Hash() const {
    // -1 is both the answer for an empty or unusable wrapper and the runtime's own error value.
    if (!handle_ || !Live()) return -1;
    return PY(PyObject_Hash)(handle_);
}

bool Py_Object::IsTrue() const {
    if (!handle_ || !Live()) return false;
    // Only 1 is true; an error (-1) also reads as false.
    return PY(PyObject_IsTrue)(handle_) == 1;
}

Py_Object Py_Object::Type() const {
    if (!handle_ || !Live()) return {};
    return Wrap<Py_Object>(PY(PyObject_Type)(handle_));
}

std::ptrdiff_t Py_Object::Length() const {
    if (!handle_ || !Live()) return -1;
    return PY(PyObject_Length)(handle_);
}

Py_Object Py_Object::GetItem(const Py_Object& key) const {
    if (!handle_ || !key.handle_ || !Live()) return {};
    return Wrap<Py_Object>(PY(PyObject_GetItem)(handle_, key.handle_));
}

bool Py_Object::SetItem(const Py_Object& key, const Py_Object& value) const {
    if (!handle_ || !key.handle_ || !value.handle_ || !Live()) return false;
    return PY(PyObject_SetItem)(handle_, key.handle_, value.handle_) == 0;
}

bool Py_Object::DelItem(const Py_Object& key) const {
    if (!handle_ || !key.handle_ || !Live()) return false;
    return PY(PyObject_DelItem)(handle_, key.handle_) != -1;
}

Py_Object Py_Object::Dir() const {
    if (!handle_ || !Live()) return {};
    return Wrap<Py_Object>(PY(PyObject_Dir)(handle_));
}

Py_Object Py_Object::GetIter() const {
    if (!handle_ || !Live()) return {};
    return Wrap<Py_Object>(PY(PyObject_GetIter)(handle_));
}

void Py_Object::FreeMemory() {
    if (!handle_ || !Live()) return;
    PY(PyMem_Free)(handle_);
    handle_ = nullptr;
}

bool Py_Object::TypeCheck(PyObject* type) const {
    if (!handle_ || !type || !Live()) return false;
    // Py_TYPE is read directly, not through the routing macro; an exact match skips the subtype
    // call.
    PyTypeObject* own = Py_TYPE(handle_);
    PyTypeObject* wanted = reinterpret_cast<PyTypeObject*>(type);
    return own == wanted || PY(PyType_IsSubtype)(own, wanted) != 0;
}

// The As* conversions rewrap the same handle without any type check; a null handle is still
// reported through Attach.
Py_Bytes Py_Object::AsBytes() const { return Wrap<Py_Bytes>(handle_); }
Py_Unicode Py_Object::AsUnicode() const { return Wrap<Py_Unicode>(handle_); }
Py_Tuple Py_Object::AsTuple() const { return Wrap<Py_Tuple>(handle_); }
Py_List Py_Object::AsList() const { return Wrap<Py_List>(handle_); }
Py_Module Py_Object::AsModule() const { return Wrap<Py_Module>(handle_); }
Py_Number Py_Object::AsNumber() const { return Wrap<Py_Number>(handle_); }

// ---- Py_Unicode -------------------------------------------------------------

bool Py_Unicode::Ready() const {
    // Every str is ready on the runtimes we run on; the legacy readiness call
    // is gone from later ones.
    if (!handle_ || !Live()) return false;
    // PyUnicode_Check is a type test on the object itself, not a routed runtime call.
    return PyUnicode_Check(handle_);
}

bool Py_Unicode::FromText(const Text& text, const Text& encoding) {
    if (!Live()) return false;
    // The size is passed explicitly, so zero bytes inside text are decoded too.
    PyObject* str = PY(PyUnicode_Decode)(text.data(), static_cast<Py_ssize_t>(text.size()),
                                         EncodingOr(encoding), nullptr);
    if (!str) return false;  // left pending for the caller
    // Stored directly rather than through Attach; on failure the previous handle stays in place.
    handle_ = str;
    return true;
}

Text Py_Unicode::ToText(const Text& encoding) const {
    if (!handle_ || !Live()) return {};
    // The encoded bytes object is owned here; its buffer is copied into Text before bytes leaves
    // scope.
    OwnedRef bytes = Steal(PY(PyUnicode_AsEncodedString)(handle_, EncodingOr(encoding), nullptr));
    if (!bytes) return {};  // left pending for the caller
    const char* data = PY(PyBytes_AsString)(bytes.Get());
    // Text(data) reads up to the first zero byte, so the copy ends there.
    return data ? Text(data) : Text();
}

Text Py_Unicode::WideCharText() const {
    if (!handle_ || !Live()) return {};
    // The wide copy comes from the runtime's allocator; RuntimeMemory frees it with PyMem_Free
    // when wide leaves scope, after ReadWideText has copied it.
    detail::RuntimeMemory<wchar_t> wide(PY(PyUnicode_AsWideCharString)(handle_, nullptr));
    return wide ? ReadWideText(wide.get()) : Text();
}

std::ptrdiff_t Py_Unicode::GetLength() const {
    if (!handle_ || !Live()) return -1;
    return PY(PyUnicode_GetLength)(handle_);
}

Text Py_Unicode::UnicodeText() const {
    // The runtime's own wide form is gone from later runtimes; a wide copy
    // gives the same text.
    return WideCharText();
}

// ---- Py_Bytes ---------------------------------------------------------------

bool Py_Bytes::FromBytes(const std::string& data, std::ptrdiff_t size) {
    if (!Live()) return false;
    // A negative size means the whole string: for "abc", -1 gives 3 bytes, 2 gives "ab", and 5
    // returns false without a runtime call.
    if (size < 0) size = static_cast<std::ptrdiff_t>(data.size());
    if (static_cast<std::size_t>(size) > data.size()) return false;
    // Empty data can only come with size 0 here, and passes a null pointer, giving an empty bytes
    // object.
    return Attach(PY(PyBytes_FromStringAndSize)(data.empty() ? nullptr : data.data(), size));
}

std::ptrdiff_t Py_Bytes::Size() const {
    if (!handle_ || !Live()) return -1;
    return PY(PyBytes_Size)(handle_);
}

std::string Py_Bytes::ToBytes() const {
    if (!handle_ || !Live()) return {};
    const char* data = PY(PyBytes_AsString)(handle_);
    if (!data) return {};
    // The size is read separately, so bytes after an embedded zero are kept, unlike RawText.
    Py_ssize_t size = PY(PyBytes_Size)(handle_);
    if (size < 0) return {};
    return std::string(data, static_cast<std::size_t>(size));
}

Text Py_Bytes::RawText() const {
    if (!handle_ || !Live()) return {};
    const char* data = PY(PyBytes_AsString)(handle_);
    // Stops at the first zero byte.
    return data ? Text(data) : Text();
}

const char* Py_Bytes::AsString() const {
    if (!handle_ || !Live()) return nullptr;
    // The pointer refers into the bytes object's own buffer and is valid only while that object
    // lives.
    return PY(PyBytes_AsString)(handle_);
}

// ---- Py_Tuple ---------------------------------------------------------------

bool Py_Tuple::New(std::ptrdiff_t size) {
    if (!Live()) return false;
    // The new tuple's slots start empty and are meant to be filled through SetItem.
    return Attach(PY(PyTuple_New)(size));
}

std::ptrdiff_t Py_Tuple::Size() const {
    if (!handle_ || !Live()) return -1;
    return PY(PyTuple_Size)(handle_);
}

Py_Object Py_Tuple::GetItem(std::ptrdiff_t index) const {
    if (!handle_ || !Live()) return {};
    // PyTuple_GetItem lends its item, so this wrapper must not be adopted with Steal; an
    // out-of-range index gives null, reported through Attach.
    return Wrap<Py_Object>(PY(PyTuple_GetItem)(handle_, index));
}

bool Py_Tuple::SetItem(std::ptrdiff_t index, const Py_Object& item) const {
    if (!handle_ || item.Empty() || !Live()) return false;
    // PyTuple_SetItem takes over the item's reference, so the caller's reference passes to the
    // tuple.
    return PY(PyTuple_SetItem)(handle_, index, item.Handle()) == 0;
}

Py_Tuple Py_Tuple::GetSlice(std::ptrdiff_t low, std::ptrdiff_t high) const {
    if (!handle_ || !Live()) return {};
    return Wrap<Py_Tuple>(PY(PyTuple_GetSlice)(handle_, low, high));
}

// ---- Py_List ----------------------------------------------------------------

bool Py_List::New(std::ptrdiff_t size) {
    if (!Live()) return false;
    return Attach(PY(PyList_New)(size));
}

std::ptrdiff_t Py_List::Size() const {
    if (!handle_ || !Live()) return -1;
    return PY(PyList_Size)(handle_);
}

Py_Object Py_List::GetItem(std::ptrdiff_t index) const {
    if (!handle_ || !Live()) return {};
    // Borrowed, as for tuples.
    return Wrap<Py_Object>(PY(PyList_GetItem)(handle_, index));
}

bool Py_List::SetItem(std::ptrdiff_t index, const Py_Object& item) const {
    if (!handle_ || item.Empty() || !Live()) return false;
    // Takes over the item's reference, as Py_Tuple::SetItem does.
    return PY(PyList_SetItem)(handle_, index, item.Handle()) == 0;
}

int Py_List::Insert(std::ptrdiff_t index, const Py_Object& item) const {
    if (!handle_ || item.Empty() || !Live()) return -1;
    // Insert and Append add their own reference, so the caller keeps its own; the result is the
    // runtime's 0 or -1, and -1 for empty input.
    return PY(PyList_Insert)(handle_, index, item.Handle());
}

int Py_List::Append(const Py_Object& item) const {
    if (!handle_ || item.Empty() || !Live()) return -1;
    return PY(PyList_Append)(handle_, item.Handle());
}

Py_Object Py_List::GetSlice(std::ptrdiff_t low, std::ptrdiff_t high) const {
    if (!handle_ || !Live()) return {};
    // The slice is a new list, wrapped as a plain object.
    return Wrap<Py_Object>(PY(PyList_GetSlice)(handle_, low, high));
}

bool Py_List::Sort() const {
    if (!handle_ || !Live()) return false;
    return PY(PyList_Sort)(handle_) == 0;
}

bool Py_List::Reverse() const {
    if (!handle_ || !Live()) return false;
    return PY(PyList_Reverse)(handle_) == 0;
}

Py_Tuple Py_List::AsTupleCopy() const {
    if (!handle_ || !Live()) return {};
    // A new tuple holding the list's items as they are at the time of the call.
    return Wrap<Py_Tuple>(PY(PyList_AsTuple)(handle_));
}

// ---- Py_Number --------------------------------------------------------------

bool Py_Number::Check() const {
    if (!handle_ || !Live()) return false;
    return PY(PyNumber_Check)(handle_) == 1;
}

Py_Number Py_Number::Add(const Py_Object& other) const {
    if (!handle_ || other.Empty() || !Live()) return {};
    // Each arithmetic result is a new object in a Py_Number wrapper; an empty operand returns an
    // empty number without a runtime call.
    return Wrap<Py_Number>(PY(PyNumber_Add)(handle_, other.Handle()));
}

Py_Number Py_Number::Subtract(const Py_Object& other) const {
    if (!handle_ || other.Empty() || !Live()) return {};
    return Wrap<Py_Number>(PY(PyNumber_Subtract)(handle_, other.Handle()));
}

Py_Number Py_Number::Multiply(const Py_Object& other) const {
    if (!handle_ || other.Empty() || !Live()) return {};
    return Wrap<Py_Number>(PY(PyNumber_Multiply)(handle_, other.Handle()));
}

bool Py_Number::FromLong(long value) {
    if (!Live()) return false;
    return NumberAttach(PY(PyLong_FromLong)(value));
}

bool Py_Number::FromSize_t(std::size_t value) {
    if (!Live()) return false;
    return NumberAttach(PY(PyLong_FromSize_t)(value));
}

std::size_t Py_Number::AsSize_t() const {
    // The value for an empty or unusable number equals the runtime's own error result for
    // PyLong_AsSize_t, so one test covers both.
    if (!NumberHandle() || !Live()) return std::numeric_limits<std::size_t>::max();
    return PY(PyLong_AsSize_t)(NumberHandle());
}

// ---- Py_Dict ----------------------------------------------------------------

bool Py_Dict::New() {
    if (!Live()) return false;
    return Attach(PY(PyDict_New)());
}

void Py_Dict::Clear() const {
    if (!handle_ || !Live()) return;
    PY(PyDict_Clear)(handle_);
}

bool Py_Dict::Contains(const Py_Object& key) const {
    if (!handle_ || key.Empty() || !Live()) return false;
    // Only 1 means found; an error reads as not found.
    return PY(PyDict_Contains)(handle_, key.Handle()) == 1;
}

PyObject* Py_Dict::Copy() const {
    if (!handle_ || !Live()) return nullptr;
    // The new copy's reference is returned raw, for the caller to own.
    return PY(PyDict_Copy)(handle_);
}

bool Py_Dict::SetItem(const Py_Object& key, const Py_Object& value) const {
    if (!handle_ || key.Empty() || value.Empty() || !Live()) return false;
    // PyDict_SetItem takes its own references to key and value, unlike the tuple and list SetItem.
    return PY(PyDict_SetItem)(handle_, key.Handle(), value.Handle()) == 0;
}

bool Py_Dict::SetItemString(const Text& key, const Py_Object& value) const {
    if (!handle_ || value.Empty() || !Live()) return false;
    return PY(PyDict_SetItemString)(handle_, key.c_str(), value.Handle()) == 0;
}

bool Py_Dict::DelItem(const Py_Object& key) const {
    if (!handle_ || key.Empty() || !Live()) return false;
    return PY(PyDict_DelItem)(handle_, key.Handle()) == 0;
}

bool Py_Dict::DelItemString(const Text& key) const {
    if (!handle_ || !Live()) return false;
    return PY(PyDict_DelItemString)(handle_, key.c_str()) == 0;
}

Py_Object Py_Dict::GetItem(const Py_Object& key) const {
    if (!handle_ || key.Empty() || !Live()) return {};
    // PyDict_GetItem lends the value; a missing key gives an empty wrapper.
    return Wrap<Py_Object>(PY(PyDict_GetItem)(handle_, key.Handle()));
}

Py_Object Py_Dict::GetItemString(const Text& key) const {
    if (!handle_ || !Live()) return {};
    return Wrap<Py_Object>(PY(PyDict_GetItemString)(handle_, key.c_str()));
}

Py_Object Py_Dict::SetDefault(const Py_Object& key, const Py_Object& defaultValue) const {
    if (!handle_ || key.Empty() || defaultValue.Empty() || !Live()) return {};
    // The result is borrowed from the dict: the value already stored, or defaultValue once it has
    // been inserted.
    return Wrap<Py_Object>(PY(PyDict_SetDefault)(handle_, key.Handle(), defaultValue.Handle()));
}

Py_List Py_Dict::Items() const {
    if (!handle_ || !Live()) return {};
    // Items, Keys and Values each return a new list holding the dict's contents at the time of the
    // call.
    return Wrap<Py_List>(PY(PyDict_Items)(handle_));
}

Py_List Py_Dict::Keys() const {
    if (!handle_ || !Live()) return {};
    return Wrap<Py_List>(PY(PyDict_Keys)(handle_));
}

Py_List Py_Dict::Values() const {
    if (!handle_ || !Live()) return {};
    return Wrap<Py_List>(PY(PyDict_Values)(handle_));
}

std::ptrdiff_t Py_Dict::Size() const {
    if (!handle_ || !Live()) return -1;
    return PY(PyDict_Size)(handle_);
}

int Py_Dict::Update(const Py_Object& other) const {
    if (!handle_ || other.Empty() || !Live()) return -1;
    // 0 on success, -1 on failure or empty input.
    return PY(PyDict_Update)(handle_, other.Handle());
}

// ---- Py_Module and the module facade -----------------------------------------

Py_Object Py_Module::GetNameObject() const {
    if (!handle_ || !Live()) return {};
    // The name object is a new reference.
    return Wrap<Py_Object>(PY(PyModule_GetNameObject)(handle_));
}

Text Py_Module::GetName() const {
    // Adopts that new reference so it is given back once its text has been read; an empty wrapper
    // gives an empty text.
    OwnedRef name = Steal(GetNameObject());
    return name ? name.View<Py_Unicode>().ToText() : Text();
}

bool Py_Module::AddFunctions(const PyMethodDef* table) const {
    if (!handle_ || !table || !Live()) return false;
    // Counts entries up to the terminating one whose ml_name is null: for a table of two functions
    // count is 2, and count + 1 entries, terminator included, are copied.
    std::size_t count = 0;
    while (table[count].ml_name) ++count;
    PyMethodDef* block = nullptr;
    {
        auto copy = std::make_unique<PyMethodDef[]>(count + 1);
        std::memcpy(static_cast<void*>(copy.get()), table, sizeof(PyMethodDef) * (count + 1));
        block = copy.get();
        // The copy is stored before the runtime sees it; moving the unique_ptr keeps the block's
        // address, so block stays valid for the rest of the process.
        g_methodTables.Acquire()->push_back(std::move(copy));
    }
    // The copy stays stored even if the runtime rejects the table.
    return PY(PyModule_AddFunctions)(handle_, block) == 0;
}

Py_Dict Py_Module::GetDict() const {
    if (!handle_ || !Live()) return {};
    // PyModule_GetDict lends the dict.
    return Wrap<Py_Dict>(PY(PyModule_GetDict)(handle_));
}

Py_Unicode Py_Module::GetFilenameObject() const {
    if (!handle_ || !Live()) return {};
    // The filename object is a new reference.
    return Wrap<Py_Unicode>(PY(PyModule_GetFilenameObject)(handle_));
}

bool Py_Module::NewModule(const Text& name) {
    if (!Live()) return false;
    // The name becomes a str through BuildValue; nameObject gives it back on return, after the
    // module has been created from it.
    OwnedRef nameObject = Steal(BuildValue("s", name.c_str()));
    if (!nameObject) return false;
    return Attach(PY(PyModule_NewObject)(nameObject.Get()));
}

Py_Module ImportModule(const Text& name) {
    if (!Live()) return {};
    // A new reference to the imported module; a failed import is reported through Attach.
    return Wrap<Py_Module>(PY(PyImport_ImportModule)(name.c_str()));
}

Py_Object BuildValue(const Text& format) {
    if (!Live()) return {};
    // Each overload passes the one value its format consumes; an empty format gives None.
    return Wrap<Py_Object>(BuildOne(format.c_str()));
}

Py_Object BuildValue(const Text& format, long value) {
    if (!Live()) return {};
    return Wrap<Py_Object>(BuildOne(format.c_str(), value));
}

Py_Object BuildValue(const Text& format, const char* text) {
    if (!Live()) return {};
    return Wrap<Py_Object>(BuildOne(format.c_str(), text));
}

Py_Object BuildValue(const Text& format, PyObject* handle) {
    if (!Live()) return {};
    return Wrap<Py_Object>(BuildOne(format.c_str(), handle));
}

namespace {

// Item by item, each through a one-value build: "u" gives a str for a wide
// string and None for a null one. Empty on failure, the error left pending:
// a half-built tuple is given back before the failure is reported.
OwnedRef NewArgumentTuple(const std::vector<Text>& texts) {
    // Sized up front; each slot is then filled in order.
    OwnedRef tuple = Steal(PY(PyTuple_New)(static_cast<Py_ssize_t>(texts.size())));
    if (!tuple) return {};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        WideBuffer wide = ToWideText(texts[i]);
        // An empty wide buffer is passed as null, so that item becomes None rather than an empty
        // str.
        OwnedRef item = Steal(BuildOne("u", wide.empty() ? nullptr : wide.data()));
        // Returning here gives back the partly filled tuple, with the error still pending.
        if (!item) return {};
        PY(PyTuple_SetItem)(tuple.Get(), static_cast<Py_ssize_t>(i), item.Release());  // steals
    }
    return tuple;
}

}  // namespace

Py_Object BuildArgumentTuple(const std::vector<Text>& texts) {
    // On failure the released null reaches Attach, which reports the error NewArgumentTuple left
    // pending.
    if (!Live()) return {};
    // The caller receives the new reference.
    return Wrap<Py_Object>(NewArgumentTuple(texts).Release());
}

Text CallEntryPoint(const Py_Module& module, const std::vector<Text>& texts, const Text& function) {
    if (module.Empty() || !Live()) return {};
    OwnedRef result;
    {
        // The entry point and its arguments are given back as soon as the
        // call returns.
        OwnedRef entry = Steal(module.GetAttrString(function));
        // A missing function has already been reported when GetAttrString's null went through
        // Attach.
        if (!entry) return {};
        OwnedRef args = Steal(BuildArgumentTuple(texts));
        // A failed tuple build has already been reported the same way, in BuildArgumentTuple.
        if (!args) return {};
        // The call's new reference is adopted into result, which outlives the block.
        result = Steal(entry.View().Call(args.View()));
    }
    if (!result) return {};
    // StrText converts with the default encoding.
    Text text = result.View().StrText();
    // A result that GBK cannot hold gives an empty text; its encoding error
    // must not be left for the next call to trip over.
    if (text.empty() && Live() && PY(PyErr_Occurred)()) PY(PyErr_Clear)();
    return text;
}

// ---- values for module calls ---------------------------------------------------

CallValue CallValue::FromText(const Text& text) {
    CallValue value;
    value.kind_ = Kind::kText;
    value.text_ = text;
    return value;
}

CallValue CallValue::FromString(const Text& text) {
    // Same as FromText except for the kind, which makes NewValue build an empty text as an empty
    // str rather than None.
    CallValue value = FromText(text);
    value.kind_ = Kind::kString;
    return value;
}

CallValue CallValue::FromInteger(std::optional<long> integer) {
    CallValue value;
    // An absent integer leaves the value as default-constructed.
    if (integer) {
        value.kind_ = Kind::kInteger;
        value.integer_ = *integer;
    }
    return value;
}

CallValue CallValue::FromTruth(bool truth) {
    CallValue value;
    value.kind_ = Kind::kTruth;
    // The truth value is kept in integer_ as 1 or 0 and built with PyBool_FromLong.
    value.integer_ = truth ? 1 : 0;
    return value;
}

CallValue CallValue::TupleOf(std::vector<CallValue> items) {
    CallValue value;
    value.kind_ = Kind::kTuple;
    // Items are moved in; TupleOf and ListOf differ only in kind.
    value.items_ = std::move(items);
    return value;
}

CallValue CallValue::ListOf(std::vector<CallValue> items) {
    CallValue value;
    value.kind_ = Kind::kList;
    value.items_ = std::move(items);
    return value;
}

namespace {

// A new object for `value`; empty on failure, the error left pending (a
// half-built container is given back first).
OwnedRef NewValue(const CallValue& value) {
    // Recurses into containers: TupleOf({FromText("x"), FromInteger(3),
    // ListOf({FromTruth(true)})}) builds ("x", 3, [True]).
    switch (value.GetKind()) {
        case CallValue::Kind::kText: {
            WideBuffer wide = ToWideText(value.GetText());
            // An empty wide buffer passes null, which "u" builds as None.
            return Steal(BuildOne("u", wide.empty() ? nullptr : wide.data()));
        }
        case CallValue::Kind::kString: {
            // "u" makes None of a null buffer: an empty one is an empty str.
            static const wchar_t kEmpty[] = L"";
            WideBuffer wide = ToWideText(value.GetText());
            return Steal(BuildOne("u", wide.empty() ? kEmpty : wide.data()));
        }
        case CallValue::Kind::kInteger:
            return Steal(PY(PyLong_FromLong)(value.GetInteger()));
        case CallValue::Kind::kNone:
            // An empty format builds None.
            return Steal(BuildOne(""));
        case CallValue::Kind::kTruth:
            return Steal(PY(PyBool_FromLong)(value.GetInteger()));
        case CallValue::Kind::kTuple:
        case CallValue::Kind::kList: {
            const bool tuple = value.GetKind() == CallValue::Kind::kTuple;
            const auto size = static_cast<Py_ssize_t>(value.Items().size());
            // Sized up front so each slot is set by index.
            OwnedRef container = Steal(tuple ? PY(PyTuple_New)(size) : PY(PyList_New)(size));
            if (!container) return {};
            for (Py_ssize_t i = 0; i < size; ++i) {
                OwnedRef item = NewValue(value.Items()[static_cast<std::size_t>(i)]);
                // A failed inner item returns empty here, giving back the partly filled container
                // with the error pending.
                if (!item) return {};
                // Both steal the item.
                const int set = tuple ? PY(PyTuple_SetItem)(container.Get(), i, item.Release())
                                      : PY(PyList_SetItem)(container.Get(), i, item.Release());
                // On a rejected set the container is given back, and the empty result signals
                // failure.
                if (set != 0) return {};
            }
            return container;
        }
    }
    // Reached only for a kind the switch does not list; gives an empty owner.
    return {};
}

}  // namespace

ItemTexts CallForItemTexts(const Py_Module& module, const Text& function,
                           const std::vector<CallValue>& arguments) {
    ItemTexts answer;
    if (module.Empty() || !Live()) return answer;
    OwnedRef result;
    {
        OwnedRef entry = Steal(module.GetAttrString(function));
        if (!entry) return answer;
        // The arguments are wrapped as one tuple through the same builder, so each CallValue
        // becomes one positional argument.
        OwnedRef args = NewValue(CallValue::TupleOf(arguments));
        if (!args) {
            // NewValue leaves its error pending without reporting it, so it is reported here.
            ReportPythonError();
            return answer;
        }
        result = Steal(entry.View().Call(args.View()));
    }
    if (!result) return answer;
    // called is set only once the call has returned an object.
    answer.called = true;
    // PyList_Check also accepts subclasses of list; any other result leaves items empty and list
    // unset.
    if (!PyList_Check(result.Get())) return answer;
    answer.list = true;
    // None is a single shared object, so identity with this reference finds None items, which
    // become nullopt rather than an empty text.
    const OwnedRef none = Steal(BuildOne(""));
    const Py_ssize_t size = PY(PyList_Size)(result.Get());
    for (Py_ssize_t i = 0; i < size; ++i) {
        // Borrowed from the list: wrapped below without being counted or given back.
        PyObject* item = PY(PyList_GetItem)(result.Get(), i);  // borrowed
        if (item == none.Get()) {
            answer.items.emplace_back(std::nullopt);
            continue;
        }
        // StrText reports a failed str() itself; only an encoding failure is left pending.
        Text text = Py_Object(item).StrText();
        // An item GBK cannot hold gives an empty text; its encoding error
        // must not be left for the next call to trip over.
        if (text.empty() && Live() && PY(PyErr_Occurred)()) PY(PyErr_Clear)();
        answer.items.emplace_back(std::move(text));
    }
    return answer;
}

}  // namespace corvane::pybridge
