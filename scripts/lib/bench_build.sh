# What a benchmark script does first, outside its namespace: it must run as root, and it builds the
# program into the folder it was given (configured RelWithDebInfo without tests when new). Sourced;
# `root` is the project folder.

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
