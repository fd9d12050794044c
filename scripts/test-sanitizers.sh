#!/usr/bin/env bash
# Builds the test suite with sanitizers, in a build folder of its own, and
# runs it.
#
#   scripts/test-sanitizers.sh [address] [gtest options...]
#       AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer over
#       every GoogleTest program (the window's offscreen) and the program
#       they start, then velmora's pytests with the module built the same
#       way, then the end-to-end pytests against this build's program
#       folder, where any report of the program fails the test (folder
#       build-asan).
#   scripts/test-sanitizers.sh thread [gtest options...]
#       ThreadSanitizer over the tests of the threaded parts: sync, update,
#       http, notify, the Python host, both fronts and app_tests with the
#       program it starts; then the races planted in tests/planted_races,
#       each of which must be reported (folder build-tsan).
#
# Each GoogleTest program runs whole, once (in the thread run, the suites
# that start a child through QProcess apart; in the address run,
# e2e_window_tests one test to a process); further options go to each.
#
# CORVANE_SANITIZER_BUILD_DIR names another build folder. Findings inside Qt,
# fontconfig or the Python runtime, which are built without the sanitizers,
# are suppressed by the files in scripts/sanitizers/, each with its reason;
# nothing of ours is, which the planted races check for ThreadSanitizer.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MODE="${1:-address}"
[[ $# -gt 0 ]] && shift
SUPPRESSIONS="$ROOT/scripts/sanitizers"

case "$MODE" in
    address)
        FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
        BUILD_DIR="${CORVANE_SANITIZER_BUILD_DIR:-$ROOT/build-asan}"
        ;;
    thread)
        FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
        BUILD_DIR="${CORVANE_SANITIZER_BUILD_DIR:-$ROOT/build-tsan}"
        ;;
    *)
        echo "usage: $0 [address|thread] [test options...]" >&2
        exit 2
        ;;
esac

LAUNCHER=()
if command -v ccache >/dev/null; then
    LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The program's folder is laid out inside the build folder, apart from the
# ordinary build's dist/.
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$FLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$FLAGS" \
    -DCMAKE_MODULE_LINKER_FLAGS="$FLAGS" \
    -DCORVANE_DIST_DIR="$BUILD_DIR/dist" "${LAUNCHER[@]}"

EXTRA_TARGETS=()
EACH=()
BUILD_ALL=0
declare -A APART=()
if [[ $MODE == address ]]; then
    # Every GoogleTest program, the window's among them (offscreen), and the
    # whole program as app_tests and e2e_window_tests start it (its children
    # run with the options below).
    TESTS=(files_tests text_tests settings_tests sync_tests http_tests http_text_tests
        pybridge_unit_tests pybridge_interpreter_tests pybridge_lifecycle_tests update_tests
        update_io_tests update_module_tests status_tests notify_tests app_terminal_tests app_tests
        app_window_tests e2e_window_tests)
    # The end-to-end pytests run the program's whole folder, and velmora's
    # load the module into the project's Python: everything is built.
    BUILD_ALL=1
    # The Python runtime has no frame pointers: only the slow unwinder sees
    # through it to the frames the suppressions name, and an import runs deep
    # (the 30 frames kept by default can end below the import's own frame).
    export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=100:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="suppressions=$SUPPRESSIONS/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    # The runtime's own allocator keeps small objects in arenas it maps
    # itself, which LeakSanitizer does not search for pointers: a block the
    # runtime still holds through such an object (an SSL connection, a
    # buffer) would read as leaked. From malloc every object is searched, and
    # only what nothing reaches any more is reported.
    export PYTHONMALLOC=malloc
    # The interpreter starts once in a process, as in the program: each of
    # these programs' tests runs in a process of its own, as under CTest.
    EACH=(e2e_window_tests)
else
    TESTS=(sync_tests update_tests update_io_tests update_module_tests http_tests notify_tests
        pybridge_lifecycle_tests app_terminal_tests app_window_tests app_tests)
    # The suites that start a child through QProcess run in a process of
    # their own, after the rest of their program. Qt starts a child with
    # clone(CLONE_VM | CLONE_VFORK), and TSan's runtime records that start
    # as a fork inside the memory the child shares with the parent: from
    # then on races in the parent process go unreported (and a thread it
    # starts ends it, "starting new threads after multi-threaded fork"). The
    # children, the program under test among them, are checked in full.
    APART=([app_tests]='SingleInstanceProcessTest.*' [app_window_tests]='DesktopNotifierTest.*')
    # app_tests starts the whole program, which loads velmora; the planted
    # races are run after the tests.
    EXTRA_TARGETS=(velmora velmora_sdk corvane_test_tls tsan_planted_races)
    export TSAN_OPTIONS="suppressions=$SUPPRESSIONS/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1"
fi

if [[ $BUILD_ALL == 1 ]]; then
    cmake --build "$BUILD_DIR" --parallel "$(nproc)"
else
    cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${TESTS[@]}" "${EXTRA_TARGETS[@]}"
fi

if [[ $MODE == address ]]; then
    # The tests keep their temporary folders (tests/support/TempFolder.h) in
    # a temporary folder of this run's own, removed when the run ends: a test
    # that starts the interpreter loads the runtime through the link in its
    # program folder, and LeakSanitizer reads the runtime's symbols from that
    # path at exit to match the suppressions. Others may pass through it to
    # the sanitizer reports of a program run as nobody (tests/e2e).
    RUN_TMP="$(mktemp -d "${TMPDIR:-/tmp}/corvane-asan-XXXXXX")"
    chmod 711 "$RUN_TMP"
    trap 'chmod -R u+rwX "$RUN_TMP" 2>/dev/null; rm -rf "$RUN_TMP"' EXIT
    export TMPDIR="$RUN_TMP" CORVANE_TEST_KEEP_TEMP_FOLDERS=1
fi

status=0
for test in "${TESTS[@]}"; do
    echo "== $test"
    path="$(find "$BUILD_DIR" -name "$test" -type f -perm -u+x | head -n 1)"
    if [[ -n ${APART[$test]:-} ]]; then
        "$path" --gtest_filter="-${APART[$test]}" "$@" || status=1
        echo "== $test: ${APART[$test]}"
        "$path" --gtest_filter="${APART[$test]}" "$@" || status=1
        continue
    fi
    if [[ " ${EACH[*]} " == *" $test "* ]]; then
        # --gtest_list_tests: a suite's name ("Suite."), then its tests
        # indented by two spaces.
        suite=""
        while IFS= read -r line; do
            if [[ $line =~ ^[A-Za-z_][A-Za-z0-9_/]*\.$ ]]; then
                suite="$line"
            elif [[ -n $suite && $line =~ ^\ \ ([^ ]+) ]]; then
                "$path" --gtest_filter="$suite${BASH_REMATCH[1]}" "$@" </dev/null || status=1
            fi
        done < <("$path" --gtest_list_tests "$@")
        continue
    fi
    "$path" "$@" || status=1
    if [[ $MODE == address && $test == app_window_tests ]]; then
        # The layout once more at a scale factor of 2, as CTest runs it.
        echo "== $test: the layout at scale 2"
        QT_SCALE_FACTOR=2 \
            QT_QPA_PLATFORM="offscreen:configfile=$ROOT/app/window/tests/screen-1280x800.json" \
            "$path" --gtest_filter='WindowLayoutTest.*' "$@" || status=1
    fi
done

if [[ $MODE == thread ]]; then
    # Races of ours planted where our code meets Qt: TSan must report each
    # (its exit code) with the suppressions above, or they would hide ours
    # too; the same hand-off done right must run clean.
    planted="$(find "$BUILD_DIR" -name tsan_planted_races -type f -perm -u+x | head -n 1)"
    for race in queued qthread handed-off; do
        expected=66
        [[ $race == handed-off ]] && expected=0
        echo "== planted race: $race (expecting exit $expected)"
        result=0
        "$planted" "$race" || result=$?
        if [[ $result -ne $expected ]]; then
            echo "planted race '$race' ended with $result, not $expected" >&2
            status=1
        fi
    done
fi

if [[ $MODE == address ]]; then
    # velmora's pytests (CTest's velmora.*) with the module of this build,
    # loaded into the uninstrumented interpreter: the sanitizers' runtime
    # must be in the process before the module, so it is preloaded. Leaks
    # are not looked for here: the interpreter is not built for it, and
    # what it keeps is the whole heap of a Python process; the module's
    # references are counted by its own tests (test_frame).
    echo "== velmora pytests"
    module="$(find "$BUILD_DIR/dist/Profiles/packages/Velmora" -name 'velmora*.so' | head -n 1)"
    asan_runtime="$(ldd "$module" | awk '/libasan/ { print $3 }')"
    LD_PRELOAD="$asan_runtime" \
        ASAN_OPTIONS="detect_leaks=0:detect_stack_use_after_return=1" \
        ctest --test-dir "$BUILD_DIR" -R '^velmora\.' --output-on-failure --timeout 600 \
        --parallel "$(nproc)" || status=1

    # The end-to-end pytests against this build's program folder: the
    # program gets the options above, sends its reports to a folder of the
    # test's own, and any report fails the test (tests/e2e/conftest.py).
    echo "== end-to-end pytests"
    ctest --test-dir "$BUILD_DIR" -R '^e2e\.' --output-on-failure --timeout 900 \
        --parallel "$(nproc)" || status=1
fi
exit "$status"
