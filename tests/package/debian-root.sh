# Makes a fresh, minimal Debian 12 (debootstrap's minbase) in a new folder, fetched from the archives
# this machine's own apt uses, with this machine's certificate authorities and apt's fetch settings
# carried in, so that it works wherever apt works here. Sourced by the fresh-Debian checks:
#
#   . debian-root.sh; make_debian_root    # sets $root; cleanup_debian_root removes it again
#
# Needs root.

# Prints "URI SUITE" for each archive of this machine's apt sources that serves Debian 12 (bookworm,
# its updates and its security archive), one-line and deb822 forms alike.
debian_archives() {
    {
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
            | awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } print $i, $(i + 1) }'
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -e "$file" ] || continue
            # deb822 paragraphs: every URI with every suite of a "Types: deb" paragraph that is enabled.
            awk 'BEGIN { RS = ""; FS = "\n" }
                 {
                     types = ""; uris = ""; suites = ""; enabled = "yes"
                     for (i = 1; i <= NF; i++) {
                         line = $i; sub(/#.*/, "", line)
                         if (line ~ /^Types:/) { sub(/^Types:[ \t]*/, "", line); types = line }
                         if (line ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", line); uris = line }
                         if (line ~ /^Suites:/) { sub(/^Suites:[ \t]*/, "", line); suites = line }
                         if (line ~ /^Enabled:/) { sub(/^Enabled:[ \t]*/, "", line); enabled = line }
                     }
                     if (enabled == "no" || types !~ /(^| )deb( |$)/) next
                     n = split(uris, u, /[ \t]+/); m = split(suites, s, /[ \t]+/)
                     for (a = 1; a <= n; a++) for (b = 1; b <= m; b++) if (u[a] != "" && s[b] != "") print u[a], s[b]
                 }' "$file"
        done
    } | awk '$2 ~ /^bookworm(-updates|-security|\/updates)?$/' | sort -u
}

make_debian_root() {
    command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
    local archives main
    archives=$(debian_archives)
    main=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$archives")
    [ -n "$main" ] || { echo "fresh-debian: this machine's apt sources name no bookworm archive" >&2; return 1; }

    root=$(mktemp -d /tmp/tideloom-debian12.XXXXXX)
    chmod 755 "$root" # the system's root folder, which its users must be able to enter
    echo "fresh-debian: debootstrap bookworm into $root" >&2
    debootstrap --variant=minbase bookworm "$root" "$main" >"$root.log" 2>&1 \
        || { tail -5 "$root.log" >&2; rm -f "$root.log"; return 1; }
    rm -f "$root.log"
    # The root is a mount point of its own, as on a booted system, so that `unshare --mount` can make
    # it private inside.
    mount --bind "$root" "$root"

    # The same archives as this machine (main, updates, security), in the one-line form of Debian 12.
    awk '{ print "deb", $1, $2, "main" }' <<<"$archives" >"$root/etc/apt/sources.list"
    # apt's fetch settings that make the archives reachable from here (a proxy, tolerance of a dated
    # snapshot's Release files), and the certificate authorities this machine trusts, so that an
    # https archive or an intercepting proxy is trusted inside as it is outside.
    apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::[Pp]roxy|[Pp]roxy)' \
        >"$root/etc/apt/apt.conf.d/90tideloom-host" || true
    mkdir -p "$root/usr/local/share/ca-certificates" "$root/etc/ssl/certs"
    cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
    cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
    mount -t proc proc "$root/proc"
}

# Mounts what a full system needs beyond /proc: devices, sysfs, and /run for the runtime folders.
mount_debian_root_system() {
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
    mount -t sysfs sysfs "$root/sys"
    mount -t tmpfs tmpfs "$root/run"
    mkdir -p "$root/run/lock"
}

cleanup_debian_root() {
    [ -n "${root:-}" ] && [ -d "$root" ] || return 0
    local mount_point
    # Innermost first, so that nothing is busy when its parent goes.
    findmnt -rn -o TARGET | grep -F "$root" | sort -r | while read -r mount_point; do
        umount -l "$mount_point" 2>/dev/null || true
    done
    rm -rf --one-file-system "$root"
}
