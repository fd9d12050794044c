#!/usr/bin/env bash
# Builds the test suite with sanitizers, in a build folder of its own, and
# runs it.
#
#   scripts/test-sanitizers.sh [address] [gtest options...]
#       AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer over
#       the C++ tests below the windowed front (folder build-asan).
#   scripts/test-sanitizers.sh thread [gtest options...]
#       ThreadSanitizer over the tests of the threaded parts: update, app and
#       http (folder build-tsan).
#
# Each GoogleTest program runs whole, once; further options go to each.
#
# CORVANE_SANITIZER_BUILD_DIR names another build folder. Findings inside Qt
# or the Python runtime, which are built without the sanitizers, are
# suppressed by the files in scripts/sanitizers/, each with its reason;
# nothing of ours is.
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

if [[ $MODE == address ]]; then
    # The GoogleTest programs below the fronts. The fronts' and the whole
    # program's tests add what Qt (fontconfig) and the Python runtime keep
    # until the process ends, and the key protection's cipher, fetched once
    # for the process, which LeakSanitizer counts lost in the whole program.
    TESTS=(files_tests text_tests settings_tests http_tests http_text_tests pybridge_unit_tests
        pybridge_interpreter_tests pybridge_lifecycle_tests update_tests update_io_tests
        update_module_tests)
    # The Python runtime has no frame pointers: only the slow unwinder sees
    # through it to the frames the suppressions name.
    export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="suppressions=$SUPPRESSIONS/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
    TESTS=(update_tests update_io_tests update_module_tests app_tests app_terminal_tests http_tests)
    export TSAN_OPTIONS="suppressions=$SUPPRESSIONS/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1"
fi

cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${TESTS[@]}"
status=0
for test in "${TESTS[@]}"; do
    echo "== $test"
    path="$(find "$BUILD_DIR" -name "$test" -type f -perm -u+x | head -n 1)"
    "$path" "$@" || status=1
done
exit "$status"
