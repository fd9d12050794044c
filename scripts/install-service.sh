#!/usr/bin/env bash
# Installs Corvane as a system service (as root, after scripts/build.sh):
# lays the program folder dist/ out under /opt/corvane (root's: the service
# cannot change what it runs), creates the user corvane and its settings
# folder /var/lib/corvane, gives the service a protection key of its own
# (/etc/corvane/protection-key, root's only), installs
# packaging/corvane.service and, where systemd runs, enables and starts it.
#
# Running it again installs the same files again and changes nothing else (a
# running service keeps running: after installing a new build, `systemctl
# restart corvane`). Installed settings and an installed key are never
# replaced. The first install takes over the settings of an earlier install
# (/opt/corvane/Profiles/velmora.ini) or, without one, those saved in
# dist/Profiles/velmora.ini, and re-encrypts the keys stored in them under
# the default key "q4" with the new key.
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
# Named by the unit (StateDirectory=, LoadCredential=).
STATE_DIR=/var/lib/corvane
KEY_DIR=/etc/corvane
KEY_FILE="$KEY_DIR/protection-key"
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

# The settings folder, the service's own (systemd's StateDirectory= makes it
# too; the settings commands may run before the service ever did).
install -d -m 0700 -o corvane -g corvane "$STATE_DIR"
# After an uninstall that kept it, the user may have a new id.
chown -hR corvane:corvane "$STATE_DIR"

# A regular file only: a link there could be aimed at any file of root's.
regular() { [ -f "$1" ] && [ ! -L "$1" ]; }

# Settings of an earlier install lay in the program folder, where the
# service could change the program: they move out, once.
OLD_SETTINGS="$PREFIX/Profiles/velmora.ini"
if [ ! -e "$STATE_DIR/velmora.ini" ]; then
    FROM=""
    if regular "$OLD_SETTINGS"; then
        FROM="$OLD_SETTINGS"
    elif regular "$DIST/Profiles/velmora.ini"; then
        FROM="$DIST/Profiles/velmora.ini"
    fi
    if [ -n "$FROM" ]; then
        install -m 0600 -o corvane -g corvane "$FROM" "$STATE_DIR/.velmora.ini.install"
        mv -T "$STATE_DIR/.velmora.ini.install" "$STATE_DIR/velmora.ini"
        echo "Settings taken over from $FROM into $STATE_DIR/velmora.ini"
    fi
fi

# The program's files belong to root, every one of them. The new files are
# laid out next to the old ones first, so a failed copy leaves the installed
# program as it was.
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
# What an earlier install let the service write (Profiles was its own):
# whatever it left there goes, and so does anything installed that is not
# root's alone, even when its content is the same.
if [ -d "$PREFIX/Profiles" ] && [ ! -L "$PREFIX/Profiles" ]; then
    for entry in "$PREFIX/Profiles"/* "$PREFIX/Profiles"/.[!.]* "$PREFIX/Profiles"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        case "${entry##*/}" in dll | lib | packages) continue ;; esac
        CHANGED=1
        rm -rf "$entry"
    done
fi
others_own() {
    [ -n "$(find "$1" \( ! -user root -o ! -group root -o -perm /022 \) ! -type l -print -quit)" ]
}
for item in corvane README.md Profiles/dll Profiles/lib Profiles/packages; do
    # What is installed already stays as it is.
    if [ -e "$PREFIX/$item" ] && ! others_own "$PREFIX/$item" &&
        diff -r --no-dereference -q "$STAGE/$item" "$PREFIX/$item" >/dev/null 2>&1; then
        continue
    fi
    CHANGED=1
    rm -rf "${PREFIX:?}/$item.old"
    [ -e "$PREFIX/$item" ] && mv "$PREFIX/$item" "$PREFIX/$item.old"
    mkdir -p "$(dirname "$PREFIX/$item")"
    mv "$STAGE/$item" "$PREFIX/$item"
    rm -rf "${PREFIX:?}/$item.old"
done
if others_own "$PREFIX/Profiles" || [ "$(stat -c %U:%G "$PREFIX/Profiles")" != root:root ]; then
    CHANGED=1
    chown root:root "$PREFIX/Profiles"
    chmod 0755 "$PREFIX/Profiles"
fi

# The protection key: root's alone; systemd hands it to the service
# (LoadCredential=), root hands it to the settings commands (README.md). A
# key installed already stays, also one an operator put there by hand.
install -d -m 0700 -o root -g root "$KEY_DIR"
chown root:root "$KEY_DIR"
chmod 0700 "$KEY_DIR"
if [ -e "$KEY_FILE" ]; then
    chown root:root "$KEY_FILE"
    chmod 0600 "$KEY_FILE"
else
    NEW_KEY="$KEY_DIR/.protection-key.new"
    # 24 characters: the protection uses the first 24 bytes of a key.
    (umask 077 && head -c 18 /dev/urandom | base64 >"$NEW_KEY")
    # Keys stored under the default key move to the new one before the key
    # is in place, so a failure leaves both as they were and the next run
    # tries again.
    if [ -e "$STATE_DIR/velmora.ini" ] &&
        ! runuser -u corvane -- env -i PATH=/usr/bin:/bin "CORVANE_SETTINGS_DIR=$STATE_DIR" \
            "$PREFIX/corvane" --change-protection-key <"$NEW_KEY"; then
        rm -f "$NEW_KEY"
        echo "install-service.sh: the keys in $STATE_DIR/velmora.ini were not stored under" \
            "the default key; put the key they were stored with into $KEY_FILE (mode 0600)" \
            "and run this again" >&2
        exit 1
    fi
    mv -T "$NEW_KEY" "$KEY_FILE"
    echo "A protection key of the service's own is in $KEY_FILE"
fi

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
