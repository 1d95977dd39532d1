#!/usr/bin/env bash
# Start-up benchmark: the wall time from exec to the player page's first paint on screen, and the CPU
# time of the process tree until then, of the program against a bare WebKitGTK window (bench/bare_webkit.c,
# the same size, the same page), in a private mount, network and process namespace like the end-to-end
# tests (a CA made for this run, the player host on 127.0.0.1, Xvfb with openbox). The first paint is seen
# from the X server (bench/first_paint.c). The two take turns at going first. Prints medians, minima,
# maxima, the ratio and whether the program stays within 1.05x. Needs root; installs what it needs and
# builds the program when needed.
#
#   scripts/bench-startup.sh [BUILD_FOLDER]     (default: build; configured RelWithDebInfo when new)
#
# BENCH_STARTUP_REPS (default 11) runs of each; BENCH_STARTUP_TIMING=1 prints the program's timing log
# of its last run; BENCH_STARTUP_ENV=NAME=VALUE,... adds to the program's environment. About four
# seconds a run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
player_host=player.tideloom.tv

if [ "${TIDELOOM_BENCH_INSIDE:-}" != 1 ]; then
    # shellcheck source=scripts/lib/bench_build.sh
    . "$root/scripts/lib/bench_build.sh"
    bench_require_root
    reps=${BENCH_STARTUP_REPS:-11}
    # A plain number only: it goes into shell arithmetic below.
    if ! [[ "$reps" =~ ^[1-9][0-9]{0,3}$ ]]; then
        echo "bench: BENCH_STARTUP_REPS takes a whole number from 1" >&2
        exit 2
    fi
    bench_build_program "${1:-}"
    mkdir -p "$dir/bench-startup"
    # shellcheck disable=SC2046 # pkg-config's flags are words
    cc -O2 -Wall -Wextra -o "$dir/bench-startup/bare_webkit" "$root/bench/bare_webkit.c" \
        $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
    cc -O2 -Wall -Wextra -o "$dir/bench-startup/first_paint" "$root/bench/first_paint.c" -lXdamage -lXfixes -lX11
    export TIDELOOM_BENCH_BINARY=$dir/tideloom-player TIDELOOM_BENCH_BARE_WEBKIT=$dir/bench-startup/bare_webkit
    export TIDELOOM_BENCH_FIRST_PAINT=$dir/bench-startup/first_paint TIDELOOM_BENCH_INSIDE=1
    bench_enter_namespace $((120 + reps * 60)) "$root/scripts/bench-startup.sh"
fi

# ---- inside the namespace (we are its process 1 after unshare --fork) ----

# shellcheck source=scripts/lib/bench_session.sh
. "$root/scripts/lib/bench_session.sh"
bench_session startup
/usr/bin/python3 "$root/bench/startup.py"
