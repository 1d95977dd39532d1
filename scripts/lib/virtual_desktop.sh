# shellcheck shell=bash
# Sourced by the scripts that run the real program on a desktop of their own (end-to-end tests, demo,
# benchmark), inside the private namespace they made with unshare:
#
#   start_session_bus WORK         a session bus of its own at WORK/runtime/bus; XDG_RUNTIME_DIR and
#                                  DBUS_SESSION_BUS_ADDRESS are exported
#   start_virtual_desktop WORK NAME
#                                  Xvfb on a display number it picks itself, with openbox (fullscreen,
#                                  minimising and raising a window are the window manager's business on
#                                  X11); DISPLAY is exported, logs go to WORK/xvfb.log and WORK/openbox.log.
#                                  Fails with a line naming NAME when Xvfb does not start.
#   start_weston_desktop WORK NAME
#                                  a Wayland session as a desktop starts one: Weston 10 (desktop shell,
#                                  pixman renderer, XWayland) drawing into a window on Xvfb through its
#                                  x11 back end. WAYLAND_DISPLAY names Weston's socket, DISPLAY is
#                                  XWayland's (where X11 clients go), TIDELOOM_E2E_SCREEN_DISPLAY is the
#                                  Xvfb under it: its root window shows what Weston shows, and input on
#                                  it reaches Weston as a user's would. Weston logs its protocol
#                                  messages to WORK/weston.log (the tests read the toplevels from it).
#
# The processes started are appended to desktop_pids for the caller's cleanup.

start_session_bus() {
    local work=$1
    mkdir -p -m 0700 "$work/runtime"
    export XDG_RUNTIME_DIR=$work/runtime
    dbus-daemon --session --fork --nopidfile --address="unix:path=$work/runtime/bus" >/dev/null 2>&1
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/runtime/bus"
}

start_xvfb() { # WORK NAME
    local work=$1 name=$2
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    desktop_pids="${desktop_pids:-} $!"
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    if [ ! -s "$work/display" ]; then
        echo "$name: Xvfb did not start" >&2
        cat "$work/xvfb.log" >&2
        return 1
    fi
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
}

start_virtual_desktop() {
    local work=$1 name=$2
    start_xvfb "$work" "$name" || return 1
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    desktop_pids="$desktop_pids $!"
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
}

start_weston_desktop() {
    local work=$1 name=$2
    start_xvfb "$work" "$name" || return 1
    # No panel (the output is all the programs'), no idle blanking or locking during a test.
    cat >"$work/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
panel-position=none
locking=false
background-color=0xff203040
INI
    # Clients get the socket by its full path: the tests give each program a runtime folder of its own.
    local socket=tideloom-wayland
    weston --backend=x11-backend.so --use-pixman --xwayland --width=1920 --height=1080 \
        --socket="$socket" --config="$work/weston.ini" --log="$work/weston.log" --logger-scopes=log,proto \
        >"$work/weston.out" 2>&1 &
    desktop_pids="$desktop_pids $!"
    local xwayland=
    for _ in $(seq 100); do
        xwayland=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log" 2>/dev/null | head -n1)
        [ -S "$XDG_RUNTIME_DIR/$socket" ] && [ -n "$xwayland" ] && break
        sleep 0.1
    done
    if [ ! -S "$XDG_RUNTIME_DIR/$socket" ] || [ -z "$xwayland" ]; then
        echo "$name: Weston did not start" >&2
        grep -v '\[proto\]' "$work/weston.log" >&2 2>/dev/null || cat "$work/weston.out" >&2
        return 1
    fi
    # Weston's x11 back end moves its pointer by the screen's pointer's steps, and misses the first:
    # into the corner, where both stop, and the two agree from then on.
    xdotool mousemove --sync 200 200 && xdotool mousemove --sync 0 0
    export TIDELOOM_E2E_SCREEN_DISPLAY=$DISPLAY WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/$socket DISPLAY=$xwayland
    export TIDELOOM_E2E_WESTON_LOG=$work/weston.log
}
