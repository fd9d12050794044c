// Interpreter lifetimes, each in a child process of its own: the fatal error
// for a missing runtime, shut-down from the error handler, finalisation
// against guards held on other threads, and a dist folder moved elsewhere.

#include <Python.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "files/ProgramFolder.h"
#include "pybridge/PythonHost.h"
#include "pybridge/Runtime.h"
#include "pybridge/tests/TestRuntime.h"
#include "tests/support/TempFolder.h"
#include "text/TextCodec.h"

namespace corvane::pybridge {
namespace {

namespace fs = std::filesystem;

// Inside a child: a failed check ends it with status 2 and says why.
#define CHILD_CHECK(cond)                                                                \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "child check failed (line %d): %s\n", __LINE__, #cond); \
            std::_Exit(2);                                                               \
        }                                                                                \
    } while (0)

// Calling `missing` raises NameError because `undefined_name` is never defined; it is written into
// each child's program folder as the module `lifecycle`, and the handler in the shut-down test
// looks for that name in the error text.
const char* kModule = "def missing():\n    return undefined_name\n";

// The children's program folders go below one folder of the parent's, named
// in the environment the children inherit: a child ends without running
// destructors, so the parent removes what they made.
constexpr const char* kChildFoldersVariable = "CORVANE_LIFECYCLE_FOLDERS";

// Starts the interpreter from a fresh program folder; returns the host.
PythonHost* StartChild(const char* tag, ErrorHandler handler) {
    // The parent's SetUp sets this variable, and the child inherits it; when it is absent the
    // child ends with status 2 rather than writing somewhere unknown.
    const char* parent = std::getenv(kChildFoldersVariable);
    CHILD_CHECK(parent != nullptr);
    // The folder name joins the tag and the child's pid, e.g. "shutdown-4321", so children that
    // share the parent's folder never collide.
    fs::path root = testing::MakeProgramFolder(
        fs::path(parent) / (std::string(tag) + "-" + std::to_string(getpid())),
        {"lifecycle", kModule});
    // The library path must be set before Initialize, which loads the runtime from it.
    SetRuntimeLibraryPath(testing::DistLibrary());
    CHILD_CHECK(chdir(root.c_str()) == 0);
    auto* host = new PythonHost;
    // The host is allocated and never freed by the caller, because the child ends with `_Exit`;
    // each test finalises it explicitly instead.
    CHILD_CHECK(host->Initialize(files::StartupSearchPath(root.string()), {}, std::move(handler)));
    return host;
}

class PythonHostLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style re-runs the test binary for each death test, so SetUp runs again
        // inside the child; that is why the folder is made only when the variable is missing.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Made in the parent only: a child finds the variable set.
        if (std::getenv(kChildFoldersVariable) == nullptr) {
            // Only the parent engages this optional; in a child it stays empty.
            folders_.emplace("lifecycle");
            // An empty path means the temporary folder could not be made.
            ASSERT_FALSE(folders_->Path().empty());
            setenv(kChildFoldersVariable, folders_->Path().c_str(), 1);
        }
    }
    void TearDown() override {
        // A child never set the variable, so only the parent, which owns the folder, removes it.
        if (folders_) unsetenv(kChildFoldersVariable);
    }
    std::optional<testkit::TempFolder> folders_;
};

// The regex requires the hook's message to name the unreachable library path and `Py_SetPath`, the
// function it failed to resolve, and the program must end with EXIT_FAILURE.
TEST_F(PythonHostLifecycleTest, MissingLibraryEndsTheProgramNamingTheLibraryAndFunction) {
    EXPECT_EXIT(
        {
            SetRuntimeLibraryPath("/nonexistent/folder/" + std::string(RuntimeLibraryName()));
            SetFatalErrorHook([](const Text& message) {
                // The hook receives GBK text; it is converted to UTF-8 so the regex can match the
                // path in stderr.
                std::fprintf(stderr, "hook saw: %s\n", text::GbkToUtf8(message).c_str());
            });
            PythonHost host;
            host.Initialize(files::StartupSearchPath("/nonexistent/folder"));
            std::_Exit(0);  // not reached
        },
        ::testing::ExitedWithCode(EXIT_FAILURE),
        "hook saw: [^\n]*/nonexistent/folder/libpython[^\n]*Py_SetPath");
}

TEST_F(PythonHostLifecycleTest, MissingFunctionEndsTheProgramNamingIt) {
    // Resolving an unknown symbol from a loaded library also ends the program, and the message
    // names both the library and the symbol.
    EXPECT_EXIT(
        {
            SetRuntimeLibraryPath(testing::DistLibrary());
            runtime::Resolve("Py_NoSuchFunctionAnywhere");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "libpython[^\n]*Py_NoSuchFunctionAnywhere");
}

// With no handler, a failed import leaves no pending Python exception, and ReportPythonError has
// nothing left to report.
TEST_F(PythonHostLifecycleTest, ErrorWithoutHandlerIsClearedSilently) {
    EXPECT_EXIT(
        {
            PythonHost* host = StartChild("nohandler", {});
            {
                PythonGuard guard;
                CHILD_CHECK(guard.Usable());
                CHILD_CHECK(ImportModule("no_such_module").Empty());
                CHILD_CHECK(CORVANE_PY(PyErr_Occurred)() == nullptr);
                CHILD_CHECK(!ReportPythonError());
            }
            CHILD_CHECK(host->Finalize());
            std::fprintf(stderr, "done\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "done");
}

// Both counters are static so that the captureless lambdas can reach them.
TEST_F(PythonHostLifecycleTest, ShutdownFromTheHandlerOnAWorker) {
    EXPECT_EXIT(
        {
            static std::atomic<int> handled{0};
            static std::atomic<int> readyCalls{0};
            PythonHost* host = StartChild("shutdown", [](const PythonError& e) {
                // The handler runs synchronously inside CallEntryPoint on the worker, which is why
                // the worker can check `handled == 1` right after the call.
                ++handled;
                CHILD_CHECK(e.text.find("undefined_name") != std::string::npos);
                // Shut-down is requested while the worker's guard is still held, so the
                // interpreter is not finalised here.
                PythonHost::RequestShutdown();
            });
            PythonHost::SetShutdownReadyCallback([] { ++readyCalls; });
            std::uint64_t callsAfterShutdown = 0;
            std::thread worker([&] {
                PythonGuard guard;
                CHILD_CHECK(guard.Usable());
                Py_Module module = ImportModule("lifecycle");
                CHILD_CHECK(!module.Empty());
                // The failing call: NameError, handler, shut-down.
                CHILD_CHECK(CallEntryPoint(module, {}, "missing") == "");
                CHILD_CHECK(handled == 1);
                // After the request, IsRunning is false and even the guard taken before it reports
                // unusable.
                CHILD_CHECK(!PythonHost::IsRunning());
                CHILD_CHECK(!guard.Usable());
                // Everything after the shut-down fails without the runtime.
                std::uint64_t before = RuntimeCallCount();
                CHILD_CHECK(CallEntryPoint(module, {"a"}, "missing") == "");
                CHILD_CHECK(ImportModule("json").Empty());
                CHILD_CHECK(module.GetAttrString("missing").Empty());
                CHILD_CHECK(!module.HasAttrString("missing"));
                CHILD_CHECK(module.StrText() == "");
                Py_Unicode s;
                CHILD_CHECK(!s.FromText("x"));
                CHILD_CHECK(!ReportPythonError());
                // A guard taken after the shut-down is unusable from the start.
                PythonGuard nested;
                CHILD_CHECK(!nested.Usable());
                // Written on the worker and read by the main thread only after join, which orders
                // the two accesses.
                callsAfterShutdown = RuntimeCallCount() - before;
            });
            worker.join();
            CHILD_CHECK(callsAfterShutdown == 0);
            CHILD_CHECK(handled == 1);
            CHILD_CHECK(readyCalls == 1);  // the worker's guard was the last one
            CHILD_CHECK(PythonHost::ActiveGuards() == 0);
            CHILD_CHECK(host->Finalize());
            CHILD_CHECK(CORVANE_PY(Py_IsInitialized)() == 0);
            PythonGuard after;
            CHILD_CHECK(!after.Usable());
            delete host;  // a second finalisation is harmless
            std::fprintf(stderr, "done\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "done");
}

// TryFinalize must fail without waiting while another thread holds a guard, and Finalize must
// block until that guard is released.
TEST_F(PythonHostLifecycleTest, FinalizeWaitsForAGuardHeldOnAnotherThread) {
    EXPECT_EXIT(
        {
            PythonHost* host = StartChild("wait", {});
            std::atomic<bool> holding{false};
            std::atomic<bool> released{false};
            std::thread worker([&] {
                PythonGuard guard;
                CHILD_CHECK(guard.Usable());
                // Lets the main thread go on to TryFinalize only once this guard is held.
                holding = true;
                // Let the main thread reach Finalize while this guard is held.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                // The main thread's TryFinalize or Finalize has already requested shut-down during
                // the sleep.
                CHILD_CHECK(!PythonHost::IsRunning());             // shut-down requested meanwhile
                CHILD_CHECK(CORVANE_PY(Py_IsInitialized)() == 1);  // but not finalised
                // This is set before the guard is destroyed at the end of the lambda, so Finalize
                // can return only after it; the main thread checks this.
                released = true;
            });
            while (!holding) std::this_thread::yield();
            CHILD_CHECK(!host->TryFinalize());
            CHILD_CHECK(host->Finalize());
            CHILD_CHECK(released);
            worker.join();
            CHILD_CHECK(CORVANE_PY(Py_IsInitialized)() == 0);
            std::fprintf(stderr, "done\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "done");
}

// The host is static so the captureless handler can reach it; inside the initialising thread's own
// guard, Finalize returns false, and finalisation happens when that guard is released.
TEST_F(PythonHostLifecycleTest, ShutdownInsideTheInitialisingThreadsGuardFinalisesAtItsRelease) {
    EXPECT_EXIT(
        {
            static PythonHost* host = nullptr;
            host = StartChild("initthread", [](const PythonError&) {
                // On the initialising thread, inside its guard: deferred.
                CHILD_CHECK(!host->Finalize());
            });
            {
                PythonGuard guard;
                CHILD_CHECK(ImportModule("no_such_module").Empty());
                CHILD_CHECK(!PythonHost::IsRunning());
                CHILD_CHECK(CORVANE_PY(Py_IsInitialized)() == 1);
            }
            CHILD_CHECK(CORVANE_PY(Py_IsInitialized)() == 0);
            CHILD_CHECK(host->Finalize());
            std::fprintf(stderr, "done\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "done");
}

// A second Initialize while running returns true without starting again; after Finalize,
// Initialize fails and the runtime stays down.
TEST_F(PythonHostLifecycleTest, InitializeRunsOncePerProcess) {
    EXPECT_EXIT(
        {
            PythonHost* host = StartChild("once", {});
            CHILD_CHECK(host->Initialize("/elsewhere:"));  // already running
            CHILD_CHECK(host->Finalize());
            CHILD_CHECK(!host->Initialize("/elsewhere:"));
            CHILD_CHECK(!PythonHost::IsRunning());
            std::fprintf(stderr, "done\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "done");
}

// Setters and getters work before Initialize; only the library path is set, and GetVersion reads
// the "3.11." prefix from the dist library.
TEST_F(PythonHostLifecycleTest, ConfigurationBeforeTheStart) {
    EXPECT_EXIT(
        {
            SetRuntimeLibraryPath(testing::DistLibrary());
            PythonHost host;
            CHILD_CHECK(host.GetPythonHome() == "");
            host.SetPythonHome(text::Utf8ToGbk("/opt/家"));
            CHILD_CHECK(host.GetPythonHome() == text::Utf8ToGbk("/opt/家"));
            host.SetProgramName("corvane-check");
            CHILD_CHECK(host.GetProgramName() == "corvane-check");
            CHILD_CHECK(host.SetStandardStreamEncoding("gbk"));
            CHILD_CHECK(host.GetVersion().rfind("3.11.", 0) == 0);
            std::fprintf(stderr, "done\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "done");
}

// The product's own start-up from a copy of dist in another folder.
TEST(PythonHostDistTest, RuntimeStartsFromAMovedDistFolder) {
    // This test needs no child: the runtime is started by a separate probe program through popen.
    const testkit::TempFolder folder("moved-dist");
    ASSERT_FALSE(folder.Path().empty());
    const fs::path moved = folder.Path();
    // Only dll and lib are copied from dist; the package folder is made fresh and holds only the
    // entry module written below.
    fs::create_directories(moved / "Profiles" / "packages" / "Velmora");
    fs::copy(testing::DistDir() / "Profiles" / "dll", moved / "Profiles" / "dll",
             fs::copy_options::recursive);
    fs::copy(testing::DistDir() / "Profiles" / "lib", moved / "Profiles" / "lib",
             fs::copy_options::recursive);
    // The copied probe needs the owner execute bit so the shell can run it.
    fs::copy_file(PYBRIDGE_PROBE, moved / "probe");
    fs::permissions(moved / "probe", fs::perms::owner_exec, fs::perm_options::add);
    // The expected `entry=` line shows the empty argument reaching this function as None and the
    // GBK argument arriving as 中.
    std::ofstream(moved / "Profiles" / "packages" / "Velmora" / "probe_entry.py")
        << "def Tarvex(*a):\n    return '解析:' + ','.join(str(x) for x in a)\n";

    // A user site-packages folder and PYTHONPATH outside the program's folder
    // must stay off the path.
    const fs::path home = moved / "home";
    // The user site folder follows Python's layout for a 3.11 user install under HOME.
    const fs::path userSite = home / ".local/lib/python3.11/site-packages";
    fs::create_directories(userSite);
    // Its output must never appear, which shows the user site folder is not processed.
    std::ofstream(userSite / "usercustomize.py") << "print('from the user site')\n";
    // `cd /` keeps the working folder away from the moved copy, so the paths must come from the
    // probe's own location; HOME and PYTHONPATH point at the user site, and `2>&1` collects stderr
    // into the same pipe.
    std::string command = "cd / && HOME=" + home.string() + " PYTHONPATH=" + userSite.string() +
                          " " + (moved / "probe").string() + " probe_entry a '' " +
                          text::Utf8ToGbk("中") + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    // pclose returns the shell's wait status, so 0 means a normal exit with code 0.
    int status = pclose(pipe);

    EXPECT_EQ(status, 0) << output;
    const std::string m = moved.string();
    EXPECT_NE(output.find("started=1\n"), std::string::npos) << output;
    // The exact list proves the order Profiles, dll, lib, packages, Velmora, root, and that
    // nothing from PYTHONPATH or the user site was added.
    EXPECT_NE(output.find("path=['" + m + "/Profiles', '" + m + "/Profiles/dll', '" + m +
                          "/Profiles/lib', '" + m + "/Profiles/packages', '" + m +
                          "/Profiles/packages/Velmora', '" + m + "']\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("encoding=gbk\n"), std::string::npos) << output;
    // The standard library must come from the moved lib folder, not from an installed Python.
    EXPECT_NE(output.find("import ssl=" + m + "/Profiles/lib/ssl.py\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("import json=" + m + "/Profiles/lib/json/__init__.py\n"),
              std::string::npos)
        << output;
    // The runtime library must be loaded from the moved dll folder.
    EXPECT_NE(output.find("library=" + m + "/Profiles/dll/" + RuntimeLibraryName() + "\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("entry=" + text::Utf8ToGbk("解析:a,None,中") + "\n"), std::string::npos)
        << output;
    // No line starting with `error=` may appear anywhere in the output.
    EXPECT_EQ(output.find("error="), std::string::npos) << output;
    EXPECT_EQ(output.find("from the user site"), std::string::npos) << output;
}

}  // namespace
}  // namespace corvane::pybridge
