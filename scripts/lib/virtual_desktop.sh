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
#
# The processes started are appended to desktop_pids for the caller's cleanup.

start_session_bus() {
    local work=$1
    mkdir -p -m 0700 "$work/runtime"
    export XDG_RUNTIME_DIR=$work/runtime
    dbus-daemon --session --fork --nopidfile --address="unix:path=$work/runtime/bus" >/dev/null 2>&1
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/runtime/bus"
}

start_virtual_desktop() {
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
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    desktop_pids="$desktop_pids $!"
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
}
