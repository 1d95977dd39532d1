#!/usr/bin/env bash
# Sets everything up and runs every test: the unit tests (also once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded ones under ThreadSanitizer), the fuzz targets for a fixed
# set of inputs, the Windows build's tests under Wine, the Debian package, the demo site's server and the
# end-to-end tests of the real program.
#
# After the first build, two lanes run side by side. One takes the stages that need only that build:
# its unit tests, the URL parser's differential test, the end-to-end tests (which spend much of their
# time waiting on the program: retries, limits, servers that answer slowly), the package and the demo
# site. The other builds the sanitizer and Windows configurations and runs their tests, with its
# compilers at the lowest priority, so that they take only the processor time the first lane leaves.
# The first lane's output follows at the end. The end-to-end tests that also run in a Wayland session
# run there once more, after the other lane's own stages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

werror=-DTIDELOOM_WERROR=ON
# Unity builds (sixteen files compiled as one) for every configuration here: they halve the compile
# time, most of this command's. A file that leans on an include of its batch's other files still fails
# the file-by-file build that scripts/build.sh makes in a new folder.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)

# The compiler cache (ccache, which the set-up installs) shares objects between checkouts of the tree:
# paths below the checkout are hashed as relative ones, and the build folder's own path is left out, so
# a new clone's builds take what an earlier one compiled. Debug information then names the folders of
# the checkout that compiled first.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
command -v ccache >/dev/null && ccache --zero-stats >/dev/null

# Each stage's time, printed together at the end (also when a stage fails).
stage_names=()
stage_times=()
stage_started=$(date +%s)
command_started=$stage_started
stage() { # NAME
    close_stage
    if [ -e "$lane/failed" ]; then
        echo "== stopped: a stage beside failed" >&2
        exit 1
    fi
    echo "== $1" >&2
    stage_names+=("$1")
    stage_started=$(date +%s)
}
close_stage() {
    [ ${#stage_names[@]} -gt ${#stage_times[@]} ] && stage_times+=("$(($(date +%s) - stage_started))")
    return 0
}
print_stage_times() {
    close_stage
    echo "== time of each stage" >&2
    for i in "${!stage_names[@]}"; do
        printf '%6s s  %s\n' "${stage_times[$i]:-?}" "${stage_names[$i]}" >&2
    done
    if [ -s "$lane/times" ]; then
        while IFS=$'\t' read -r seconds name; do
            printf '%6s s  %s (beside)\n' "$seconds" "$name" >&2
        done <"$lane/times"
    fi
    printf '%6s s  in all\n' "$(($(date +%s) - command_started))" >&2
}
print_times_and_cache() {
    print_stage_times
    if command -v ccache >/dev/null; then
        ccache --show-stats 2>/dev/null | grep -E -i '^ *(hits|misses|cacheable calls|direct|preprocessed)' >&2 || true
    fi
}

# The lane beside: its stages one after another, each into a log of its own, the first failure ending it.
lane=build/beside
lane_pid=
lane_stage() { # NAME COMMAND...
    local name=$1 started status=0
    shift
    started=$(date +%s)
    echo "$name" >>"$lane/order"
    "$@" >"$lane/$(wc -l <"$lane/order").log" 2>&1 || status=$?
    printf '%s\t%s\n' "$(($(date +%s) - started))" "$name" >>"$lane/times"
    return "$status"
}
lane_printed=
print_lane() {
    local i=0 name
    [ -z "$lane_printed" ] && [ -s "$lane/order" ] || return 0
    lane_printed=1
    while IFS= read -r name; do
        i=$((i + 1))
        echo "== $name (beside)" >&2
        cat "$lane/$i.log"
    done <"$lane/order"
}
finish() {
    set +e
    # The lane has a process group of its own, so that this takes the end-to-end tests' namespace too.
    [ -z "$lane_pid" ] || kill -- -"$lane_pid" 2>/dev/null
    print_lane
    print_times_and_cache
}
trap finish EXIT

# The lane's stages run where a failure does not stop a function by itself: each says its own.
plain_unit_tests() {
    ctest --test-dir build --output-on-failure -j"$(nproc)" || return
    grep -h -E '^[0-9]+ of [0-9]+ (URL cases pass|JSONTestSuite cases agree)' build/Testing/Temporary/LastTest.log || true
}
package_tests() {
    local deb
    deb=$(scripts/package.sh --reuse build) || return
    tests/package/run.sh "$deb"
}
run_lane() {
    lane_stage "unit tests" plain_unit_tests &&
        lane_stage "URL parser against whatwg-url, the URL Standard's reference implementation (fixed seeded inputs)" \
            /usr/bin/python3 tests/differential/run.py build/tests/unit/tideloom_url_cli &&
        lane_stage "end-to-end tests" tests/e2e/run.sh "$PWD/build/tideloom-player" &&
        lane_stage "Debian package (packed from build/): contents, dependencies, desktop data, lintian, start from its entry" \
            package_tests &&
        lane_stage "demo site server" env PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider demo/tests ||
        { touch "$lane/failed"; return 1; }
}

rm -rf "$lane"
mkdir -p "$lane"
stage "build"
scripts/build.sh build "$werror" "${unity[@]}"

set -m # the lane in a process group of its own
run_lane </dev/null &
lane_pid=$!
set +m
echo "== the unit tests, the URL parser's differential test, the end-to-end tests, the package and the demo site: beside the stages below" >&2

export TIDELOOM_BUILD_NICENESS=19
# compile DIR TARGET...
compile() {
    local dir=$1
    shift
    nice -n "$TIDELOOM_BUILD_NICENESS" ninja -C "$dir" -j"$(nproc)" "$@"
}

stage "unit tests with AddressSanitizer and UndefinedBehaviorSanitizer"
# The readers of outside input that have fuzz targets: tests/fuzz/NAME_fuzz.cpp, seeds in tests/fuzz/corpus/NAME.
fuzz_targets=()
for source in tests/fuzz/*_fuzz.cpp; do
    name=${source##*/}
    fuzz_targets+=("${name%_fuzz.cpp}")
done
# The optimiser's first level for the code under test (the fuzz targets' inputs go through it three
# times faster than at -O0); the tests' own code stays at -O0 (tests/unit/CMakeLists.txt).
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" "$werror" "${unity[@]}" -DTIDELOOM_SANITIZE=ON -DTIDELOOM_BUILD_APP=OFF >/dev/null
compile build-sanitize tideloom_unit_tests "${fuzz_targets[@]/#/tideloom_fuzz_}"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"

stage "fuzz targets (a fixed set of inputs, with the sanitizers)"
# Side by side: each target is one thread, so the URL target's own run, the longest, decides the time.
fuzz_pids=()
for target in "${fuzz_targets[@]}"; do
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        build-sanitize/tests/unit/tideloom_fuzz_$target tests/fuzz/corpus/$target 100000 \
        > "build-sanitize/fuzz-$target.log" 2>&1 &
    fuzz_pids+=($!)
done
fuzz_failed=0
for pid in "${fuzz_pids[@]}"; do
    wait "$pid" || fuzz_failed=1
done
for target in "${fuzz_targets[@]}"; do
    cat "build-sanitize/fuzz-$target.log"
done
[ "$fuzz_failed" = 0 ]

stage "threaded unit tests with ThreadSanitizer"
# Only the test binary, built from the tests of the code that starts or shares threads
# (tests/unit/CMakeLists.txt names them), at -O1 with the line tables the sanitizer's reports need.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" "$werror" "${unity[@]}" \
    -DTIDELOOM_SANITIZE_THREAD=ON -DTIDELOOM_BUILD_APP=OFF >/dev/null
compile build-tsan tideloom_unit_tests
# Without address-space randomisation: the sanitizer's fixed memory layout clashes with the wide
# randomisation of recent kernels.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/unit/tsan-suppressions.txt" \
    setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j"$(nproc)"

stage "the Windows build (mingw-w64) of the core, the player and the update, its tests under Wine"
scripts/test-windows.sh build-windows "${unity[@]}"

stage "end-to-end tests in a Wayland session (Weston on Xvfb; the program on its X11 path through XWayland, then on the Wayland display)"
# The tests marked for each mode, with WAYLAND_DISPLAY set as a desktop session sets it; their failures'
# artefacts in a folder of their own, apart from the lane beside's.
wayland_e2e() { # MODE (tests/e2e/run.sh: TIDELOOM_E2E_WAYLAND_MODE) MARK
    TIDELOOM_E2E_DESKTOP=weston TIDELOOM_E2E_WAYLAND_MODE=$1 TIDELOOM_E2E_ARTIFACTS="$PWD/build/e2e-artifacts-wayland-$1" \
        tests/e2e/run.sh "$PWD/build/tideloom-player" -m "$2"
}
wayland_e2e xwayland wayland
wayland_e2e native wayland_native

stage "waiting for the lane beside"
lane_status=0
wait "$lane_pid" || lane_status=$?
lane_pid=
[ "$lane_status" = 0 ]
