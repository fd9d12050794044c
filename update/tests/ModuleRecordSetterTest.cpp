// The setter against the real interpreter and a stand-in velmora module that
// takes SettleRecords' arguments as the real one does and answers what the
// test scripts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/ProgramFolder.h"
#include "pybridge/PythonHost.h"
#include "pybridge/tests/TestRuntime.h"
#include "tests/support/TempFolder.h"
#include "update/ModuleRecordSetter.h"
#include "update/UpdatePass.h"

namespace corvane::update {
namespace {

using pybridge::PythonGuard;

// Keeps the arguments of each call (types included) and answers ANSWER,
// which a test sets; SettleRecords itself refuses a record that is not
// (str, str, str, int or None) as the module does.
const char* kModule = R"py(
CALLS = []
ANSWER = None

def SettleRecords(A_ID, A_Secret, region_id, Domain, Records, Check=False):
    for r in Records:
        if not (isinstance(r, tuple) and len(r) == 4 and all(isinstance(t, str) for t in r[:3])
                and (r[3] is None or type(r[3]) is int)):
            raise TypeError("Records must be a sequence of (setRR, Type, NewIP, TTL)")
    CALLS.append(repr((A_ID, A_Secret, region_id, Domain, list(Records), Check)))
    if isinstance(ANSWER, Exception):
        raise ANSWER
    return ANSWER

def SetAnswer(expression):
    global ANSWER
    ANSWER = eval(expression, {})
    return "set"

def LastCall():
    return CALLS[-1]
)py";

// Every PythonError the host hands to the handler given in SetUpTestSuite lands here. SetUp clears
// it, so each test sees only the errors of its own calls, and the tests expect none except where a
// case names a count.
std::vector<pybridge::PythonError> g_errors;

// The interpreter, the program folder and the imported module are made once and shared by the
// whole suite, so the module's CALLS list and ANSWER carry over from test to test. Each test
// therefore sets ANSWER before calling the setter and reads only the newest recorded call.
class ModuleRecordSetterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new testkit::TempFolder("setter");
        const auto root =
            pybridge::testing::MakeProgramFolder(folder_->Path(), {"velmora", kModule});
        pybridge::SetRuntimeLibraryPath(pybridge::testing::DistLibrary());
        // A fatal assertion here returns only from SetUpTestSuite and leaves module_ empty.
        // SetUp's check then fails every test rather than letting them call into a module that is
        // not there.
        ASSERT_EQ(chdir(root.c_str()), 0);
        host_ = new pybridge::PythonHost;
        ASSERT_TRUE(
            host_->Initialize(files::StartupSearchPath(root.string()), {},
                              [](const pybridge::PythonError& e) { g_errors.push_back(e); }));
        // The import runs with a PythonGuard held, as do the calls in Answer and LastCall.
        PythonGuard guard;
        module_ = pybridge::ImportModule("velmora");
    }
    static void TearDownTestSuite() {
        delete host_;
        delete folder_;
    }
    void SetUp() override {
        ASSERT_FALSE(module_.Empty());
        g_errors.clear();
    }
    // Sets ANSWER from a Python expression. Through the module's own
    // functions: CallEntryPoint gives back the references of its call, where
    // the result of a wrapper's call would keep one for the process.
    void Answer(const char* expression) {
        // The expression goes over as GBK and SetAnswer evaluates it, so ANSWER may be a list, a
        // plain string or an exception object. SettleRecords raises the exception when it is one.
        PythonGuard guard;
        ASSERT_EQ(pybridge::CallEntryPoint(module_, {text::Utf8ToGbk(expression)}, "SetAnswer"),
                  "set");
    }
    std::string LastCall() {
        PythonGuard guard;
        // LastCall yields the repr of the newest entry of CALLS, turned back into UTF-8 so it can
        // be compared with the UTF-8 literals below.
        return text::GbkToUtf8(pybridge::CallEntryPoint(module_, {}, "LastCall"));
    }

    static inline testkit::TempFolder* folder_ = nullptr;
    static inline pybridge::PythonHost* host_ = nullptr;
    static inline pybridge::Py_Module module_;
};

// The fields come in the order the recorded call shows them: key id, secret, region, domain, the
// records and the check flag.
DomainRequest Request(std::vector<RecordRequest> records, bool check = false) {
    return {"LTAIid", "secret", "cn-hangzhou", "example.com", std::move(records), check};
}

TEST_F(ModuleRecordSetterTest, TheDomainsRecordsCrossAsOneCallAndEachAnswerIsItsRecords) {
    Answer(
        "['解析成功 -> 域名:example.com 主机:home 记录类型:A 记录值:203.0.113.7', None, "
        "'× 解析失败 -> HTTP Status: 400 Error:DomainRecordConflict']");
    // Each element of the answered list belongs to the record at the same place. A success report
    // gives kSet with that text, None gives kHeld with an empty report, and a report starting with
    // "×" gives kFailed.
    ModuleRecordSetter setter(module_);
    const std::vector<RecordResult> results =
        setter.SettleDomain(Request({{"home", "A", "203.0.113.7", std::nullopt},
                                     {text::Utf8ToGbk("家"), "AAAA", "2001:db8::1", 600},
                                     {"", "A", "203.0.113.7", std::nullopt}},
                                    true));
    // The records cross as tuples with their types kept. The GBK host comes back as '家' in Python,
    // an empty host stays '', a missing TTL is None, 600 stays an int and the check flag is True.
    EXPECT_EQ(LastCall(),
              "('LTAIid', 'secret', 'cn-hangzhou', 'example.com', [('home', 'A', '203.0.113.7', "
              "None), ('家', 'AAAA', '2001:db8::1', 600), ('', 'A', '203.0.113.7', None)], True)");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].kind, RecordResult::Kind::kSet);
    EXPECT_EQ(text::GbkToUtf8(results[0].report),
              "解析成功 -> 域名:example.com 主机:home 记录类型:A 记录值:203.0.113.7");
    EXPECT_EQ(results[1].kind, RecordResult::Kind::kHeld);
    EXPECT_EQ(results[1].report, "");
    EXPECT_EQ(results[2].kind, RecordResult::Kind::kFailed);
    EXPECT_TRUE(g_errors.empty());
}

TEST_F(ModuleRecordSetterTest, ATextOfItsOwnFromTheModuleIsAFailureWithoutTheKeys) {
    // A text that is none of the module's reports fails the record. Its report hides the key id
    // and secret as *** and turns the CRLF into one space, so 'done with LTAIid and
    // secret\r\nsecond line' becomes 'done with *** and *** second line'.
    Answer("['done with LTAIid and secret\\r\\nsecond line']");
    const std::vector<RecordResult> results =
        ModuleRecordSetter(module_).SettleDomain(Request({{"a", "A", "1.2.3.4", std::nullopt}}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, RecordResult::Kind::kFailed);
    EXPECT_EQ(text::GbkToUtf8(results[0].report),
              "× 调用 velmora 失败 -> 无法调用更新模块: SettleRecords answered: done with *** and "
              "*** second line");
}

TEST_F(ModuleRecordSetterTest, EmptyKeysCrossAsNoneAsForTheOldEntryPoint) {
    Answer("['解析成功']");
    ModuleRecordSetter setter(module_);
    DomainRequest request = Request({{"home", "A", "203.0.113.7", std::nullopt}});
    // An empty key id and an empty region reach SettleRecords as None, not as ''. The secret and
    // the default check flag False cross as they are.
    request.keyId.clear();
    request.region.clear();
    ASSERT_EQ(setter.SettleDomain(request).size(), 1u);
    EXPECT_EQ(LastCall(),
              "(None, 'secret', None, 'example.com', [('home', 'A', '203.0.113.7', None)], False)");
}

TEST_F(ModuleRecordSetterTest, AnAnswerThatIsNoReportFailsEveryRecordWithWhy) {
    struct Case {
        const char* answer;
        std::string report;
        std::size_t errors;  // reported to the error handler
    };
    // The three answers are all unusable as a report list: a plain string, an exception raised by
    // SettleRecords (the only one that reaches the error handler), and a list whose first text GBK
    // cannot hold.
    const Case cases[] = {
        {"'解析成功'", "× 调用 velmora 失败 -> 无法调用更新模块: SettleRecords answered no list",
         0},
        {"RuntimeError('broken')",
         "× 调用 velmora 失败 -> 无法调用更新模块: the call of SettleRecords failed", 1},
        {"['smile \\U0001F600', 'x']", "", 0},
    };
    ModuleRecordSetter setter(module_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        g_errors.clear();
        Answer(c.answer);
        const std::vector<RecordResult> results = setter.SettleDomain(
            Request({{"a", "A", "203.0.113.7", std::nullopt}, {"b", "A", "203.0.113.7", 60}}));
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].kind, RecordResult::Kind::kFailed);
        if (!c.report.empty()) {
            EXPECT_EQ(text::GbkToUtf8(results[0].report), c.report);
            // When the whole call fails, every record gets the same report.
            EXPECT_EQ(results[1].report, results[0].report);
        } else {
            // A text GBK cannot hold is no report; a text that is none of
            // the module's own is said as a failure.
            EXPECT_EQ(text::GbkToUtf8(results[0].report),
                      "× 调用 velmora 失败 -> 无法调用更新模块: SettleRecords answered no text");
            EXPECT_EQ(results[1].kind, RecordResult::Kind::kFailed);
            EXPECT_EQ(text::GbkToUtf8(results[1].report),
                      "× 调用 velmora 失败 -> 无法调用更新模块: SettleRecords answered: x");
        }
        EXPECT_EQ(g_errors.size(), c.errors);
    }
    // A module that was never imported is never called.
    const pybridge::Py_Module none;
    // An empty Py_Module fails the record with its own reason and makes no call into Python.
    const std::vector<RecordResult> results =
        ModuleRecordSetter(none).SettleDomain(Request({{"a", "A", "1.2.3.4", std::nullopt}}));
    EXPECT_EQ(text::GbkToUtf8(results.at(0).report),
              "× 调用 velmora 失败 -> 无法调用更新模块: the module was not imported");
}

}  // namespace
}  // namespace corvane::update
