// Linked into every GoogleTest executable: the environment the tests expect,
// set before any test runs unless the caller set it already.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("CORVANE_SOURCE_DIR", CORVANE_TEST_SOURCE_DIR, 0);
        setenv("CORVANE_DIST_DIR", CORVANE_TEST_DIST_DIR, 0);
        setenv("CORVANE_TEST_TLS_DIR", CORVANE_TEST_TLS_DIR, 0);
        setenv("CORVANE_TEST_PYTHON", CORVANE_TEST_PYTHON, 0);
    }
};

const TestEnvironment testEnvironment;

}  // namespace
