#!/usr/bin/env bash
# Configures and builds Corvane, and lays out the runnable program folder
# dist/ (the program, Profiles/dll, Profiles/lib, Profiles/packages).
# Usage: scripts/build.sh [extra cmake -D options...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${CORVANE_BUILD_DIR:-$ROOT/build}"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE="${CORVANE_BUILD_TYPE:-RelWithDebInfo}" \
    "$@"
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
