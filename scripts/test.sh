#!/usr/bin/env bash
# Sets everything up and runs every test: the unit tests (also once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded ones under ThreadSanitizer), the fuzz targets for a fixed
# set of inputs, the Windows build's tests under Wine, the Debian package, the demo site's server and the
# end-to-end tests of the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

werror=-DTIDELOOM_WERROR=ON
# Unity builds (sixteen files compiled as one) for every configuration here: they halve the compile
# time, most of this command's. A file that leans on an include of its batch's other files is still
# found by the usual file-by-file build (scripts/build.sh).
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
    [ -n "${e2e_time:-}" ] && printf '%6s s  %s\n' "$e2e_time" "end-to-end tests, from their start to their end" >&2
    printf '%6s s  in all\n' "$(($(date +%s) - command_started))" >&2
}
print_times_and_cache() {
    print_stage_times
    if command -v ccache >/dev/null; then
        ccache --show-stats 2>/dev/null | grep -E -i '^ *(hits|misses|cacheable calls|direct|preprocessed)' >&2 || true
    fi
}
trap 'stop_e2e; print_times_and_cache' EXIT
stop_e2e() { :; }

stage "build"
scripts/build.sh build "$werror" "${unity[@]}"
stage "unit tests"
ctest --test-dir build --output-on-failure -j"$(nproc)"
grep -h -E '^[0-9]+ of [0-9]+ (URL cases pass|JSONTestSuite cases agree)' build/Testing/Temporary/LastTest.log || true

stage "URL parser against whatwg-url, the URL Standard's reference implementation (fixed seeded inputs)"
/usr/bin/python3 tests/differential/run.py build/tests/unit/tideloom_url_cli

# The end-to-end tests need only the program just built, and spend much of their time waiting for it
# (retries, limits, servers that answer slowly): they run beside the stages below, whose compilers run
# at the lowest priority, so that the builds take only the processor time the program under test
# leaves. Their output follows at the end.
e2e_log=build/e2e.log
e2e_started=$(date +%s)
echo "== end-to-end tests: beside the stages below" >&2
tests/e2e/run.sh "$PWD/build/tideloom-player" >"$e2e_log" 2>&1 &
e2e_pid=$!
stop_e2e() { kill "$e2e_pid" 2>/dev/null || true; }
export TIDELOOM_BUILD_NICENESS=19
# compile DIR TARGET...
compile() {
    local dir=$1
    shift
    nice -n "$TIDELOOM_BUILD_NICENESS" ninja -C "$dir" -j"$(nproc)" "$@"
}

stage "unit tests with AddressSanitizer and UndefinedBehaviorSanitizer"
# The optimiser's first level for the code under test (the fuzz targets' inputs go through it four
# times faster than at -O0); the tests' own code stays at -O0 (tests/unit/CMakeLists.txt).
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" "$werror" "${unity[@]}" -DTIDELOOM_SANITIZE=ON -DTIDELOOM_BUILD_APP=OFF >/dev/null
compile build-sanitize tideloom_unit_tests tideloom_fuzz_semver tideloom_fuzz_manifest tideloom_fuzz_json tideloom_fuzz_url
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"

stage "fuzz targets (a fixed set of inputs, with the sanitizers)"
# Side by side: each target is one thread, so the URL target's own run, the longest, decides the time.
fuzz_pids=()
for target in semver manifest json url; do
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        build-sanitize/tests/unit/tideloom_fuzz_$target tests/fuzz/corpus/$target 100000 \
        > "build-sanitize/fuzz-$target.log" 2>&1 &
    fuzz_pids+=($!)
done
fuzz_failed=0
for pid in "${fuzz_pids[@]}"; do
    wait "$pid" || fuzz_failed=1
done
for target in semver manifest json url; do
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

stage "Debian package (packed from build/): contents, dependencies, desktop data, lintian, start from its entry"
tests/package/run.sh "$(scripts/package.sh --reuse build)"

stage "demo site server"
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider demo/tests

stage "end-to-end tests: waiting for their end"
e2e_status=0
wait "$e2e_pid" || e2e_status=$?
e2e_time=$(($(date +%s) - e2e_started))
cat "$e2e_log"
[ "$e2e_status" = 0 ]
