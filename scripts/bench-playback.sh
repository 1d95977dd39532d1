#!/usr/bin/env bash
# Native playback benchmark: the program's first picture, zap, the zap's gap on the screen, the spare
# player's memory idle on the page, CPU time, memory (PSS of each process tree), wake-ups while a film
# plays and while it is paused, and memory across many play/close cycles, against bare libmpv with the
# same options (and the mpv command line for first pictures), on the same streams over the same HTTPS
# site, in a private mount, network and process namespace like the end-to-end tests (a CA made for this
# run, the player host on 127.0.0.1, Xvfb with openbox). Program and bare libmpv (for the spare: the
# program with it and with TIDELOOM_WARM_PLAYER=0) take turns at going first. Prints a table with
# medians, minima and maxima, and whether each target is met. Needs root; installs what it needs and
# builds the program when needed.
#
#   scripts/bench-playback.sh [BUILD_FOLDER]     (default: build; configured RelWithDebInfo when new)
#
# BENCH_REPS (default 9) runs of the first-picture and zap timings (zap is bimodal: fewer runs give a
# median of chance), of the zap's gap (the screen read every few milliseconds where the window is) and
# of the spare's memory, BENCH_LOAD_REPS (default 3) runs of the 60-second 1080p playback for CPU and
# memory, BENCH_WAKE_REPS (default 3) runs of the wake-up counts, BENCH_CYCLES (default 1000; 0 leaves
# it out) play/close cycles of each kind for the memory curve: a fifth-of-a-second film played to its
# end, and a live channel that goes small on Back and is closed from the small picture (BENCH_CYCLE_KINDS,
# default film,live-small, picks kinds). BENCH_STAGES (default timing,gap,spare,load,wake,cycles) runs
# only the stages named, after the warming round. The test media are made once (a few minutes) and kept in
# BUILD_FOLDER/bench-playback. On two cores the defaults take about 30 minutes plus about one second per
# film cycle and two per live one (bare libmpv, as it is and giving memory back, runs its cycles beside
# the program's; about 85 minutes in all, more on a busy machine); the run is bounded to about twice
# what it should take.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
player_host=player.tideloom.tv

if [ "${TIDELOOM_BENCH_INSIDE:-}" != 1 ]; then
    # shellcheck source=scripts/lib/bench_build.sh
    . "$root/scripts/lib/bench_build.sh"
    bench_require_root
    for count in "${BENCH_REPS:-9}" "${BENCH_LOAD_REPS:-3}" "${BENCH_WAKE_REPS:-3}" "${BENCH_CYCLES:-1000}"; do
        # Plain numbers only: they go into shell arithmetic below.
        if ! [[ "$count" =~ ^(0|[1-9][0-9]{0,5})$ ]]; then
            echo "bench: BENCH_REPS, BENCH_LOAD_REPS, BENCH_WAKE_REPS and BENCH_CYCLES take whole numbers" >&2
            exit 2
        fi
    done
    stages=${BENCH_STAGES:-timing,gap,spare,load,wake,cycles}
    if ! [[ "$stages" =~ ^(timing|gap|spare|load|wake|cycles)(,(timing|gap|spare|load|wake|cycles))*$ ]]; then
        echo "bench: BENCH_STAGES takes a comma-separated list of timing, gap, spare, load, wake and cycles" >&2
        exit 2
    fi
    export BENCH_STAGES=$stages
    kinds=${BENCH_CYCLE_KINDS:-film,live-small}
    if ! [[ "$kinds" =~ ^(film|live-small)(,(film|live-small))*$ ]]; then
        echo "bench: BENCH_CYCLE_KINDS takes a comma-separated list of film and live-small" >&2
        exit 2
    fi
    export BENCH_CYCLE_KINDS=$kinds
    bench_build_program "${1:-}"
    bench_build_bare_libmpv
    export BENCH_USER_AGENT
    cc -O2 -Wall -Wextra -o "$dir/bench-playback/x_watch" "$root/bench/x_watch.c" -lX11
    cc -O2 -Wall -Wextra -o "$dir/bench-playback/x_picture" "$root/bench/x_picture.c" -lX11
    export TIDELOOM_BENCH_BINARY=$dir/tideloom-player TIDELOOM_BENCH_BARE=$dir/bench-playback/bare_libmpv
    export TIDELOOM_BENCH_X_WATCH=$dir/bench-playback/x_watch TIDELOOM_BENCH_X_PICTURE=$dir/bench-playback/x_picture
    export TIDELOOM_BENCH_MEDIA=$dir/bench-playback/media TIDELOOM_BENCH_INSIDE=1
    bench_make_media
    # The bound: about twice what each part takes on two cores.
    in_stages() { [[ ",$stages," == *",$1,"* ]] && echo 1 || echo 0; }
    in_kinds() { [[ ",$kinds," == *",$1,"* ]] && echo 1 || echo 0; }
    bound=$((300 + ($(in_stages timing) * 100 + $(in_stages gap) * 60 + $(in_stages spare) * 90) * ${BENCH_REPS:-9} \
        + $(in_stages load) * 300 * ${BENCH_LOAD_REPS:-3} \
        + $(in_stages wake) * 150 * ${BENCH_WAKE_REPS:-3} \
        + $(in_stages cycles) * ${BENCH_CYCLES:-1000} * ($(in_kinds film) * 3 + $(in_kinds live-small) * 6)))
    bench_enter_namespace "$bound" "$root/scripts/bench-playback.sh"
fi

# ---- inside the namespace (we are its process 1 after unshare --fork) ----

# shellcheck source=scripts/lib/bench_session.sh
. "$root/scripts/lib/bench_session.sh"
bench_session playback
/usr/bin/python3 "$root/bench/playback.py"
