#!/usr/bin/env bash
# Shows native playback over the player page: builds TideLoom Player, makes a short film (with
# subtitles) and two live channels with ffmpeg, serves the demo player site (demo/site) as the player
# host over HTTPS inside a private namespace, and starts the program on it.
#
#   scripts/demo.sh [--headless] [--page-only] [--binary FILE] [--shots DIR]
#
# With a display reachable from the namespace (an X server on a Unix socket) the window opens there and
# the demo lasts until it is closed. Otherwise, or with --headless, it runs under Xvfb, plays the demo by
# itself and saves pictures as DIR/demo-*.png (default: build/). --page-only hides libmpv from the
# program, which then answers "unavailable" and the page plays what it can itself. --binary skips setup
# and build. Needs root: network namespace, port 443, bind mounts.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
player_host=player.tideloom.tv
python=/usr/bin/python3

if [ "${TIDELOOM_DEMO_INSIDE:-}" != 1 ]; then
    binary="" shots="" headless=0 page_only=0
    while [ $# -gt 0 ]; do
        case $1 in
            --headless) headless=1 ;;
            --page-only) page_only=1 ;;
            --binary) binary=${2:?--binary needs a file}; shift ;;
            --shots) shots=${2:?--shots needs a folder}; shift ;;
            -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
            *) echo "demo: unknown argument $1 (see --help)" >&2; exit 2 ;;
        esac
        shift
    done
    if [ "$(id -u)" -ne 0 ]; then
        echo "demo: needs root (private network namespace, port 443, bind mounts): sudo $0" >&2
        exit 2
    fi
    # Paths given on the command line are the caller's, relative to where they stand.
    [ -z "$binary" ] || binary=$(realpath -- "$binary")
    [ -z "$shots" ] || shots=$(mkdir -p -- "$shots" && realpath -- "$shots")
    cd "$root"
    if [ -z "$binary" ]; then
        scripts/setup.sh
        scripts/build.sh build
        binary=$root/build/tideloom-player
    fi
    if [ ! -x "$binary" ] || [ -d "$binary" ]; then
        echo "demo: $binary is not an executable file" >&2
        exit 2
    fi
    shots=${shots:-$(dirname "$binary")}
    for tool in unshare ip openssl ffmpeg "$python" Xvfb openbox xdotool xdpyinfo import dbus-daemon; do
        command -v "$tool" >/dev/null || { echo "demo: missing $tool (run scripts/setup.sh)" >&2; exit 2; }
    done

    media=$(dirname "$binary")/demo-media
    echo "demo: making the media (once; kept in $media)" >&2
    "$root/demo/make_media.sh" "$media"
    rm -f "$shots"/demo-*.png "$shots/demo-timing.log"

    display=${DISPLAY:-}
    [ "$headless" = 1 ] && display=""
    # sudo may drop XAUTHORITY: look where X servers and display managers keep the user's cookie.
    if [ -n "$display" ] && [ -z "${XAUTHORITY:-}" ] && [ -n "${SUDO_UID:-}" ]; then
        user_home=$(getent passwd "$SUDO_UID" | cut -d: -f6)
        for cookie in "$user_home/.Xauthority" "/run/user/$SUDO_UID/gdm/Xauthority" \
                      /run/user/"$SUDO_UID"/.mutter-Xwaylandauth.* /run/user/"$SUDO_UID"/xauth_*; do
            if [ -f "$cookie" ]; then
                export XAUTHORITY=$cookie
                break
            fi
        done
    fi
    export TIDELOOM_DEMO_INSIDE=1 TIDELOOM_DEMO_BINARY=$binary TIDELOOM_DEMO_MEDIA=$media
    export TIDELOOM_DEMO_SHOTS=$shots TIDELOOM_DEMO_DISPLAY=$display TIDELOOM_DEMO_PAGE_ONLY=$page_only
    # --kill-child: whatever happens to this script, everything started inside goes with the namespace.
    exec unshare --mount --net --pid --fork --mount-proc --kill-child --propagation private \
        /bin/bash "$root/scripts/demo.sh"
fi

# ---- inside the namespace (process 1 after unshare --fork) ----

binary=$TIDELOOM_DEMO_BINARY media=$TIDELOOM_DEMO_MEDIA shots=$TIDELOOM_DEMO_SHOTS
outer_display=$TIDELOOM_DEMO_DISPLAY page_only=$TIDELOOM_DEMO_PAGE_ONLY
unset TIDELOOM_DEMO_INSIDE TIDELOOM_DEMO_BINARY TIDELOOM_DEMO_MEDIA TIDELOOM_DEMO_SHOTS TIDELOOM_DEMO_DISPLAY
unset TIDELOOM_DEMO_PAGE_ONLY

work=$(mktemp -d /tmp/tideloom-demo.XXXXXX)
started=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    local pid
    for pid in $started ${desktop_pids:-}; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
start() {  # start LOG COMMAND...: runs a helper in the background and remembers it for the cleanup
    local log=$1
    shift
    "$@" >"$log" 2>&1 &
    started="$started $!"
}

# The player host on 127.0.0.1 behind a CA made for this run; see the sourced file.
# shellcheck source=scripts/lib/player_host_network.sh
. "$root/scripts/lib/player_host_network.sh"
player_host_network "$work" demo

# Without libmpv (an empty file in its place, in this namespace only) native playback is unavailable.
if [ "$page_only" = 1 ]; then
    for lib in $(ldconfig -p | awk '/libmpv\.so/ { print $NF }'); do
        mount --bind /dev/null "$(realpath "$lib")"
    done
    unset TIDELOOM_LIBMPV
fi

# The live channels, encoded in real time, and the site.
start "$work/live-one.log" "$root/demo/live.sh" "$work/live/one" "TideLoom One" bars
start "$work/live-two.log" "$root/demo/live.sh" "$work/live/two" "TideLoom Two" cells
mkfifo "$work/server.ready"
start "$work/server.log" "$python" "$root/demo/server.py" --cert "$work/pki/server.crt" --key "$work/pki/server.key" \
    --site "$root/demo/site" --media "$media" --live "$work/live" --events "$work/events.jsonl" \
    --ready "$work/server.ready"
if ! timeout 10 head -n1 "$work/server.ready" >/dev/null; then
    echo "demo: the site did not start" >&2
    cat "$work/server.log" >&2
    exit 1
fi

# The desktop: the caller's X display when it can be reached from here (its Unix socket can), else Xvfb.
# shellcheck source=scripts/lib/virtual_desktop.sh
. "$root/scripts/lib/virtual_desktop.sh"
start_session_bus "$work"
headless=1
if [ -n "$outer_display" ] && DISPLAY=$outer_display xdpyinfo >/dev/null 2>&1; then
    export DISPLAY=$outer_display
    headless=0
else
    [ -n "$outer_display" ] && echo "demo: display $outer_display cannot be reached from the namespace; using Xvfb" >&2
    start_virtual_desktop "$work" demo || exit 1
fi

# A fresh per-user folder each run, no update check, no proxies.
mkdir -p "$work/home/config" "$work/home/cache" "$work/home/data"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
export XDG_DATA_HOME=$work/home/data TIDELOOM_NO_UPDATE=1 TIDELOOM_TIMING=$work/timing.log
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
unset http_proxy https_proxy ftp_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY
export TIDELOOM_PLAYER_URL=https://$player_host/webplayer/
# Sound: the invoking user's sound server on their own display (sudo keeps SUDO_UID), else ALSA's null
# device. mpv needs some audio output: without one it reports a film's end as an error.
sound=""
if [ "$headless" = 0 ] && [ -n "${SUDO_UID:-}" ] && [ -d "/run/user/$SUDO_UID" ]; then
    user_run=/run/user/$SUDO_UID
    if [ -S "$user_run/pipewire-0" ]; then
        export PIPEWIRE_RUNTIME_DIR=$user_run
        sound=server
    fi
    if [ -S "$user_run/pulse/native" ]; then
        export PULSE_SERVER=unix:$user_run/pulse/native
        cookie=$(getent passwd "$SUDO_UID" | cut -d: -f6)/.config/pulse/cookie
        [ -f "$cookie" ] && export PULSE_COOKIE=$cookie
        sound=server
    fi
fi
if [ -z "$sound" ] && { [ "$headless" = 1 ] || ! compgen -G "/dev/snd/pcmC*" >/dev/null; }; then
    printf '%s\n' 'pcm.!default { type null }' 'ctl.!default { type hw card 0 }' > "$HOME/.asoundrc"
fi
# mpv refuses a software renderer unless told to use one: always so under Xvfb, and without a GPU.
if [ "$headless" = 1 ] || ! compgen -G "/dev/dri/renderD*" >/dev/null; then
    export TIDELOOM_GPU_SW=1
fi

# Give the live channels a few segments before anyone asks for them.
for channel in one two; do
    for _ in $(seq 150); do
        segments=$(grep -c '\.ts$' "$work/live/$channel/index.m3u8" 2>/dev/null) || true
        [ "${segments:-0}" -ge 3 ] && break
        sleep 0.1
    done
done

status=0
if [ "$headless" = 0 ]; then
    echo "demo: TideLoom Player is opening on $DISPLAY. Pick a card (arrows and Enter, or a click):" \
        "the film plays natively over the page with the page's subtitles, and the page shows how it" \
        "ended; on a live channel Up and Down change channel, and Esc leaves it playing small over the" \
        "page's video frame (a click on it fills the window again). Close the window to end the demo." >&2
    "$binary" || status=$?
else
    echo "demo: no display here, so the demo plays itself under Xvfb (about a minute)" >&2
    "$binary" >"$work/program.log" 2>&1 &
    app=$!
    started="$started $app"
    timeout --kill-after=10 240 "$python" "$root/demo/autoplay.py" --pid "$app" --events "$work/events.jsonl" \
        --shots "$shots" || status=$?
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    # The program's own diagnostics (they never name a stream).
    grep '^TideLoom: ' "$work/program.log" >&2 || true
    echo "demo: pictures in $shots:" >&2
    ls -1 "$shots"/demo-*.png >&2 2>/dev/null || echo "  (none)" >&2
fi
if [ -s "$work/timing.log" ]; then
    cp "$work/timing.log" "$shots/demo-timing.log"
    echo "demo: the program's timing log: $shots/demo-timing.log" >&2
fi
exit "$status"
