#!/usr/bin/env bash
# Self-update download benchmark: a 400 MiB package served by a local HTTP server, downloaded and
# verified by the program's own update code into the per-user update folder (below a cache folder of
# the benchmark's own), against `curl -o` followed by `sha256sum` on the same file, each run three
# times (median shown); plus the program's peak memory before and after its download.
#
#   scripts/bench-update.sh [BUILD_FOLDER]     (default: build-bench, made RelWithDebInfo when new)
#
# Targets: within 10 % of curl plus sha256sum, and at most 1 MiB of peak-memory growth.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
size=$((400 * 1024 * 1024))
runs=3

# A folder configured before keeps its settings; a new one gets an optimised build of the core only.
if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDELOOM_BUILD_APP=OFF >/dev/null
fi
ninja -C "$dir" tideloom_bench_update >/dev/null
bench=$dir/tests/unit/tideloom_bench_update

work=$(mktemp -d /tmp/tideloom-bench.XXXXXX)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/cache" "$work/curl"
head -c "$size" /dev/urandom > "$work/www/package.deb"
digest=$(sha256sum "$work/www/package.deb" | cut -d' ' -f1)

# A local server on a free port; it prints the port once it listens.
python3 -u -c '
import functools, http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, address):
        pass  # the warm-up request hangs up after its first byte
server = Server(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
print(server.server_address[1])
server.serve_forever()
' "$work/www" > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/package.deb"

now() { date +%s.%N; }
median() { sort -g | sed -n "$(( (runs + 1) / 2 ))p"; }

program_times=() curl_times=() growth=()
for run in $(seq "$runs"); do
    out=$("$bench" "$url" "$size" "$digest" "$work/cache")
    program_times+=("$(sed -E 's/.*seconds=([0-9.e+-]+).*/\1/' <<<"$out")")
    before=$(sed -E 's/.*peak_before_kib=([0-9]+).*/\1/' <<<"$out")
    after=$(sed -E 's/.*peak_after_kib=([0-9]+).*/\1/' <<<"$out")
    growth+=("$((after - before))")
    last_memory="$before $after"
    rm -f "$work/cache/tv.tideloom.Player/update/"*

    start=$(now)
    curl -s -o "$work/curl/package.deb" "$url"
    sum=$(sha256sum "$work/curl/package.deb" | cut -d' ' -f1)
    end=$(now)
    [ "$sum" = "$digest" ] || { echo "bench: curl's copy differs" >&2; exit 1; }
    curl_times+=("$(echo "$end - $start" | bc -l)")
    rm -f "$work/curl/package.deb"
done

program=$(printf '%s\n' "${program_times[@]}" | median)
reference=$(printf '%s\n' "${curl_times[@]}" | median)
worst_growth=$(printf '%s\n' "${growth[@]}" | sort -g | tail -1)
read -r before after <<<"$last_memory"
ratio=$(echo "100 * $program / $reference" | bc -l)

printf '%-44s %10s\n' "400 MiB package, median of $runs runs" "seconds"
printf '%-44s %10.2f\n' "program: download + SHA-256 + rename" "$program"
printf '%-44s %10.2f\n' "curl -o + sha256sum" "$reference"
printf '%-44s %9.1f%%  (target: at most 110 %%)\n' "program / curl + sha256sum" "$ratio"
printf '%-44s %7d KiB\n' "program peak memory before the download" "$before"
printf '%-44s %7d KiB\n' "program peak memory after the download" "$after"
printf '%-44s %7d KiB  (target: at most 1024 KiB)\n' "largest growth during a download" "$worst_growth"
