#!/usr/bin/env bash
# Sets everything up, builds, and starts TideLoom Player. On a machine without a display it runs the
# program under Xvfb for a while and saves a screenshot instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/tideloom-player
fi

shot=${TIDELOOM_SCREENSHOT:-build/screenshot.png}
seconds=${TIDELOOM_RUN_SECONDS:-15}
echo "No display: running under Xvfb for ${seconds}s; the screenshot goes to $shot" >&2
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display dbus-run-session -- bash -c '
  build/tideloom-player & app=$!
  sleep "$1"
  import -display "$DISPLAY" -window root "$2"
  kill $app 2>/dev/null; wait $app 2>/dev/null || true' _ "$seconds" "$shot"
echo "Screenshot: $shot" >&2
