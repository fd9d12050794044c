#!/usr/bin/env bash
# Optional: the compiler and runtime for the libFuzzer targets (not needed by CI).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    echo "install-fuzz-deps.sh: run as root (it calls apt-get)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends clang-14 libclang-rt-14-dev
