#!/bin/sh
# Runs a test program inside a private D-Bus session with a fresh, unlocked GNOME Keyring, so the
# Secret Service tests neither need nor touch the user's keyring. Without a display the
# keyring's unlock prompt fails at once, as if declined, instead of waiting for an answer.
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/velmar-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
exec env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- sh -c '
    echo pw | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    exec "$@"' keyring "$@"
