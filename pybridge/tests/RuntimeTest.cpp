// The runtime is bound lazily: nothing is loaded before the first call.

#include <gtest/gtest.h>

#include "pybridge/PythonHost.h"

namespace corvane::pybridge {
namespace {

TEST(RuntimeBindingTest, NothingIsLoadedBeforeTheFirstRuntimeCall) {
    SetRuntimeLibraryPath("/nonexistent/never-opened.so");
    {
        PythonHost host;  // creating and destroying an unstarted host loads nothing
        EXPECT_FALSE(PythonHost::IsRunning());
    }
    // Without a started interpreter every operation fails before the runtime.
    Py_Object object;
    Py_Unicode str;
    EXPECT_FALSE(str.FromText("abc"));
    EXPECT_TRUE(object.GetAttrString("x").Empty());
    EXPECT_EQ(CallEntryPoint(Py_Module(), {"a"}), "");
    EXPECT_TRUE(ImportModule("json").Empty());
    EXPECT_FALSE(ReportPythonError());
    {
        PythonGuard guard;
        EXPECT_FALSE(guard.Usable());
    }
    EXPECT_FALSE(RuntimeLibraryLoaded());
    EXPECT_EQ(RuntimeCallCount(), 0u);
}

}  // namespace
}  // namespace corvane::pybridge
