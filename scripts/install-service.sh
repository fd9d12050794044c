#!/usr/bin/env bash
# Installs Corvane as a system service (as root, after scripts/build.sh):
# lays the program folder dist/ out under /opt/corvane, creates the user
# corvane, installs packaging/corvane.service and, where systemd runs,
# enables and starts it. Running it again installs the same files again and
# changes nothing else (a running service keeps running: after installing a
# new build, `systemctl restart corvane`); installed settings are never
# touched.
#
# Usage: scripts/install-service.sh [--no-start]
#   CORVANE_DIST_DIR   the built program folder (default: dist/ of this tree)
#   CORVANE_PREFIX     where it goes (default: /opt/corvane; the unit names
#                      /opt/corvane, so change both or neither)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIST="${CORVANE_DIST_DIR:-$ROOT/dist}"
PREFIX="${CORVANE_PREFIX:-/opt/corvane}"
UNIT_DIR="${CORVANE_UNIT_DIR:-/etc/systemd/system}"
START=1
[ "${1:-}" = "--no-start" ] && START=0

if [ "$(id -u)" -ne 0 ]; then
    echo "install-service.sh: run as root" >&2
    exit 1
fi
if [ ! -x "$DIST/corvane" ] || [ ! -d "$DIST/Profiles/lib" ]; then
    echo "install-service.sh: no built program in $DIST; run scripts/build.sh first" >&2
    exit 1
fi

# The user the service runs as: no login, no home.
if ! getent group corvane >/dev/null; then
    groupadd --system corvane
fi
if ! id -u corvane >/dev/null 2>&1; then
    useradd --system --gid corvane --home-dir /nonexistent --no-create-home \
        --shell /usr/sbin/nologin --comment "Corvane dynamic-DNS client" corvane
fi

# The program's files belong to root; only the settings folder Profiles is
# the service's. The new files are laid out next to the old ones first, so a
# failed copy leaves the installed program as it was.
install -d -m 0755 -o root -g root "$PREFIX"
PREFIX_TIME="$(stat -c %y "$PREFIX")"
CHANGED=0
STAGE="$(mktemp -d "$PREFIX/.install.XXXXXX")"
remove_stage() {
    rm -rf "$STAGE"
    # An install that changed nothing leaves no trace, not even a new time.
    [ "$CHANGED" -eq 1 ] || touch -m -d "$PREFIX_TIME" "$PREFIX"
}
trap remove_stage EXIT
cp -a "$DIST/corvane" "$STAGE/corvane"
mkdir -p "$STAGE/Profiles"
for sub in dll lib packages; do
    cp -a "$DIST/Profiles/$sub" "$STAGE/Profiles/$sub"
done
cp -p "$ROOT/README.md" "$STAGE/README.md"
chown -R root:root "$STAGE"
chmod -R u+rwX,go+rX,go-w "$STAGE"
for item in corvane README.md Profiles/dll Profiles/lib Profiles/packages; do
    # What is installed already stays as it is.
    if [ -e "$PREFIX/$item" ] && diff -r --no-dereference -q "$STAGE/$item" "$PREFIX/$item" >/dev/null 2>&1; then
        continue
    fi
    CHANGED=1
    rm -rf "${PREFIX:?}/$item.old"
    [ -e "$PREFIX/$item" ] && mv "$PREFIX/$item" "$PREFIX/$item.old"
    mkdir -p "$(dirname "$PREFIX/$item")"
    mv "$STAGE/$item" "$PREFIX/$item"
    rm -rf "${PREFIX:?}/$item.old"
done
install -d -m 0700 -o corvane -g corvane "$PREFIX/Profiles"
chown corvane:corvane "$PREFIX/Profiles"
chmod 0700 "$PREFIX/Profiles"
# The settings: those installed stay; a first install takes over what was
# saved in dist/, if anything.
if [ -e "$PREFIX/Profiles/velmora.ini" ]; then
    chown corvane:corvane "$PREFIX/Profiles/velmora.ini"
elif [ -f "$DIST/Profiles/velmora.ini" ]; then
    install -m 0600 -o corvane -g corvane "$DIST/Profiles/velmora.ini" "$PREFIX/Profiles/velmora.ini"
fi

# A protection key of the operator's own is read by systemd (LoadCredential=)
# and by the settings commands run as corvane.
install -d -m 0750 -o root -g corvane /etc/corvane

install -d -m 0755 "$UNIT_DIR"
install -C -m 0644 -o root -g root "$ROOT/packaging/corvane.service" "$UNIT_DIR/corvane.service"

if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    systemctl daemon-reload
    systemctl enable corvane.service
    if [ "$START" -eq 1 ]; then
        systemctl start corvane.service
    fi
    echo "Corvane is installed and enabled; its run log: journalctl -u corvane"
else
    echo "Corvane is installed in $PREFIX and the unit in $UNIT_DIR/corvane.service;"
    echo "systemd does not run here, so the unit was not enabled."
fi
