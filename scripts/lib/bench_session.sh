# What a benchmark script does first inside its private namespace: a work folder removed at exit (with
# the desktop's processes), the player host on 127.0.0.1 behind a CA made for this run, trusted by the
# program and mpv alike, a session bus, and the virtual desktop. Sourced; `root` is the project folder.

bench_session_cleanup() {
    local pid
    for pid in ${desktop_pids:-}; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

bench_session() { # NAME
    work=$(mktemp -d "/tmp/tideloom-bench-$1.XXXXXX")
    trap bench_session_cleanup EXIT

    # shellcheck source=scripts/lib/player_host_network.sh
    . "$root/scripts/lib/player_host_network.sh"
    player_host_network "$work" bench
    export TIDELOOM_E2E_CERT=$work/pki/server.crt TIDELOOM_E2E_KEY=$work/pki/server.key

    # shellcheck source=scripts/lib/virtual_desktop.sh
    . "$root/scripts/lib/virtual_desktop.sh"
    start_session_bus "$work"
    start_virtual_desktop "$work" bench || exit 2

    export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 PYTHONDONTWRITEBYTECODE=1 TIDELOOM_E2E_WORK=$work
    unset http_proxy https_proxy ftp_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY
}
