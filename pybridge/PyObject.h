#pragma once

// Wrappers of Python object handles.
//
// A wrapper holds one raw handle and never changes the object's reference
// count: attaching, copying and destroying a wrapper leave the object alone.
// Operations with an object result report a failure through
// ReportPythonError and return an empty wrapper; logical and integer results
// fail quietly (false, -1), leaving the runtime's error pending. On an empty
// wrapper, without a PythonGuard on the calling thread, or once the
// interpreter is shut down, operations return their failure value without
// calling the runtime. Logical results are true for success and for "yes".

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "text/TextCodec.h"

struct _object;
typedef struct _object PyObject;
struct PyMethodDef;

namespace corvane::pybridge {

using text::Text;

class Py_Bytes;
class Py_Unicode;
class Py_Tuple;
class Py_List;
class Py_Module;
class Py_Number;

class Py_Object {
public:
    Py_Object() = default;
    explicit Py_Object(PyObject* handle) : handle_(handle) {}

    // Stores a non-null handle and answers true; for a null handle reports a
    // pending error, keeps the old handle and answers false.
    bool Attach(PyObject* handle);
    PyObject* Handle() const { return handle_; }
    bool Empty() const { return handle_ == nullptr; }

    bool HasAttr(const Py_Object& name) const;
    bool HasAttrString(const Text& name) const;
    Py_Object GetAttr(const Py_Object& name) const;
    Py_Object GetAttrString(const Text& name) const;
    bool SetAttr(const Py_Object& name, const Py_Object& value) const;
    bool SetAttrString(const Text& name, const Py_Object& value) const;
    bool DelAttr(const Py_Object& name) const;
    bool DelAttrString(const Text& name) const;
    // op: 0 <, 1 <=, 2 ==, 3 !=, 4 >, 5 >=
    Py_Object RichCompare(const Py_Object& other, int op) const;
    bool RichCompareBool(const Py_Object& other, int op) const;
    Py_Object Repr() const;
    Text ReprText() const;
    Text StrText() const;
    bool IsSubclass(const Py_Object& cls) const;
    bool IsCallable() const;
    // Without keyword arguments: PyObject_CallObject (no or empty `args`
    // calls with no arguments); with them, `args` must hold a tuple.
    Py_Object Call() const;
    Py_Object Call(const Py_Object& args) const;
    Py_Object Call(const Py_Object& args, const Py_Object& kwargs) const;
    // The format may ask for no value; an empty format calls with none.
    Py_Object CallFunction(const Text& format) const;
    std::ptrdiff_t Hash() const;
    bool IsTrue() const;
    Py_Object Type() const;
    std::ptrdiff_t Length() const;
    Py_Object GetItem(const Py_Object& key) const;
    bool SetItem(const Py_Object& key, const Py_Object& value) const;
    bool DelItem(const Py_Object& key) const;
    Py_Object Dir() const;
    Py_Object GetIter() const;
    // Gives the handle (a block of the runtime's allocator) back and empties
    // the wrapper.
    void FreeMemory();
    bool TypeCheck(PyObject* type) const;
    Py_Bytes AsBytes() const;
    Py_Unicode AsUnicode() const;
    Py_Tuple AsTuple() const;
    Py_List AsList() const;
    Py_Module AsModule() const;
    Py_Number AsNumber() const;

protected:
    PyObject* handle_ = nullptr;
};

class Py_Unicode : public Py_Object {
public:
    using Py_Object::Py_Object;
    bool Ready() const;
    // Decodes `text` with `encoding` (default "gbk", strict) into a new str.
    bool FromText(const Text& text, const Text& encoding = {});
    // Encodes with `encoding` (default "gbk", strict); empty when it cannot.
    Text ToText(const Text& encoding = {}) const;
    Text WideCharText() const;
    std::ptrdiff_t GetLength() const;
    Text UnicodeText() const;
};

class Py_Bytes : public Py_Object {
public:
    using Py_Object::Py_Object;
    // `size` < 0 means the whole array; a larger size than the array fails.
    bool FromBytes(const std::string& data, std::ptrdiff_t size = -1);
    std::ptrdiff_t Size() const;
    std::string ToBytes() const;
    Text RawText() const;
    const char* AsString() const;
};

class Py_Tuple : public Py_Object {
public:
    using Py_Object::GetItem;
    using Py_Object::Py_Object;
    using Py_Object::SetItem;
    bool New(std::ptrdiff_t size);
    std::ptrdiff_t Size() const;
    Py_Object GetItem(std::ptrdiff_t index) const;                    // borrowed
    bool SetItem(std::ptrdiff_t index, const Py_Object& item) const;  // hands the item over
    Py_Tuple GetSlice(std::ptrdiff_t low, std::ptrdiff_t high) const;
};

class Py_List : public Py_Object {
public:
    using Py_Object::GetItem;
    using Py_Object::Py_Object;
    using Py_Object::SetItem;
    bool New(std::ptrdiff_t size);
    std::ptrdiff_t Size() const;
    Py_Object GetItem(std::ptrdiff_t index) const;                    // borrowed
    bool SetItem(std::ptrdiff_t index, const Py_Object& item) const;  // hands the item over
    int Insert(std::ptrdiff_t index, const Py_Object& item) const;
    int Append(const Py_Object& item) const;
    Py_Object GetSlice(std::ptrdiff_t low, std::ptrdiff_t high) const;
    bool Sort() const;
    bool Reverse() const;
    Py_Tuple AsTupleCopy() const;
};

class Py_Number : public Py_Object {
public:
    using Py_Object::Py_Object;
    bool Check() const;
    Py_Number Add(const Py_Object& other) const;
    Py_Number Subtract(const Py_Object& other) const;
    Py_Number Multiply(const Py_Object& other) const;
    PyObject* NumberHandle() const { return Handle(); }
    bool NumberAttach(PyObject* handle) { return Attach(handle); }
    bool FromLong(long value);
    bool FromSize_t(std::size_t value);
    // The largest size_t value on failure.
    std::size_t AsSize_t() const;
};

// Dictionary operations that share a name with Py_Object's generic ones
// (GetItem, SetItem, DelItem with an object key) are the dictionary's own:
// GetItem gives a borrowed item and no error for a missing key.
class Py_Dict : public Py_Object {
public:
    using Py_Object::Py_Object;
    bool New();
    void Clear() const;
    bool Contains(const Py_Object& key) const;
    // The new dictionary's raw handle, not wrapped.
    PyObject* Copy() const;
    bool SetItem(const Py_Object& key, const Py_Object& value) const;
    bool SetItemString(const Text& key, const Py_Object& value) const;
    bool DelItem(const Py_Object& key) const;
    bool DelItemString(const Text& key) const;
    Py_Object GetItem(const Py_Object& key) const;                                    // borrowed
    Py_Object GetItemString(const Text& key) const;                                   // borrowed
    Py_Object SetDefault(const Py_Object& key, const Py_Object& defaultValue) const;  // borrowed
    Py_List Items() const;
    Py_List Keys() const;
    Py_List Values() const;
    std::ptrdiff_t Size() const;
    int Update(const Py_Object& other) const;
};

class Py_Module : public Py_Object {
public:
    using Py_Object::Py_Object;
    Py_Object GetNameObject() const;
    Text GetName() const;
    // Adds the functions of a table ended by a record with a null name. The
    // records are copied into a block that lives until the process ends (the
    // runtime keeps pointing into it); the texts they point to must live as
    // long.
    bool AddFunctions(const PyMethodDef* table) const;
    Py_Dict GetDict() const;
    Py_Unicode GetFilenameObject() const;
    bool NewModule(const Text& name);
};

// Imports a module by name; a failure is reported and gives an empty wrapper.
Py_Module ImportModule(const Text& name);

// Builds one value from a format that takes at most one value.
Py_Object BuildValue(const Text& format);
Py_Object BuildValue(const Text& format, long value);
Py_Object BuildValue(const Text& format, const char* text);
Py_Object BuildValue(const Text& format, PyObject* handle);

// A tuple of one str per text, None for an empty text.
Py_Object BuildArgumentTuple(const std::vector<Text>& texts);

// Calls module.<function>(*texts) and returns the str() of the result as GBK
// text. The function is looked up afresh on every call. Empty on failure
// (failures of the lookup, the argument build and the call are reported),
// and without a runtime call when the module wrapper is empty or the
// interpreter is not usable. The call's own new references are given back.
Text CallEntryPoint(const Py_Module& module, const std::vector<Text>& texts,
                    const Text& function = "Tarvex");

// A value handed to a module function by CallForItemTexts, built into a new
// Python object for the call only: a text (a str, None for the empty text,
// as the entry point's arguments are), a str, an integer or None, a truth
// value, or a tuple or list of such values.
class CallValue {
public:
    static CallValue FromText(const Text& text);
    // A str also for the empty text.
    static CallValue FromString(const Text& text);
    static CallValue FromInteger(std::optional<long> value);
    static CallValue FromTruth(bool value);
    static CallValue TupleOf(std::vector<CallValue> items);
    static CallValue ListOf(std::vector<CallValue> items);

    enum class Kind { kText, kString, kInteger, kNone, kTruth, kTuple, kList };
    Kind GetKind() const { return kind_; }
    const Text& GetText() const { return text_; }
    long GetInteger() const { return integer_; }
    const std::vector<CallValue>& Items() const { return items_; }

private:
    Kind kind_ = Kind::kNone;
    Text text_;
    long integer_ = 0;
    std::vector<CallValue> items_;
};

// What CallForItemTexts got back.
struct ItemTexts {
    bool called = false;  // the function returned
    bool list = false;    // ... a list
    // One per item of the list: its str() as GBK text (empty when GBK cannot
    // hold it), or none for None.
    std::vector<std::optional<Text>> items;
};

// Calls module.<function>(*arguments) and reads the result as a list of
// texts. Failures of the lookup, the build and the call are reported as
// CallEntryPoint's are; nothing reaches the runtime when the module wrapper
// is empty or the interpreter is not usable. The call's own new references
// (arguments, result) are given back before it returns.
ItemTexts CallForItemTexts(const Py_Module& module, const Text& function,
                           const std::vector<CallValue>& arguments);

}  // namespace corvane::pybridge
