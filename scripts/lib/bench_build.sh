# What a benchmark script does outside its namespace: it must run as root, it builds the program into
# the folder it was given (configured RelWithDebInfo without tests when new) and its tools beside it,
# makes the test media, and runs itself again inside namespaces of its own. Sourced; `root` is the
# project folder.

bench_require_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "bench: needs root (private network namespace, port 443, bind mounts)" >&2
        exit 2
    fi
}

bench_build_program() { # BUILD_FOLDER (default: build); sets `dir`
    "$root/scripts/setup.sh"
    dir=$(realpath -m "${1:-$root/build}")
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
    fi
    ninja -C "$dir" -j2 tideloom-player >/dev/null
}

bench_build_bare_libmpv() { # into $dir/bench-playback, with the program's user agent; sets BENCH_USER_AGENT
    mkdir -p "$dir/bench-playback"
    # The same user agent as the program's (its version from the project's CMakeLists.txt).
    local version
    version=$(sed -nE 's/^project\([A-Za-z]+ VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
    BENCH_USER_AGENT="TideLoom/$version (Linux) mpv"
    # A benchmark tool may link libmpv; the program itself only ever loads it at run time.
    cc -O2 -Wall -Wextra -DBENCH_USER_AGENT="\"$BENCH_USER_AGENT\"" -o "$dir/bench-playback/bare_libmpv" \
        "$root/bench/bare_libmpv.c" -lmpv -lEGL -lX11 -lpthread
}

bench_make_media() { # into $TIDELOOM_BENCH_MEDIA
    echo "bench: making the test media (once; kept for later runs)" >&2
    PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$root/bench/playback.py" --make-media "$TIDELOOM_BENCH_MEDIA"
}

bench_enter_namespace() { # BOUND SCRIPT: runs SCRIPT again in namespaces of its own, for at most BOUND seconds
    # --kill-child: if this script is killed, the namespace's first process and so all of it goes too.
    exec timeout --kill-after=30 "$1" unshare --mount --net --pid --fork --mount-proc --kill-child \
        --propagation private /bin/bash "$2"
}
