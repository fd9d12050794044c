#!/usr/bin/env bash
# From a fresh Debian 12 machine (as root): installs what is needed, builds,
# and starts Corvane. Without a display it runs on a virtual one (Xvfb); the
# run log is also printed here, in the terminal.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$ROOT/dist/corvane"
fi
echo "No display found: starting Corvane on a virtual display (Xvfb)."
exec xvfb-run -a -s "-screen 0 1024x768x24" "$ROOT/dist/corvane"
