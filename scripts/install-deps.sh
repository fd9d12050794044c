#!/usr/bin/env bash
# Installs every Debian package Corvane needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: run as root (it calls apt-get)" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends \
    build-essential cmake ninja-build pkg-config clang-format \
    qt6-base-dev qt6-qpa-plugins libgl-dev \
    libcurl4-openssl-dev libssl-dev openssl ca-certificates curl \
    python3.11 python3.11-dev libpython3.11 python3-pip python3-pytest \
    libmnl-dev libmnl0 iproute2 procps \
    libgtest-dev libgmock-dev googletest libbenchmark-dev \
    fonts-wqy-microhei fonts-noto-cjk systemd dbus-daemon \
    desktop-file-utils python3-seccomp
