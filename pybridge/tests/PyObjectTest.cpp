// Wrappers, value wrappers and the module facade against the real runtime,
// started once for the process from the build's dist folder.

#include <Python.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "files/ProgramFolder.h"
#include "pybridge/OwnedRef.h"
#include "pybridge/PythonHost.h"
#include "pybridge/Runtime.h"
#include "pybridge/tests/TestRuntime.h"
#include "tests/support/TempFolder.h"
#include "text/TextCodec.h"

namespace corvane::pybridge {
namespace {

using text::Utf8ToGbk;

const char* kModuleSource = R"py(
def Tarvex(key_id, secret, region, domain, rr, kind, value):
    return "|".join("None" if a is None else a for a in (key_id, secret, region, domain, rr, kind, value))

def other(*args):
    return "other:%d" % len(args)

def describe(*args):
    return repr(args)

def count_args(*args, **kwargs):
    return "%d %s" % (len(args), sorted(kwargs.items()))

def outside_gbk(*args):
    return "smile \U0001F600"

def fails(*args):
    raise ValueError("坏了")

KEPT_RESULT = "留下的结果"
KEPT_ARGS = None
def keeps(*args):
    global KEPT_ARGS
    KEPT_ARGS = args
    return KEPT_RESULT

KEPT_ERROR = ValueError("留下的错误")
def raises_kept(*args):
    raise KEPT_ERROR

# For values handed over as they are: each argument's type and value, as a list of texts.
def shapes(*args):
    def shape(v):
        if isinstance(v, (tuple, list)):
            return type(v).__name__ + "(" + ",".join(shape(i) for i in v) + ")"
        return type(v).__name__ + ":" + repr(v)
    return [shape(a) for a in args]

def items(*args):
    return list(args)

def not_a_list(*args):
    return tuple(args)

def outside_gbk_items(*args):
    return ["smile \U0001F600", "ok"]

KEPT_ITEMS = ["留下的项", None]
def keeps_items(*args):
    global KEPT_ARGS
    KEPT_ARGS = args
    return KEPT_ITEMS
)py";

// One call of the error handler. The type is compared with builtins by identity.
struct Reported {
    PyObject* type;
    Text text;
};

// Filled by the handler that SetUp passes to Initialize. Tests clear it before they count reports.
std::vector<Reported> g_reports;
testkit::TempFolder* g_folder = nullptr;
std::filesystem::path g_root;
std::string g_searchPath;  // file-system bytes; the root's name is ASCII
// A heap object so that TearDown can destroy it at a chosen point: its destructor finalises the
// runtime.
PythonHost* g_host = nullptr;

class InterpreterEnvironment : public ::testing::Environment {
public:
    // The order matters. The library path is set before any runtime call. Changing to the root
    // makes the search path's empty entry (the working directory) the program folder. Initialize
    // then makes this thread the initialising thread and gives the GIL back.
    void SetUp() override {
        g_folder = new testkit::TempFolder("interp");
        g_root = testing::MakeProgramFolder(g_folder->Path(), {"bridgecheck", kModuleSource});
        SetRuntimeLibraryPath(testing::DistLibrary());
        ASSERT_EQ(chdir(g_root.c_str()), 0);
        g_searchPath = files::StartupSearchPath(g_root.string());
        g_host = new PythonHost;
        ASSERT_TRUE(g_host->Initialize(g_searchPath, {}, [](const PythonError& e) {
            g_reports.push_back({e.type.Handle(), e.text});
        }));
    }
    // The host is deleted first, so the runtime is finalised before the folder holding its library
    // and modules is removed.
    void TearDown() override {
        delete g_host;
        delete g_folder;
    }
};

// Registered during static initialisation, so gtest runs SetUp before any test. gtest takes
// ownership of the environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new InterpreterEnvironment);

// guard_ is declared before the other members, so it is destroyed after them: kept_ and the module
// wrappers end while the GIL is still held.
class PyObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(guard_.Usable());
        g_reports.clear();
        module_ = ImportModule("bridgecheck");
        ASSERT_FALSE(module_.Empty());
        builtins_ = ImportModule("builtins");
    }
    // Every test must leave no error pending. Operations that leave an error for their caller are
    // followed by ClearPending.
    void TearDown() override { EXPECT_EQ(CORVANE_PY(PyErr_Occurred)(), nullptr); }

    // Used only to compare handles by identity with reported types and with results of Type().
    PyObject* Builtin(const char* name) { return builtins_.GetAttrString(name).Handle(); }
    // The wrappers never give a reference back: a new one a test makes is
    // kept here and given back when the test ends, so that nothing it made
    // outlives it (LeakSanitizer would report it at exit).
    template <typename W>
    W Keep(W made) {
        // Steal adopts the reference that the making call returned, without adding one, so kept_
        // gives back exactly that reference while the wrapper goes on using the handle.
        if (!made.Empty()) kept_.push_back(detail::Steal(made.Handle()));
        return made;
    }
    // Goes UTF-8 literal, then GBK, then str. A failed FromText marks the test as failed and
    // returns the empty wrapper.
    Py_Object Str(const char* utf8) {
        Py_Unicode s;
        EXPECT_TRUE(s.FromText(Utf8ToGbk(utf8)));
        return Keep(s);
    }
    Py_Object Int(long v) { return Keep(BuildValue("l", v)); }
    // For operations whose integer or logical failure leaves the error pending instead of
    // reporting it.
    void ClearPending() { CORVANE_PY(PyErr_Clear)(); }

    PythonGuard guard_;
    Py_Module module_;
    Py_Module builtins_;
    std::vector<detail::OwnedRef> kept_;  // given back while guard_ is held
};

// ---- Host ------------------------------------------------------------------

TEST_F(PyObjectTest, InterpreterRunsOnTheGivenPathWithGbkStreams) {
    EXPECT_TRUE(PythonHost::IsRunning());
    // Tied to the 3.11 runtime the build uses.
    EXPECT_EQ(g_host->GetVersion().substr(0, 5), "3.11.");
    // The runtime renders the path it was given without the empty last entry.
    EXPECT_EQ(g_host->GetPath() + ":", g_searchPath);
    EXPECT_EQ(g_host->GetPythonHome(), "");
    Py_Module sys = ImportModule("sys");
    // Initialize was given an empty encoding, which makes it default to gbk.
    EXPECT_EQ(sys.GetAttrString("stdout").GetAttrString("encoding").StrText(), "gbk");
    // File names are UTF-8 whatever the locale.
    EXPECT_EQ(sys.GetAttrString("flags").GetAttrString("utf8_mode").StrText(), "1");
    // Five entries below the program folder, then the empty entry: the working
    // directory, which is the program folder.
    std::string root = g_root.string();
    std::string expected = "['" + root + "/Profiles', '" + root + "/Profiles/dll', '" + root +
                           "/Profiles/lib', '" + root + "/Profiles/packages', '" + root +
                           "/Profiles/packages/Velmora', '" + root + "']";
    EXPECT_EQ(sys.GetAttrString("path").StrText(), expected);
    // The standard library's compiled modules come from Profiles/dll.
    for (const char* name : {"json", "ssl", "hashlib", "_codecs_cn"}) {
        EXPECT_FALSE(ImportModule(name).Empty()) << name;
    }
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(PyObjectTest, SettersDoNothingOnceTheInterpreterRuns) {
    // SetPath and SetStandardStreamEncoding act only before start-up: the path stays the same and
    // the setter returns false.
    g_host->SetPath("/elsewhere:");
    EXPECT_EQ(g_host->GetPath() + ":", g_searchPath);
    EXPECT_FALSE(g_host->SetStandardStreamEncoding("utf-8"));
}

// ---- Py_Object -------------------------------------------------------------

TEST_F(PyObjectTest, CopyingAndDestroyingAWrapperLeavesTheObjectAlone) {
    // Str's reference is held by kept_. Wrappers hold no reference of their own, so copying and
    // assigning leave the count as it was.
    Py_Object original = Str("中文 text");
    Py_ssize_t before = Py_REFCNT(original.Handle());
    {
        Py_Object copy = original;
        EXPECT_EQ(copy.Handle(), original.Handle());
        Py_Object assigned;
        assigned = copy;
        EXPECT_EQ(Py_REFCNT(original.Handle()), before);
    }
    EXPECT_EQ(Py_REFCNT(original.Handle()), before);
    EXPECT_EQ(original.StrText(), Utf8ToGbk("中文 text"));
}

TEST_F(PyObjectTest, MissingAttributeIsReportedOnceAndCleared) {
    // A failure that should yield an object is reported once and cleared, so nothing stays
    // pending.
    Py_Object missing = module_.GetAttrString("no_such_name");
    EXPECT_TRUE(missing.Empty());
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].type, Builtin("AttributeError"));
    EXPECT_NE(g_reports[0].text.find("no_such_name"), std::string::npos);
    EXPECT_EQ(CORVANE_PY(PyErr_Occurred)(), nullptr);
}

TEST_F(PyObjectTest, AttachOfNullKeepsTheHandleAndReportsOnlyAPendingError) {
    Py_Object object = Str("kept");
    // A null handle with no error pending gives false and no report: the handler sees only errors
    // that are actually pending.
    EXPECT_FALSE(object.Attach(nullptr));
    EXPECT_EQ(object.StrText(), "kept");
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(PyObjectTest, FailedLogicalOperationsReportNothing) {
    Py_Object number = Int(5);
    // An int takes no new attributes. These failures return false and leave the error pending
    // without a report.
    EXPECT_FALSE(number.SetAttrString("x", Str("v")));
    EXPECT_FALSE(number.SetAttr(Str("x"), Str("v")));
    EXPECT_TRUE(g_reports.empty());
    EXPECT_NE(CORVANE_PY(PyErr_Occurred)(), nullptr);  // left for the caller
    ClearPending();
    // An empty value is refused rather than deleting the attribute.
    EXPECT_FALSE(module_.SetAttrString("other", Py_Object()));
    EXPECT_TRUE(module_.HasAttrString("other"));
}

TEST_F(PyObjectTest, LogicalResultsAreTrueForYesAndForSuccess) {
    EXPECT_TRUE(module_.HasAttrString("Tarvex"));
    EXPECT_FALSE(module_.HasAttrString("nothing_here"));
    EXPECT_TRUE(module_.HasAttr(Str("other")));
    EXPECT_FALSE(module_.HasAttr(Str("nothing_here")));

    EXPECT_TRUE(module_.SetAttrString("temp", Int(1)));
    EXPECT_TRUE(module_.DelAttrString("temp"));
    // The second delete fails and leaves the error pending, so it is cleared before the list part.
    EXPECT_FALSE(module_.DelAttrString("temp"));
    ClearPending();

    Py_List list;
    ASSERT_TRUE(list.New(0));
    // Append returns 0 or -1 as the runtime does, while Sort and Reverse return true on success.
    for (long v : {3, 1, 2}) EXPECT_EQ(list.Append(Int(v)), 0);
    EXPECT_TRUE(list.Sort());
    EXPECT_EQ(list.StrText(), "[1, 2, 3]");
    EXPECT_TRUE(list.Reverse());
    EXPECT_EQ(list.StrText(), "[3, 2, 1]");
    EXPECT_EQ(list.Append(Str("x")), 0);
    // Comparing int with str raises; Sort returns false and leaves the error pending.
    EXPECT_FALSE(list.Sort());  // int and str do not compare
    ClearPending();
    EXPECT_FALSE(Py_List().Sort());

    EXPECT_TRUE(Int(2).RichCompareBool(Int(3), Py_LT));
    EXPECT_FALSE(Int(2).RichCompareBool(Int(3), Py_GT));
    // RichCompare returns an object, here True, whose text form is checked.
    EXPECT_EQ(Int(2).RichCompare(Int(2), Py_EQ).StrText(), "True");
    EXPECT_TRUE(module_.GetAttrString("other").IsCallable());
    EXPECT_FALSE(Int(0).IsTrue());
    // bool is a subclass of int, but not the other way round.
    EXPECT_TRUE(Py_Object(Builtin("bool")).IsSubclass(Py_Object(Builtin("int"))));
    EXPECT_FALSE(Py_Object(Builtin("int")).IsSubclass(Py_Object(Builtin("bool"))));
}

TEST_F(PyObjectTest, CallWithoutArgumentsAndWithKeywords) {
    Py_Object fn = module_.GetAttrString("count_args");
    EXPECT_EQ(Keep(fn.Call()).StrText(), "0 []");
    // An empty format string calls with no arguments, the same as Call().
    EXPECT_EQ(Keep(fn.CallFunction("")).StrText(), "0 []");
    EXPECT_EQ(Keep(fn.Call(Keep(BuildArgumentTuple({"a", "b"})))).StrText(), "2 []");
    Py_Dict kwargs;
    ASSERT_TRUE(kwargs.New());
    Keep(kwargs);
    ASSERT_TRUE(kwargs.SetItemString("k", Int(7)));
    // count_args prints the number of positional arguments and the sorted keyword items: one
    // argument, k=7.
    EXPECT_EQ(Keep(fn.Call(Keep(BuildArgumentTuple({"a"})), kwargs)).StrText(), "1 [('k', 7)]");
    // Keyword arguments without an argument tuple are refused.
    EXPECT_TRUE(fn.Call(Py_Object(), kwargs).Empty());
    EXPECT_TRUE(g_reports.empty());
    // A raising call is reported with the exception's text.
    EXPECT_TRUE(module_.GetAttrString("fails").Call().Empty());
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].type, Builtin("ValueError"));
    EXPECT_EQ(g_reports[0].text, Utf8ToGbk("坏了"));
}

TEST_F(PyObjectTest, GenericProtocol) {
    Py_List items;
    ASSERT_TRUE(items.New(0));
    items.Append(Str("a"));
    items.Append(Str("b"));
    EXPECT_EQ(items.Length(), 2);
    EXPECT_EQ(items.GetItem(Int(1)).StrText(), "b");
    EXPECT_TRUE(items.SetItem(Int(0), Str("z")));
    EXPECT_TRUE(items.DelItem(Int(1)));
    EXPECT_EQ(items.ReprText(), "['z']");
    EXPECT_EQ(Keep(items.Repr()).StrText(), "['z']");
    EXPECT_EQ(items.Type().Handle(), Builtin("list"));
    EXPECT_FALSE(items.GetIter().Empty());
    EXPECT_FALSE(module_.Dir().Empty());
    EXPECT_EQ(Str("h").Hash(), Str("h").Hash());
    // Length of an int gives -1 and leaves its error pending, unreported; ClearPending clears it.
    EXPECT_EQ(Int(1).Length(), -1);
    ClearPending();
    // After the delete the list holds one item, so index 5 raises. Being an object-returning call,
    // it is reported.
    EXPECT_TRUE(items.GetItem(Int(5)).Empty());
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].type, Builtin("IndexError"));
}

TEST_F(PyObjectTest, ConversionsKeepTheHandleAndTypeCheckFollowsSubclasses) {
    Py_List list;
    ASSERT_TRUE(list.New(0));
    Py_Tuple asTuple = list.AsTuple();
    // AsTuple and AsBytes only give the same handle another wrapper type; nothing is checked or
    // converted.
    EXPECT_EQ(asTuple.Handle(), list.Handle());  // nothing converted
    EXPECT_EQ(list.AsBytes().Handle(), list.Handle());
    EXPECT_TRUE(Py_Object().AsUnicode().Empty());
    EXPECT_TRUE(g_reports.empty());

    // BuildValue("O") returns the True object itself, so TypeCheck can be tried on bool, int and
    // str.
    Py_Object yes = BuildValue("O", Builtin("True"));
    EXPECT_TRUE(yes.TypeCheck(Builtin("bool")));
    EXPECT_TRUE(yes.TypeCheck(Builtin("int")));
    EXPECT_FALSE(yes.TypeCheck(Builtin("str")));
    // A null type gives false rather than calling the runtime's check.
    EXPECT_FALSE(yes.TypeCheck(nullptr));
}

TEST_F(PyObjectTest, FreeMemoryGivesTheBlockBackAndEmptiesTheWrapper) {
    Py_Object empty;
    empty.FreeMemory();
    EXPECT_TRUE(empty.Empty());
    // The block comes from the runtime's allocator and is wrapped only so that FreeMemory can give
    // it back. Nothing else may use it as an object.
    Py_Object block(reinterpret_cast<PyObject*>(CORVANE_PY(PyMem_Malloc)(64)));
    ASSERT_FALSE(block.Empty());
    block.FreeMemory();
    EXPECT_TRUE(block.Empty());
}

// ---- Value wrappers --------------------------------------------------------

TEST_F(PyObjectTest, UnicodeRoundTripsGbkText) {
    // Includes the empty text. All of these characters are in the basic plane, so GetLength (code
    // points) equals the wide string's length.
    for (const char* utf8 : {"", "abc", "阿里云解析", "记录 www.例子.cn ×"}) {
        Py_Unicode s;
        ASSERT_TRUE(s.FromText(Utf8ToGbk(utf8))) << utf8;
        Keep(s);
        EXPECT_TRUE(s.Ready());
        EXPECT_EQ(s.ToText(), Utf8ToGbk(utf8)) << utf8;
        EXPECT_EQ(s.WideCharText(), Utf8ToGbk(utf8));
        EXPECT_EQ(s.UnicodeText(), Utf8ToGbk(utf8));
        EXPECT_EQ(s.GetLength(),
                  static_cast<std::ptrdiff_t>(text::GbkToWide(Utf8ToGbk(utf8)).size()));
        // The same str encoded as UTF-8 gives back the source literal's bytes.
        EXPECT_EQ(s.ToText("utf-8"), utf8);
    }
    EXPECT_TRUE(g_reports.empty());
    EXPECT_FALSE(Int(3).AsUnicode().Ready());
}

TEST_F(PyObjectTest, TextOutsideGbkGivesEmptyTextWithoutAReport) {
    Py_Unicode s;
    // A character outside GBK, given as UTF-8 bytes. ToText with the default GBK gives "" and
    // leaves the error pending, unreported; an unknown codec does the same.
    ASSERT_TRUE(s.FromText("smile \xF0\x9F\x98\x80", "utf-8"));
    Keep(s);
    EXPECT_EQ(s.ToText(), "");
    EXPECT_TRUE(g_reports.empty());
    ClearPending();
    EXPECT_EQ(s.ToText("no-such-codec"), "");
    ClearPending();
    EXPECT_EQ(s.WideCharText(), "smile ?");  // the code page's default character
}

TEST_F(PyObjectTest, FromTextOfInvalidGbkFailsAndKeepsTheHandle) {
    Py_Unicode s;
    ASSERT_TRUE(s.FromText("before"));
    Keep(s);
    PyObject* handle = s.Handle();
    // Each of these is malformed GBK. FromText refuses it and keeps the earlier handle.
    for (const char* bad : {"\x81", "ab\xff\xfe", "\x80"}) {
        EXPECT_FALSE(s.FromText(bad)) << bad;
        EXPECT_EQ(s.Handle(), handle);
        ClearPending();
    }
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(PyObjectTest, BytesWithAnInnerZero) {
    Py_Bytes bytes;
    // Five bytes with a zero in the middle. RawText stops at the zero ("ab"), while ToBytes and
    // AsString read with an explicit length and keep all five.
    const std::string five("ab\0cd", 5);
    ASSERT_TRUE(bytes.FromBytes(five));
    Keep(bytes);
    EXPECT_EQ(bytes.Size(), 5);
    EXPECT_EQ(bytes.RawText(), "ab");
    EXPECT_EQ(bytes.ToBytes(), five);
    EXPECT_EQ(std::string(bytes.AsString(), 5), five);

    Py_Bytes part;
    ASSERT_TRUE(part.FromBytes(five, 2));
    Keep(part);
    EXPECT_EQ(part.ToBytes(), "ab");
    // A length of 6 is more than the five-byte source, so the call is refused and the earlier "ab"
    // stays.
    EXPECT_FALSE(part.FromBytes(five, 6));  // more than the array holds
    EXPECT_EQ(part.ToBytes(), "ab");
    Py_Bytes empty;
    ASSERT_TRUE(empty.FromBytes(""));
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(empty.ToBytes(), "");
}

TEST_F(PyObjectTest, TupleAndList) {
    Py_Tuple tuple;
    ASSERT_TRUE(tuple.New(3));
    for (long i = 0; i < 3; ++i) EXPECT_TRUE(tuple.SetItem(i, Int(i * 10)));
    EXPECT_EQ(tuple.Size(), 3);
    EXPECT_EQ(tuple.GetItem(1).StrText(), "10");
    // The slice is half-open: indices 1 and 2 give (10, 20).
    Py_Tuple slice = tuple.GetSlice(1, 3);
    EXPECT_EQ(slice.StrText(), "(10, 20)");
    // Index 3 is past the three items; this is reported as IndexError.
    EXPECT_TRUE(tuple.GetItem(3).Empty());
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].type, Builtin("IndexError"));

    Py_List list;
    ASSERT_TRUE(list.New(2));
    EXPECT_TRUE(list.SetItem(0, Str("a")));
    EXPECT_TRUE(list.SetItem(1, Str("c")));
    // Inserting "b" at 1 in [a, c] gives [a, b, c], and the append makes four items.
    EXPECT_EQ(list.Insert(1, Str("b")), 0);
    EXPECT_EQ(list.Append(Str("d")), 0);
    EXPECT_EQ(list.Size(), 4);
    EXPECT_EQ(list.GetItem(2).StrText(), "c");
    EXPECT_EQ(list.GetSlice(0, 2).StrText(), "['a', 'b']");
    EXPECT_EQ(list.GetSlice(0, 2).Type().Handle(), Builtin("list"));
    // Unlike AsTuple, this builds a new tuple with its own handle.
    Py_Tuple copy = list.AsTupleCopy();
    EXPECT_NE(copy.Handle(), list.Handle());
    EXPECT_EQ(copy.StrText(), "('a', 'b', 'c', 'd')");
    // Empty values are refused by both SetItem (false) and Append (-1).
    EXPECT_FALSE(list.SetItem(0, Py_Object()));
    EXPECT_EQ(list.Append(Py_Object()), -1);
}

TEST_F(PyObjectTest, Numbers) {
    Py_Number a;
    ASSERT_TRUE(a.FromLong(-6));
    Keep(a);
    EXPECT_TRUE(a.Check());
    EXPECT_EQ(a.NumberHandle(), a.Handle());
    // -6 + 10 = 4, -6 - 10 = -16, -6 * 7 = -42.
    EXPECT_EQ(Keep(a.Add(Int(10))).StrText(), "4");
    EXPECT_EQ(Keep(a.Subtract(Int(10))).StrText(), "-16");
    EXPECT_EQ(Keep(a.Multiply(Int(7))).StrText(), "-42");
    EXPECT_FALSE(Str("x").AsNumber().Check());

    Py_Number big;
    ASSERT_TRUE(big.FromSize_t(SIZE_MAX));
    Keep(big);
    EXPECT_EQ(big.AsSize_t(), SIZE_MAX);
    // SIZE_MAX is both a real value (see big) and the error value. Only the pending error tells
    // them apart, so it is cleared next.
    EXPECT_EQ(a.AsSize_t(), SIZE_MAX);  // negative: the runtime's error value
    ClearPending();
    EXPECT_EQ(Py_Number().AsSize_t(), SIZE_MAX);
    // Adding a str to an int is reported.
    EXPECT_TRUE(a.Add(Str("x")).Empty());
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].type, Builtin("TypeError"));
}

TEST_F(PyObjectTest, Dictionaries) {
    Py_Dict dict;
    ASSERT_TRUE(dict.New());
    EXPECT_TRUE(dict.SetItemString("a", Int(1)));
    EXPECT_TRUE(dict.SetItem(Str("b"), Int(2)));
    EXPECT_EQ(dict.Size(), 2);
    EXPECT_TRUE(dict.Contains(Str("a")));
    EXPECT_FALSE(dict.Contains(Str("z")));
    EXPECT_EQ(dict.GetItemString("a").StrText(), "1");
    EXPECT_EQ(dict.GetItem(Str("b")).StrText(), "2");
    // A missing key gives an empty wrapper without raising, so nothing is reported or pending.
    EXPECT_TRUE(dict.GetItem(Str("z")).Empty());
    EXPECT_TRUE(dict.GetItemString("z").Empty());
    EXPECT_TRUE(g_reports.empty());  // a missing key is no error
    EXPECT_EQ(dict.SetDefault(Str("c"), Int(3)).StrText(), "3");
    // The key exists now, so SetDefault returns the stored 3 and ignores 9.
    EXPECT_EQ(dict.SetDefault(Str("c"), Int(9)).StrText(), "3");
    // Keys come back in insertion order.
    EXPECT_EQ(dict.Keys().StrText(), "['a', 'b', 'c']");
    EXPECT_EQ(dict.Values().StrText(), "[1, 2, 3]");
    EXPECT_EQ(dict.Items().Size(), 3);

    // Copy gives a bare handle; wrapping it is the caller's business.
    PyObject* raw = dict.Copy();
    ASSERT_NE(raw, nullptr);
    EXPECT_NE(raw, dict.Handle());
    Py_Dict copy;
    ASSERT_TRUE(copy.Attach(raw));
    EXPECT_TRUE(dict.DelItemString("a"));
    EXPECT_TRUE(dict.DelItem(Str("b")));
    // The key is gone, so the delete fails and leaves the error pending.
    EXPECT_FALSE(dict.DelItem(Str("b")));
    ClearPending();
    EXPECT_EQ(dict.Size(), 1);
    EXPECT_EQ(copy.Size(), 3);
    // dict holds only c; merging the three-key copy gives 3. Merging an int fails with -1 and a
    // pending error.
    EXPECT_EQ(dict.Update(copy), 0);
    EXPECT_EQ(dict.Size(), 3);
    EXPECT_EQ(dict.Update(Int(1)), -1);
    ClearPending();
    dict.Clear();
    EXPECT_EQ(dict.Size(), 0);
}

// ---- Module facade ---------------------------------------------------------

TEST_F(PyObjectTest, ModuleOperations) {
    Py_Module json = ImportModule("json");
    EXPECT_EQ(json.GetName(), "json");
    EXPECT_EQ(json.GetNameObject().StrText(), "json");
    EXPECT_TRUE(json.GetDict().Contains(Str("dumps")));
    // The json package is found under Profiles/lib, which shows that the standard library comes
    // from the program folder.
    EXPECT_EQ(json.GetFilenameObject().ToText(),
              (g_root / "Profiles" / "lib" / "json" / "__init__.py").string());

    Py_Module fresh;
    ASSERT_TRUE(fresh.NewModule("fresh_module"));
    EXPECT_EQ(fresh.GetName(), "fresh_module");
    EXPECT_TRUE(g_reports.empty());

    EXPECT_TRUE(ImportModule("no_such_module_here").Empty());
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].type, Builtin("ModuleNotFoundError"));
}

// A METH_O function: `arg` is borrowed, and the new reference from PyNumber_Add becomes the call's
// result.
PyObject* Twice(PyObject*, PyObject* arg) { return CORVANE_PY(PyNumber_Add)(arg, arg); }

TEST_F(PyObjectTest, AddFunctionsTrueOnSuccess) {
    Py_Module fresh;
    ASSERT_TRUE(fresh.NewModule("with_functions"));
    {
        // The table is copied: the caller's array may go away.
        PyMethodDef table[] = {{"twice", Twice, METH_O, nullptr}, {nullptr, nullptr, 0, nullptr}};
        EXPECT_TRUE(fresh.AddFunctions(table));
    }
    EXPECT_EQ(CallEntryPoint(fresh, {"ab"}, "twice"), "abab");
    // METH_O and METH_NOARGS cannot be combined. The runtime refuses the table, AddFunctions
    // returns false, and the error is cleared.
    PyMethodDef bad[] = {{"bad", Twice, METH_O | METH_NOARGS, nullptr},
                         {nullptr, nullptr, 0, nullptr}};
    EXPECT_FALSE(fresh.AddFunctions(bad));
    ClearPending();
}

TEST_F(PyObjectTest, BuildValueOfOneValue) {
    // A format with one value gives that value, not a one-item tuple. "()" gives the empty tuple,
    // and "O" gives the very same object.
    EXPECT_EQ(Keep(BuildValue("i", 42L)).StrText(), "42");
    EXPECT_EQ(Keep(BuildValue("s", "plain")).StrText(), "plain");
    EXPECT_EQ(Keep(BuildValue("()")).StrText(), "()");
    Py_Object object = Str("same");
    EXPECT_EQ(Keep(BuildValue("O", object.Handle())).Handle(), object.Handle());
}

TEST_F(PyObjectTest, ArgumentTupleHasAStrPerTextAndNonePerEmptyText) {
    struct Case {
        std::vector<Text> texts;
        const char* repr;
    };
    // An empty text becomes None, never ''. The Chinese repr is compared in GBK.
    const Case cases[] = {
        {{}, "()"},
        {{"a"}, "('a',)"},
        {{""}, "(None,)"},
        {{"a", "", "b", ""}, "('a', None, 'b', None)"},
        {{Utf8ToGbk("中文"), "x"}, "('中文', 'x')"},
    };
    for (const Case& c : cases) {
        Py_Object tuple = BuildArgumentTuple(c.texts);
        ASSERT_FALSE(tuple.Empty());
        EXPECT_EQ(tuple.Type().Handle(), Builtin("tuple"));
        EXPECT_EQ(tuple.ReprText(), Utf8ToGbk(c.repr));
    }
}

TEST_F(PyObjectTest, EntryPointCallWithSevenTexts) {
    // The seven texts fill Tarvex's seven parameters in order, and Tarvex joins them with '|'.
    std::vector<Text> seven = {"LTAIkey", "secret", "cn-hangzhou", Utf8ToGbk("例子.cn"),
                               "www",     "A",      "203.0.113.9"};
    EXPECT_EQ(CallEntryPoint(module_, seven),
              Utf8ToGbk("LTAIkey|secret|cn-hangzhou|例子.cn|www|A|203.0.113.9"));
    // The empty fifth text reaches Tarvex as None, which it prints as "None".
    seven[4] = "";
    EXPECT_EQ(CallEntryPoint(module_, seven),
              Utf8ToGbk("LTAIkey|secret|cn-hangzhou|例子.cn|None|A|203.0.113.9"));
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(PyObjectTest, EntryPointIsLookedUpAfreshOnEveryCall) {
    Py_Object original = module_.GetAttrString("Tarvex");
    std::vector<Text> seven(7, "x");
    EXPECT_EQ(CallEntryPoint(module_, seven), "x|x|x|x|x|x|x");
    // Rebinding Tarvex to `other` changes the result at once, which shows that the entry point is
    // not cached between calls.
    ASSERT_TRUE(module_.SetAttrString("Tarvex", module_.GetAttrString("other")));
    EXPECT_EQ(CallEntryPoint(module_, seven), "other:7");
    ASSERT_TRUE(module_.SetAttrString("Tarvex", original));
    EXPECT_EQ(CallEntryPoint(module_, seven), "x|x|x|x|x|x|x");
}

TEST_F(PyObjectTest, EntryPointFailuresGiveAnEmptyText) {
    struct Case {
        const char* name;
        std::vector<Text> texts;
        const char* function;
        const char* reportedType;  // null: no report
    };
    // The last case calls successfully, but its result cannot be read as GBK. It gives "" with no
    // report and nothing left pending.
    const Case cases[] = {
        {"no arguments", {}, "Tarvex", "TypeError"},
        {"missing function", {"a"}, "NoSuchEntry", "AttributeError"},
        {"raises", {"a"}, "fails", "ValueError"},
        {"result outside GBK", {"a"}, "outside_gbk", nullptr},
    };
    for (const Case& c : cases) {
        g_reports.clear();
        // Tarvex takes seven parameters, so a call with none raises TypeError.
        EXPECT_EQ(CallEntryPoint(module_, c.texts, c.function), "") << c.name;
        if (c.reportedType) {
            ASSERT_EQ(g_reports.size(), 1u) << c.name;
            EXPECT_EQ(g_reports[0].type, Builtin(c.reportedType)) << c.name;
        } else {
            EXPECT_TRUE(g_reports.empty()) << c.name;
        }
        EXPECT_EQ(CORVANE_PY(PyErr_Occurred)(), nullptr) << c.name;
    }
}

// Every reference the bridge makes for itself (the looked-up function, the
// argument tuple, the result and its text form, the fetched error, the name
// object) is given back: the objects the module keeps end with the counts
// they started with.
TEST_F(PyObjectTest, EntryPointCallGivesBackEveryReferenceItMade) {
    Py_Dict globals = module_.GetDict();  // borrowed, as are the items below
    auto count = [&](const char* name) { return Py_REFCNT(globals.GetItemString(name).Handle()); };
    const std::vector<Text> seven(7, Utf8ToGbk("参数"));  // long enough not to be a cached str
    // One call of each first, so any lasting change a first call makes is in place before the
    // baseline counts are read.
    EXPECT_EQ(CallEntryPoint(module_, seven, "keeps"), Utf8ToGbk("留下的结果"));
    EXPECT_EQ(CallEntryPoint(module_, seven, "raises_kept"), "");
    g_reports.clear();
    const Py_ssize_t result = count("KEPT_RESULT"), entry = count("keeps");
    const Py_ssize_t error = count("KEPT_ERROR"), name = count("__name__");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(CallEntryPoint(module_, seven, "keeps"), Utf8ToGbk("留下的结果"));
        EXPECT_EQ(CallEntryPoint(module_, seven, "raises_kept"), "");
        EXPECT_EQ(module_.GetName(), "bridgecheck");
        EXPECT_EQ(globals.GetItemString("KEPT_RESULT").StrText(), Utf8ToGbk("留下的结果"));
    }
    // One report for each raises_kept call in the loop; the warm-up's report was cleared before
    // the loop.
    EXPECT_EQ(g_reports.size(), 20u);
    // The function's *args is a tuple of its own; the items are the bridge's.
    Py_Tuple kept = globals.GetItemString("KEPT_ARGS").AsTuple();
    ASSERT_EQ(kept.Size(), 7);
    // A count of 1 means only the *args tuple holds the argument: the bridge gave back the
    // reference it made.
    EXPECT_EQ(Py_REFCNT(kept.GetItem(0).Handle()), 1);
    EXPECT_EQ(count("KEPT_RESULT"), result);
    EXPECT_EQ(count("keeps"), entry);
    EXPECT_EQ(count("KEPT_ERROR"), error);
    // GetName runs 20 times; an unchanged count on __name__ shows each name object was given back.
    EXPECT_EQ(count("__name__"), name);
}

// ---- The bridge's own references --------------------------------------------

// An owner is made only through Steal or Borrow: a raw handle cannot slip in
// unnamed, and an owner cannot be copied into a second give-back.
static_assert(!std::is_constructible_v<detail::OwnedRef, PyObject*>);
static_assert(!std::is_convertible_v<PyObject*, detail::OwnedRef>);
static_assert(!std::is_copy_constructible_v<detail::OwnedRef>);
static_assert(!std::is_copy_assignable_v<detail::OwnedRef>);

// Each way into and out of an owner moves the count by exactly the
// reference it stands for.
TEST_F(PyObjectTest, OwnersGiveBackExactlyTheReferenceTheyHold) {
    // kept_ holds this reference, so `base` includes it and every step below is measured against
    // it.
    PyObject* object = Str("只为计数的文本").Handle();  // a new reference this test keeps
    const Py_ssize_t base = Py_REFCNT(object);
    // Stands in for a runtime call that returns a new reference: it adds one and hands the pointer
    // over.
    auto newReference = [&] {
        CORVANE_PY(Py_IncRef)(object);
        return object;
    };
    {
        detail::OwnedRef stolen = detail::Steal(newReference());
        EXPECT_EQ(Py_REFCNT(object), base + 1);
    }
    EXPECT_EQ(Py_REFCNT(object), base);
    {
        detail::OwnedRef borrowed = detail::Borrow(object);
        EXPECT_EQ(Py_REFCNT(object), base + 1);
        // Moving hands the one reference over without a runtime call; the source is left empty.
        detail::OwnedRef moved = std::move(borrowed);
        EXPECT_FALSE(borrowed);
        EXPECT_EQ(Py_REFCNT(object), base + 1);
        moved = detail::Steal(newReference());  // gives the first back
        EXPECT_EQ(Py_REFCNT(object), base + 1);
    }
    EXPECT_EQ(Py_REFCNT(object), base);
    {
        detail::OwnedRef handedOn = detail::Steal(newReference());
        // Release gives up the reference without decrementing it, so the caller must give it back,
        // as done below.
        PyObject* raw = handedOn.Release();
        EXPECT_FALSE(handedOn);
        EXPECT_EQ(Py_REFCNT(raw), base + 1);
        CORVANE_PY(Py_DecRef)(raw);
    }
    EXPECT_EQ(Py_REFCNT(object), base);
    // Borrow of null gives an empty owner, not one that would give back nothing.
    EXPECT_FALSE(detail::Borrow(nullptr));
}

// An owner that ends on a thread without a guard leaves the object to the
// interpreter rather than calling into it unguarded.
TEST_F(PyObjectTest, OwnerWithoutAGuardMakesNoRuntimeCall) {
    PyObject* object = Str("无人看守").Handle();
    // The added reference is the one the owner adopts, leaving kept_'s own untouched.
    CORVANE_PY(Py_IncRef)(object);
    detail::OwnedRef owner = detail::Steal(object);
    const Py_ssize_t held = Py_REFCNT(object);
    std::uint64_t calls = 0;
    // This thread has no guard. Borrow refuses, and ending the moved owner makes no runtime call,
    // so the reference stays; `held` and the main thread's Py_DecRef confirm it.
    std::thread([&] {
        const std::uint64_t before = RuntimeCallCount();
        EXPECT_FALSE(detail::Borrow(object));
        { detail::OwnedRef moved = std::move(owner); }
        calls = RuntimeCallCount() - before;
    }).join();
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(Py_REFCNT(object), held);
    CORVANE_PY(Py_DecRef)(object);
}

// ---- Calls with values -------------------------------------------------------

TEST_F(PyObjectTest, CallValuesArriveAsTheirPythonValues) {
    // FromText("") becomes None, while FromString("") stays ''. FromInteger without a value is
    // None. Nested ListOf and TupleOf keep their shape.
    const ItemTexts answer = CallForItemTexts(
        module_, "shapes",
        {CallValue::FromText(Utf8ToGbk("键")), CallValue::FromText(""), CallValue::FromString(""),
         CallValue::FromInteger(600), CallValue::FromInteger(std::nullopt),
         CallValue::FromTruth(true), CallValue::FromTruth(false),
         CallValue::ListOf(
             {CallValue::TupleOf({CallValue::FromString("home"), CallValue::FromInteger(-1)})}),
         CallValue::ListOf({})});
    // called: the function ran; list: it returned a list whose items were read.
    ASSERT_TRUE(answer.called && answer.list);
    const std::vector<std::optional<Text>> expected = {Utf8ToGbk("str:'键'"),
                                                       "NoneType:None",
                                                       "str:''",
                                                       "int:600",
                                                       "NoneType:None",
                                                       "bool:True",
                                                       "bool:False",
                                                       "list(tuple(str:'home',int:-1))",
                                                       "list()"};
    EXPECT_EQ(answer.items, expected);
}

TEST_F(PyObjectTest, CallResultsAreReadItemByItem) {
    struct Case {
        const char* function;
        std::vector<CallValue> arguments;
        bool called, list;
        std::vector<std::optional<Text>> items;
        std::size_t reports;
    };
    // An empty text argument comes back as None and reads as nullopt; numbers and nested lists
    // read as their text form. A tuple result is called but not a list. A raising or missing
    // function is not called and is reported once.
    const Case cases[] = {
        {"items",
         {CallValue::FromText(Utf8ToGbk("解析成功")), CallValue::FromText(""),
          CallValue::FromInteger(7)},
         true,
         true,
         {Utf8ToGbk("解析成功"), std::nullopt, "7"},
         0},
        {"items", {CallValue::FromString("x"), CallValue::ListOf({})}, true, true, {"x", "[]"}, 0},
        {"not_a_list", {CallValue::FromString("x")}, true, false, {}, 0},
        {"fails", {}, false, false, {}, 1},
        {"missing", {}, false, false, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        g_reports.clear();
        const ItemTexts answer = CallForItemTexts(module_, c.function, c.arguments);
        EXPECT_EQ(answer.called, c.called);
        EXPECT_EQ(answer.list, c.list);
        EXPECT_EQ(answer.items, c.items);
        EXPECT_EQ(g_reports.size(), c.reports);
    }
    // An item GBK cannot hold reads as the empty text, with nothing left pending.
    const ItemTexts outside = CallForItemTexts(module_, "outside_gbk_items", {});
    // The character outside GBK reads as "", and the next item is still read.
    EXPECT_EQ(outside.items, (std::vector<std::optional<Text>>{"", "ok"}));
    EXPECT_EQ(CORVANE_PY(PyErr_Occurred)(), nullptr);
    // An empty module wrapper gives no items.
    EXPECT_TRUE(CallForItemTexts(Py_Module(), "items", {}).items.empty());
}

TEST_F(PyObjectTest, CallForItemTextsGivesBackEveryReferenceItMade) {
    Py_Dict globals = module_.GetDict();
    auto count = [&](const char* name) { return Py_REFCNT(globals.GetItemString(name).Handle()); };
    const std::vector<CallValue> arguments = {
        CallValue::FromText(Utf8ToGbk("参数")),
        CallValue::ListOf({CallValue::TupleOf(
            {CallValue::FromString(Utf8ToGbk("主机")), CallValue::FromInteger(600)})})};
    // Warm-up, so KEPT_ARGS and KEPT_ITEMS are already bound before the baseline counts.
    ASSERT_TRUE(CallForItemTexts(module_, "keeps_items", arguments).list);
    const Py_ssize_t items = count("KEPT_ITEMS"), entry = count("keeps_items");
    for (int i = 0; i < 20; ++i) {
        const ItemTexts answer = CallForItemTexts(module_, "keeps_items", arguments);
        EXPECT_EQ(answer.items,
                  (std::vector<std::optional<Text>>{Utf8ToGbk("留下的项"), std::nullopt}));
    }
    EXPECT_EQ(count("KEPT_ITEMS"), items);
    EXPECT_EQ(count("keeps_items"), entry);
    // The arguments the function kept are the bridge's no more: only it holds them.
    Py_Tuple kept = globals.GetItemString("KEPT_ARGS").AsTuple();
    ASSERT_EQ(kept.Size(), 2);
    // Each argument is held only by the *args tuple the function kept; the bridge gave back its
    // own references.
    EXPECT_EQ(Py_REFCNT(kept.GetItem(0).Handle()), 1);
    EXPECT_EQ(Py_REFCNT(kept.GetItem(1).Handle()), 1);
}

TEST_F(PyObjectTest, EmptyModuleWrapperMakesNoRuntimeCall) {
    std::uint64_t before = RuntimeCallCount();
    // Each CORVANE_PY call adds to the count, so an unchanged count shows that no empty-wrapper
    // operation reached the runtime.
    EXPECT_EQ(CallEntryPoint(Py_Module(), std::vector<Text>(7, "x")), "");
    EXPECT_TRUE(Py_Object().GetAttrString("x").Empty());
    EXPECT_FALSE(Py_Object().IsTrue());
    EXPECT_EQ(Py_Object().Length(), -1);
    EXPECT_EQ(Py_Tuple().Size(), -1);
    EXPECT_EQ(Py_Dict().Copy(), nullptr);
    EXPECT_EQ(RuntimeCallCount(), before);
}

// ---- Threads ---------------------------------------------------------------

TEST(PyObjectThreadsTest, WorkersCallWhileTheInitialisingThreadHoldsNoGuard) {
    // This thread holds no guard: calls from it fail without the runtime.
    EXPECT_TRUE(ImportModule("bridgecheck").Empty());
    // Counts matching results over both workers.
    std::atomic<int> good{0};
    // Each worker takes its own guard, and so the GIL, which Initialize gave back and this thread
    // does not hold. The two workers' calls interleave as the runtime hands the GIL between them.
    auto work = [&good] {
        PythonGuard guard;
        ASSERT_TRUE(guard.Usable());
        Py_Module module = ImportModule("bridgecheck");
        for (int i = 0; i < 200; ++i) {
            Text n = std::to_string(i);
            if (CallEntryPoint(module, {n, "b", "c", "d", "e", "f", Utf8ToGbk("值")}) ==
                n + Utf8ToGbk("|b|c|d|e|f|值"))
                ++good;
        }
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    // Two workers times 200 calls each.
    EXPECT_EQ(good.load(), 400);
    // Both guards are gone once the threads have been joined.
    EXPECT_EQ(PythonHost::ActiveGuards(), 0u);
}

}  // namespace
}  // namespace corvane::pybridge
