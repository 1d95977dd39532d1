#!/usr/bin/env bash
# The Windows build's tests: installs mingw-w64 and Wine when missing, cross-builds the core, the player
# and the update with their tests into build-windows/ (or the folder given as $1), runs the test binary
# under Wine as one process on a virtual X display, checks screenshots of the video surface
# (tests/windows/video_surface_screenshot.py, one test for each of its three pictures), and prints the
# summary and the time it took. The verdict comes from GoogleTest's XML report, not Wine's exit status
# (a crashed run has been seen exiting 0), and from the screenshot check. Extra arguments go to CMake;
# TIDELOOM_BUILD_NICENESS, when set, is the compiler's niceness (the test command's, beside its
# end-to-end tests).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
shift || true
started=$(date +%s)

packages=(g++-mingw-w64-x86-64-posix wine wine64 nlohmann-json3-dev libmpv-dev googletest cmake ninja-build ccache
    xvfb xauth imagemagick python3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "test-windows: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Optimised, without debug information: the tests' build takes a quarter less time than at -O2 -g
# (measured on four cores: 178 s against 240 s; -O0 took 187 s). For a debugger under Wine, pass
# -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" after the folder.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64-posix.cmake -DTIDELOOM_BUILD_APP=OFF "$@" >/dev/null
nice -n "${TIDELOOM_BUILD_NICENESS:-0}" ninja -C "$dir" -j"$(nproc)" tideloom_windows_tests tideloom_video_surface_probe

# A Wine prefix of the build's own, made once; the runtime DLLs (libstdc++, libgcc, libwinpthread,
# shared by the tests and the fake libmpv so that they agree on thread ids) come from the toolchain.
export WINEPREFIX="$PWD/$dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
runtime=$(printf 'Z:%s;' /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib)
export WINEPATH="$runtime"
report="$dir/windows-tests.xml"
rm -f "$report"
set +e
# The video surface's tests make real windows: Wine draws them on a virtual X display. Left out: many
# threads appending to the timing log at once, which Windows keeps whole (append-only handles write at
# the end of the file in one step) but Wine 8 does not (it finds the end, then writes there; measured:
# one line of 4,000 overwritten in one run of three).
wineserver -k 2>/dev/null || true
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    wine "$dir/tests/windows/tideloom_windows_tests.exe" --gtest_output="xml:Z:$PWD/$report" \
    --gtest_filter=-TimingLog.LinesFromManyThreadsStayWhole > "$dir/windows-tests.log" 2>&1
status=$?
wineserver -k 2>/dev/null || true
# The pictures, on an Xvfb display of the check's own. It was run by hand for a while, for two faults of
# its own: the probes found their stop files left in the build folder by the run before and quit before
# the screenshot, and the check closed Xvfb's display pipe before Xvfb had written the line end, which
# makes Xvfb quit (so the probes had no display). Each run now has its own stop files and reads the
# whole line, and the screenshot waits for a marker that the probe paints last.
screenshot_output=$(/usr/bin/python3 tests/windows/video_surface_screenshot.py "$dir" 2>&1)
screenshot_status=$?
set -e

grep -E '^\[  (PASSED|FAILED) |^\[==========\] [0-9]+ tests? from' "$dir/windows-tests.log" || true
printf '%s\n' "$screenshot_output"
if [ ! -s "$report" ]; then
    tail -n 40 "$dir/windows-tests.log" >&2
    echo "test-windows: no report from the test binary (exit status $status)" >&2
    exit 1
fi
read -r tests failures errors < <(/usr/bin/python3 - "$report" <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(root.get("tests"), root.get("failures"), root.get("errors"))
PY
)
passed=$((tests - failures - errors))
failed=$((failures + errors))
screenshots=$(printf '%s\n' "$screenshot_output" |
    sed -n 's/^video surface screenshots (.*): \([0-3]\) of 3 phases as expected$/\1/p')
if [ -n "$screenshots" ]; then
    passed=$((passed + screenshots))
    failed=$((failed + 3 - screenshots))
fi
# A check that stopped without its summary (no display, say), or failed though all three passed, counts
# as one failure.
if [ -z "$screenshots" ] || { [ "$screenshot_status" != 0 ] && [ "$screenshots" = 3 ]; }; then
    failed=$((failed + 1))
fi
echo "windows: $passed passed, $failed failed"
echo "test-windows: $(($(date +%s) - started)) s"
if [ "$failed" != 0 ] || [ "$status" != 0 ]; then
    grep -E '^\[  FAILED  \]' "$dir/windows-tests.log" >&2 || true
    exit 1
fi
