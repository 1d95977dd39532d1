#!/usr/bin/env bash
# Video surface benchmark: CPU (the player's process tree plus the display server) and dropped frames
# of a 1080p film, full window and small, for the program's native Wayland surface against the mpv
# command line on the same Weston, and for the program's X11 child window against bare libmpv on X11;
# and the first picture on Wayland against the mpv command line there. Software OpenGL throughout. In a
# private mount, network and process namespace like the end-to-end tests (a CA made for this run, the
# player host on 127.0.0.1, Xvfb with openbox, and a Weston on an Xvfb of its own for each Wayland
# run). Each pair takes turns at going first. Prints one table. Needs root; installs what it needs and
# builds the program when needed.
#
#   scripts/bench-wayland.sh [BUILD_FOLDER]     (default: build; configured RelWithDebInfo when new)
#
# BENCH_WL_REPS (default 2) runs of each pair, BENCH_WL_SECONDS (default 12) seconds per measurement;
# about five minutes with the defaults, plus a few minutes the first time to encode the 1080p clip
# (kept in BUILD_FOLDER/bench-playback, shared with scripts/bench-playback.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
player_host=player.tideloom.tv

if [ "${TIDELOOM_BENCH_INSIDE:-}" != 1 ]; then
    # shellcheck source=scripts/lib/bench_build.sh
    . "$root/scripts/lib/bench_build.sh"
    bench_require_root
    reps=${BENCH_WL_REPS:-2} seconds=${BENCH_WL_SECONDS:-12}
    # Plain numbers only: they go into shell arithmetic below.
    if ! [[ "$reps" =~ ^[1-9][0-9]?$ && "$seconds" =~ ^[1-9][0-9]{0,2}$ ]]; then
        echo "bench: BENCH_WL_REPS takes 1 to 99, BENCH_WL_SECONDS 1 to 999" >&2
        exit 2
    fi
    bench_build_program "${1:-}"
    bench_build_bare_libmpv
    export TIDELOOM_BENCH_BINARY=$dir/tideloom-player TIDELOOM_BENCH_BARE=$dir/bench-playback/bare_libmpv
    export TIDELOOM_BENCH_MEDIA=$dir/bench-playback/media TIDELOOM_BENCH_INSIDE=1
    export BENCH_WL_REPS=$reps BENCH_WL_SECONDS=$seconds
    bench_make_media
    # The bound: about twice what each part takes.
    bound=$((300 + reps * 12 * (seconds + 15)))
    bench_enter_namespace "$bound" "$root/scripts/bench-wayland.sh"
fi

# ---- inside the namespace (we are its process 1 after unshare --fork) ----

# shellcheck source=scripts/lib/bench_session.sh
. "$root/scripts/lib/bench_session.sh"
bench_session wayland
export TIDELOOM_GPU_SW=1
/usr/bin/python3 "$root/bench/wayland.py"
