#!/usr/bin/env bash
# Removes what scripts/install-service.sh installed (as root): stops and
# disables the service, removes its unit, the program folder /opt/corvane and
# the user corvane. The settings (/var/lib/corvane) and the protection key
# (/etc/corvane) stay, so a new install takes them up again; with --purge
# they go too. Running it again changes nothing.
#
# Usage: scripts/uninstall-service.sh [--purge]
#   CORVANE_PREFIX     where the program was installed (default: /opt/corvane)
set -euo pipefail
PREFIX="${CORVANE_PREFIX:-/opt/corvane}"
UNIT_DIR="${CORVANE_UNIT_DIR:-/etc/systemd/system}"
STATE_DIR=/var/lib/corvane
KEY_DIR=/etc/corvane
PURGE=0
case "${1:-}" in
    "") ;;
    --purge) PURGE=1 ;;
    *)
        echo "Usage: scripts/uninstall-service.sh [--purge]" >&2
        exit 2
        ;;
esac

if [ "$(id -u)" -ne 0 ]; then
    echo "uninstall-service.sh: run as root" >&2
    exit 1
fi

REMOVED=()
remove() {
    if [ -e "$1" ] || [ -L "$1" ]; then
        rm -rf "$1"
        REMOVED+=("$1")
    fi
}

SYSTEMD=0
[ -d /run/systemd/system ] && command -v systemctl >/dev/null && SYSTEMD=1
if [ "$SYSTEMD" -eq 1 ] && [ -e "$UNIT_DIR/corvane.service" ]; then
    systemctl disable --now corvane.service
fi
remove "$UNIT_DIR/corvane.service"
if [ "$SYSTEMD" -eq 1 ]; then
    systemctl daemon-reload
    systemctl reset-failed corvane.service 2>/dev/null || true
fi

remove "$PREFIX"
remove /run/corvane
if id -u corvane >/dev/null 2>&1; then
    userdel corvane
    REMOVED+=("the user corvane")
fi
if getent group corvane >/dev/null; then
    groupdel corvane
    REMOVED+=("the group corvane")
fi
if [ "$PURGE" -eq 1 ]; then
    remove "$STATE_DIR"
    remove "$KEY_DIR"
fi

if [ "${#REMOVED[@]}" -eq 0 ]; then
    echo "Nothing of Corvane's service is installed; nothing changed."
else
    printf 'Removed %s\n' "${REMOVED[@]}"
fi
if [ "$PURGE" -eq 0 ] && { [ -e "$STATE_DIR" ] || [ -e "$KEY_DIR" ]; }; then
    echo "Kept the settings ($STATE_DIR) and the protection key ($KEY_DIR);" \
        "--purge removes them too."
fi
if [ "$SYSTEMD" -eq 0 ]; then
    echo "systemd does not run here: no service was stopped."
fi
