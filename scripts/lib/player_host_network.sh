# shellcheck shell=bash
# Sourced by the scripts that run the real program against a local player site (end-to-end tests, demo,
# benchmark), inside a private mount and network namespace they made with unshare:
#
#   player_host_network WORK NAME
#
# brings up loopback and a veth pair tl-NAME0/tl-NAME1 holding a documentation-range address (WebKit's
# resolver uses AI_ADDRCONFIG, which resolves nothing while only loopback has an address), makes a CA
# for this run and a certificate for $player_host in WORK/pki (ca.crt, server.crt, server.key), trusts
# the CA through a bind-mounted bundle (WebKit, curl and mpv all read it), and points $player_host at
# 127.0.0.1 through a bind-mounted hosts file.

player_host_network() {
    local work=$1 name=$2
    : "${player_host:?the caller sets player_host}"
    ip link set lo up
    ip link add "tl-${name}0" type veth peer name "tl-${name}1"
    ip addr add 192.0.2.1/32 dev "tl-${name}0"
    ip link set "tl-${name}0" up
    ip link set "tl-${name}1" up

    mkdir -p "$work/pki"
    (
        cd "$work/pki" || exit
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
            -keyout ca.key -out ca.crt -subj "/CN=TideLoom $name CA" \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -keyout server.key -out server.csr -subj "/CN=$player_host" 2>/dev/null
        printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
            "extendedKeyUsage=serverAuth" "subjectAltName=DNS:$player_host" > server.ext
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
            -extfile server.ext -out server.crt 2>/dev/null
    )
    local bundle=/etc/ssl/certs/ca-certificates.crt
    [ -f "$bundle" ] || { echo "$bundle missing (package ca-certificates)" >&2; return 2; }
    cat "$bundle" "$work/pki/ca.crt" > "$work/ca-bundle.crt"
    mount --bind "$work/ca-bundle.crt" "$bundle"
    printf '%s\n' "127.0.0.1 localhost" "::1 localhost" "127.0.0.1 $player_host" > "$work/hosts"
    mount --bind "$work/hosts" /etc/hosts
}
