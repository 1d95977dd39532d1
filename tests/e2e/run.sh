#!/usr/bin/env bash
# Runs the end-to-end tests against a built tideloom-player, as root, in a private mount, network
# and process namespace: the player host resolves to a local HTTPS test site signed by a CA made for
# this run, the desktop is Xvfb with openbox, and everything started here dies with the namespace.
#
#   tests/e2e/run.sh BINARY [pytest arguments...]
#   tests/e2e/run.sh --check          proves the harness (TLS, hosts, screenshot, opener) without a binary
#
# TIDELOOM_E2E_ARTIFACTS names the folder for screenshots and program output of failed tests
# (default: e2e-artifacts beside the binary, or /tmp/tideloom-e2e-artifacts for --check).
#
# TIDELOOM_E2E_DESKTOP=weston runs them in a Wayland session instead (Weston on Xvfb, XWayland, the
# program with WAYLAND_DISPLAY as a desktop gives it); TIDELOOM_E2E_WAYLAND_MODE says how the program
# draws there: xwayland (the default: the X11 path, forced) or native. Only the tests marked
# "wayland" are meant for it: tests/e2e/run.sh BINARY -m wayland.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
python=/usr/bin/python3
player_host=player.tideloom.tv

if [ "${TIDELOOM_E2E_INSIDE:-}" != 1 ]; then
    if [ $# -lt 1 ]; then
        echo "usage: $0 BINARY [pytest arguments...] | --check" >&2
        exit 2
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "e2e: needs root (private network namespace, port 443, bind mounts)" >&2
        exit 2
    fi
    if [ "$1" = --check ]; then
        export TIDELOOM_E2E_MODE=check
        export TIDELOOM_E2E_ARTIFACTS=${TIDELOOM_E2E_ARTIFACTS:-/tmp/tideloom-e2e-artifacts}
    else
        if [ ! -x "$1" ] || [ -d "$1" ]; then
            echo "e2e: $1 is not an executable file" >&2
            exit 2
        fi
        TIDELOOM_E2E_BINARY=$(realpath "$1")
        export TIDELOOM_E2E_BINARY TIDELOOM_E2E_MODE=test
        export TIDELOOM_E2E_ARTIFACTS=${TIDELOOM_E2E_ARTIFACTS:-$(dirname "$TIDELOOM_E2E_BINARY")/e2e-artifacts}
    fi
    shift
    desktop_tools="openbox"
    case "${TIDELOOM_E2E_DESKTOP:=xvfb}" in
        xvfb) ;;
        weston)
            desktop_tools="weston Xwayland"
            case "${TIDELOOM_E2E_WAYLAND_MODE:=xwayland}" in
                xwayland | native) ;;
                *) echo "e2e: TIDELOOM_E2E_WAYLAND_MODE is xwayland or native" >&2; exit 2 ;;
            esac
            export TIDELOOM_E2E_WAYLAND_MODE ;;
        *) echo "e2e: TIDELOOM_E2E_DESKTOP is xvfb or weston" >&2; exit 2 ;;
    esac
    export TIDELOOM_E2E_DESKTOP
    for tool in unshare ip openssl Xvfb $desktop_tools xdotool xprop xwininfo import dbus-daemon; do
        command -v "$tool" >/dev/null || { echo "e2e: missing $tool (run scripts/setup.sh)" >&2; exit 2; }
    done
    export TIDELOOM_E2E_INSIDE=1
    # --kill-child: if this script is killed, the namespace's first process and so all of it goes too.
    exec unshare --mount --net --pid --fork --mount-proc --kill-child --propagation private \
        /bin/bash "$here/run.sh" "$@"
fi

# ---- inside the namespace (we are its process 1 after unshare --fork) ----

work=$(mktemp -d /tmp/tideloom-e2e.XXXXXX)
cleanup() {
    local pid
    for pid in ${desktop_pids:-}; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The player host on 127.0.0.1 behind a CA made for this run; see the sourced file.
# shellcheck source=scripts/lib/player_host_network.sh
. "$here/../../scripts/lib/player_host_network.sh"
player_host_network "$work" e2e
export TIDELOOM_E2E_CERT=$work/pki/server.crt TIDELOOM_E2E_KEY=$work/pki/server.key
export TIDELOOM_E2E_CA=$work/pki/ca.crt

# A session bus shared by every launch (so the second launch finds the first) and a desktop.
# shellcheck source=scripts/lib/virtual_desktop.sh
. "$here/../../scripts/lib/virtual_desktop.sh"
start_session_bus "$work"
if [ "$TIDELOOM_E2E_DESKTOP" = weston ]; then
    start_weston_desktop "$work" e2e || exit 2
else
    start_virtual_desktop "$work" e2e || exit 2
fi

# No accessibility bus for GTK, no portals for GIO: neither exists here. No proxy is reachable either.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
unset http_proxy https_proxy ftp_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY
# Keep the source tree free of byte-code caches.
export PYTHONDONTWRITEBYTECODE=1
export TIDELOOM_E2E_WORK=$work
mkdir -p "$TIDELOOM_E2E_ARTIFACTS"

cd "$here"
status=0
if [ "$TIDELOOM_E2E_MODE" = check ]; then
    "$python" "$here/harness/selfcheck.py" || status=$?
else
    # The whole suite, unless a file of it is named (a benchmark, say): pytest would collect it twice.
    # The whole run is bounded; each test also bounds its own waits.
    suite=("$here")
    for arg in "$@"; do
        case "$arg" in *.py | *.py::*) suite=() ;; esac
    done
    timeout --kill-after=30 2700 "$python" -m pytest -q "${suite[@]}" "$@" || status=$?
fi
exit "$status"
