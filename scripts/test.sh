#!/usr/bin/env bash
# From a fresh Debian 12 machine (as root): installs what is needed, builds,
# and runs the whole test suite through CTest.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh"
cd "${CORVANE_BUILD_DIR:-$ROOT/build}"
ctest --output-on-failure --timeout 600 --parallel "$(nproc)"
