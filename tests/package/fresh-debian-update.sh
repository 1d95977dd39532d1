#!/usr/bin/env bash
# Updates the installed program the way its user gets an update, on a fresh Debian 12 (debootstrap's
# minbase): version A of the Debian package (the project's version) is installed with apt; a manifest
# on 127.0.0.1 offers version B (the same tree, built by the same script with the next patch number);
# the real PackageKit (apt backend) and polkit run on the root's own system bus. The program, started
# as an ordinary user on a private X display, asks; a real click on "Update" accepts; polkit asks that
# user, an administrator as the first user of a Debian desktop is, for their password through its text
# agent. The check then shows B installed (dpkg) and B running: A ended, and the process it started in
# its place asks for the manifest with B's user agent. Needs root and the Debian archives this
# machine's apt uses; takes about ten minutes, so the test command leaves it out.
#
#   tests/package/fresh-debian-update.sh [PICTURES]
#
# Builds the packages in build-package-a/ and build-package-b/; the screen with the prompt and after
# the update, and polkit's agent's words, go to PICTURES (default build/fresh-debian-update).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(cd "$here/../.." && pwd)
pictures=$(realpath -m "${1:-$project/build/fresh-debian-update}")
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian-update: run as root (debootstrap and chroot)" >&2; exit 2; }
. "$here/debian-root.sh"

say() { echo "fresh-debian-update: $*" >&2; }

# Seconds since the previous mark, one line per step for the summary.
times=()
mark=$EPOCHREALTIME
lap() {
    local now=$EPOCHREALTIME
    times+=("$(awk -v a="$mark" -v b="$now" -v what="$1" 'BEGIN { printf "%-40s %6.1f s", what ":", b - a }')")
    mark=$now
}

# What runs outside the root and was started here: the X server, its window manager, the manifest
# server, the agent's helper. Everything inside the root was started here too.
helpers=()
work=
cleanup() {
    [ ${#helpers[@]} -eq 0 ] || kill "${helpers[@]}" 2>/dev/null || true
    if [ -n "${root:-}" ]; then
        local proc
        for proc in /proc/[0-9]*; do
            [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && kill -9 "${proc#/proc/}" 2>/dev/null || true
        done
    fi
    cleanup_debian_root
}
trap cleanup EXIT

# What the parts said, for a failure: the program's update lines, polkit's agent and polkitd, and
# PackageKit's last words (without any archive's address).
fail() {
    say "FAILED: $*"
    [ -z "${root:-}" ] || {
        grep -h '^TideLoom: update' "$root/home/viewer/program.log" 2>/dev/null | sed 's/^/  program: /' >&2 || true
        cat "$work/agent.log" 2>/dev/null | tr -d '\r' | sed 's/\x1b\[[0-9;]*m//g; s/^/  agent: /' >&2 || true
        tail -5 "$root/var/log/polkitd.log" 2>/dev/null | sed 's/^/  polkitd: /' >&2 || true
        grep -v '://' "$root/var/log/packagekitd.log" 2>/dev/null | tail -10 | sed 's/^/  packagekitd: /' >&2 || true
    }
    exit 1
}

# Runs COMMAND every 0.2 s until it succeeds; fails the check after SECONDS.
wait_for() { # SECONDS WHAT COMMAND...
    local limit=$1 what=$2 deadline=$((${EPOCHREALTIME%.*} + $1))
    shift 2
    until "$@"; do
        [ "${EPOCHREALTIME%.*}" -lt "$deadline" ] || fail "$what: not within $limit s"
        sleep 0.2
    done
}

# --- The two packages: A as the project has it, B one patch number on, from the same tree and script.
version_a=$(sed -n 's/^project(TideLoomPlayer VERSION \([0-9.]*\).*/\1/p' "$project/CMakeLists.txt")
version_b=${version_a%.*}.$((${version_a##*.} + 1))
say "building the package at $version_a and at $version_b"
deb_a=$("$project/scripts/package.sh" build-package-a -DTIDELOOM_VERSION=)
deb_b=$("$project/scripts/package.sh" build-package-b -DTIDELOOM_VERSION="$version_b")
lap "packages A and B built"

# --- A fresh Debian 12 with A installed by apt, as a user would install it.
make_debian_root
mount_debian_root_system
work=$root/root/update-check
mkdir -p "$work"
lap "fresh Debian 12 root"
# No package's scripts start a daemon: there is no init system here, and this check starts its own.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp "$deb_a" "$root/root/"
say "apt-get install ./$(basename "$deb_a")"
chroot "$root" env DEBIAN_FRONTEND=noninteractive sh -c \
    "apt-get update -qq && apt-get install -y -qq ./root/$(basename "$deb_a") >/dev/null"
lap "A installed with apt"
say "apt-get install packagekit polkitd"
chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends packagekit polkitd dbus >/dev/null
lap "PackageKit and polkit installed"

# --- The root's own system bus with polkit and PackageKit on it, started directly for want of an
# init system; their messages are kept for a failure.
chroot "$root" dbus-uuidgen --ensure=/etc/machine-id
chroot "$root" sh -c 'mkdir -p /run/dbus && dbus-daemon --system --fork'
chroot "$root" sh -c '/usr/lib/polkit-1/polkitd >/var/log/polkitd.log 2>&1 &'
chroot "$root" sh -c '/usr/libexec/packagekitd >/var/log/packagekitd.log 2>&1 &'
on_system_bus() {
    chroot "$root" dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
wait_for 30 "polkit on the system bus" on_system_bus org.freedesktop.PolicyKit1
wait_for 30 "PackageKit on the system bus" on_system_bus org.freedesktop.PackageKit
lap "polkitd and packagekitd running"

# The first user of a Debian desktop: an administrator (group sudo), whom polkit asks for their own
# password before a package is installed.
password=$(head -c 12 /dev/urandom | base64)
chroot "$root" useradd -m -G sudo -s /bin/bash viewer
chroot "$root" chpasswd <<<"viewer:$password"

# --- A private X display with a window manager (dialogs sit over their window as on a desktop).
display=$((90 + RANDOM % 100))
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
helpers+=($!)
x_server() { xdpyinfo >/dev/null 2>&1; }
wait_for 30 "the X server" x_server
openbox >/dev/null 2>&1 &
helpers+=($!)
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

# --- The manifest offering B, and its package, on 127.0.0.1 (the root shares this machine's network).
python3 "$here/fresh_debian_update.py" serve "$deb_b" "$version_b" "$work/requests.log" >"$work/manifest" &
helpers+=($!)
wait_for 30 "the manifest server" test -s "$work/manifest"
manifest=$(cat "$work/manifest")

# --- A, started from its launcher entry as the user. A session bus of the user's own that outlives A:
# the program is one instance per user on it, and its successor must find the name free there. The
# shell around it keeps A's exit status.
command_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/tv.tideloom.Player.desktop" | sed 's/ %[uUfF]//g')
chroot "$root" su viewer -c "cd && export DISPLAY=$DISPLAY TIDELOOM_UPDATE_MANIFEST=$manifest \
    DBUS_SESSION_BUS_ADDRESS=\$(dbus-daemon --session --fork --print-address) \
    && { $command_line >program.log 2>&1; echo \$? >program.exit; } >/dev/null 2>&1 &"
main_window() { main=$(xdotool search --onlyvisible --class tideloom-player 2>/dev/null | head -1) && [ -n "$main" ]; }
wait_for 60 "A's window" main_window
pid_a=$(xdotool getwindowpid "$main")
lap "A's window shown"
update_prompt() {
    prompt=$(xdotool search --onlyvisible --pid "$pid_a" --name '^TideLoom Player$' 2>/dev/null | grep -vx "$main" | head -1)
    [ -n "$prompt" ]
}
wait_for 60 "the update prompt" update_prompt
lap "update prompt shown"
mkdir -p "$pictures"
import -window root "$pictures/prompt.png"

# --- polkit's text agent for A's process, as a desktop's agent would be there for the user's session;
# it must be registered before A asks PackageKit.
AGENT_PASSWORD=$password python3 "$here/fresh_debian_update.py" agent "$root" "$pid_a" "$work/agent.log" \
    >"$work/agent" &
helpers+=($!)
wait_for 30 "polkit's agent" grep -qx ready "$work/agent"

# --- The click: the prompt's buttons share its bottom row, "Later" on the left half, "Update" on the right.
read -r x y width height < <(xwininfo -id "$prompt" | awk '
    /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
xdotool mousemove --sync $((x + width * 3 / 4)) $((y + height - 18)) click 1
lap "agent registered, Update clicked"

installed() { [ "$(chroot "$root" dpkg-query -W -f='${Version}' tideloom-player)" = "$version_b" ]; }
no_update_line() { ! grep -q '^TideLoom: update' "$root/home/viewer/program.log"; }
downloaded_and_installed() { no_update_line || fail "the program wrote an update line"; installed; }
wait_for 300 "B installed" downloaded_and_installed
lap "B downloaded, authorised, installed"

# B runs when a process of the installed binary other than A shows its window and checks for updates
# with B's user agent; A has ended with status 0 by then.
successor() {
    local window pid
    for window in $(xdotool search --onlyvisible --class tideloom-player 2>/dev/null); do
        pid=$(xdotool getwindowpid "$window" 2>/dev/null) || continue
        [ "$pid" != "$pid_a" ] && [ "$(readlink "/proc/$pid/exe")" = "$root/usr/bin/tideloom-player" ] \
            && pid_b=$pid && return 0
    done
    return 1
}
wait_for 60 "B's window" successor
lap "B's window shown"
user_agent_b="TideLoomPlayer/$version_b (Linux)"
wait_for 60 "B's update check" grep -qF "/latest.json $user_agent_b" "$work/requests.log"
lap "B's update check"
import -window root "$pictures/updated.png"

wait_for 10 "A's end" test -s "$root/home/viewer/program.exit"
[ "$(cat "$root/home/viewer/program.exit")" = 0 ] || fail "A ended with status $(cat "$root/home/viewer/program.exit")"
no_update_line || fail "the program wrote an update line"
tr -d '\r' <"$work/agent.log" | sed 's/\x1b\[[0-9;]*m//g' >"$pictures/agent.txt"
grep -q 'AUTHENTICATION COMPLETE' "$pictures/agent.txt" || fail "polkit's agent did not authenticate"
say "A ($version_a) asked; the click on \"Update\" went through polkit:"
grep -h 'AUTHENTICATING FOR\|Authenticating as' "$pictures/agent.txt" | sed 's/^/  agent: /' >&2
grep -h 'successfully authenticated' "$root/var/log/polkitd.log" | sed 's/^[0-9:.]* //; s/^/  polkitd: /' >&2
say "installed: $(chroot "$root" dpkg-query -W tideloom-player | tr '\t' ' ')"
say "A (pid $pid_a) ended with status 0; B (pid $pid_b) runs and asked as \"$user_agent_b\""
say "requests to the manifest server (path, user agent):"
sed 's/^/  /' "$work/requests.log" >&2
say "pictures and the agent's words in $pictures"
printf 'fresh-debian-update: %s\n' "${times[@]}" >&2
