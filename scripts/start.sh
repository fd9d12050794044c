#!/usr/bin/env bash
# From a fresh Debian 12 machine (as root): installs what is needed, builds,
# and starts Corvane. Without a display it runs headless (`corvane
# --headless`): no window, nothing waits for a click; the run log is printed
# here, in the terminal, in either case.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$ROOT/dist/corvane"
fi
echo "No display found: starting Corvane headless (Ctrl+C ends it)."
exec "$ROOT/dist/corvane" --headless
