#!/usr/bin/env bash
# Runs README's commands as a new user would, on a fresh minimal Debian 12 (debootstrap's minbase, plus
# this machine's certificate authorities): a clean clone of the project's committed tree, then
# `scripts/test.sh`, `scripts/run.sh` and `scripts/demo.sh` as root inside it, each timed. Each script
# installs what it needs by itself; nothing else is put there first. Needs root, the Debian archives
# this machine's apt uses and the npm registry; takes most of an hour, so the test command leaves it out.
#
#   tests/package/fresh-debian-readme.sh [COMMIT] [PICTURES]
#
# COMMIT defaults to HEAD; the pictures of run.sh and demo.sh go to PICTURES (default build/fresh-debian).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(cd "$here/../.." && pwd)
commit=$(git -C "$project" rev-parse "${1:-HEAD}")
pictures=$(realpath -m "${2:-$project/build/fresh-debian}")
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian: run as root (debootstrap and chroot)" >&2; exit 2; }
. "$here/debian-root.sh"

trap cleanup_debian_root EXIT
make_debian_root
mount_debian_root_system

# The project's committed tree at COMMIT, as a clone would have it (no build folders, no node_modules).
mkdir -p "$root/root/tideloom"
git -C "$project" archive "$commit" | tar -x -C "$root/root/tideloom"
echo "fresh-debian: README's commands at $(git -C "$project" rev-parse --short "$commit") in $root" >&2

times=()
run_in_root() { # NAME COMMAND...
    local name=$1 start status=0
    shift
    start=$(date +%s)
    echo "fresh-debian: $name" >&2
    chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM=dumb CI=true bash -c "cd /root/tideloom && $*" </dev/null || status=$?
    times+=("$name: $(($(date +%s) - start)) s, exit $status")
    return "$status"
}

status=0
run_in_root "scripts/test.sh" scripts/test.sh || status=1
run_in_root "scripts/run.sh" scripts/run.sh || status=1
run_in_root "scripts/demo.sh" scripts/demo.sh --headless || status=1

mkdir -p "$pictures"
cp "$root"/root/tideloom/build/screenshot.png "$root"/root/tideloom/build/demo-*.png "$pictures/" 2>/dev/null || true
echo "fresh-debian: pictures in $pictures" >&2
printf 'fresh-debian: %s\n' "${times[@]}" >&2
exit "$status"
