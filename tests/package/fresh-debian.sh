#!/usr/bin/env bash
# Installs the Debian package on a fresh Debian 12 (a minimal debootstrap system with nothing else
# installed) with `apt-get install ./<file>.deb`, then starts the program the way its launcher entry
# says, as an ordinary user on a private X display, and saves a picture of the screen. Needs root and
# the Debian archives this machine's apt uses; takes a few minutes, so the test command leaves it out
# (its package tests simulate the same install against an empty package database instead).
#
#   tests/package/fresh-debian.sh [DEB] [PICTURE]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deb=${1:-$("$here/../../scripts/package.sh" build-package)}
picture=$(realpath -m "${2:-fresh-debian.png}")
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian: run as root (debootstrap and chroot)" >&2; exit 2; }
. "$here/debian-root.sh"

display_number=$((90 + RANDOM % 100))
cleanup() {
    pkill -f "Xvfb :$display_number" 2>/dev/null || true
    cleanup_debian_root
}
trap cleanup EXIT
make_debian_root
cp "$deb" "$root/root/"

echo "fresh-debian: apt-get install ./$(basename "$deb")" >&2
chroot "$root" env DEBIAN_FRONTEND=noninteractive sh -c \
    "apt-get update -qq && apt-get install -y -qq ./root/$(basename "$deb") >/dev/null"
missing=$(chroot "$root" ldd /usr/bin/tideloom-player | grep -c 'not found' || true)
[ "$missing" -eq 0 ] || { echo "fresh-debian: $missing libraries not found" >&2; exit 1; }

Xvfb ":$display_number" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
command_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/tv.tideloom.Player.desktop" | sed 's/ %[uUfF]//g')
chroot "$root" useradd -m viewer
chroot "$root" su viewer -c "cd && DISPLAY=:$display_number timeout 30 $command_line >/dev/null 2>&1 &"
for _ in $(seq 30); do
    DISPLAY=":$display_number" xdotool search --class tideloom-player >/dev/null 2>&1 && break
    sleep 1
done
DISPLAY=":$display_number" xdotool search --class tideloom-player >/dev/null \
    || { echo "fresh-debian: no window of class tideloom-player appeared" >&2; exit 1; }
sleep 5 # the page draws
DISPLAY=":$display_number" import -window root "$picture"
echo "fresh-debian: installed and started from its entry; screen in $picture" >&2
