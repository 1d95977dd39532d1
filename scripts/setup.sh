#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: asks apt only for what is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  libwebkit2gtk-4.1-dev libgtk-3-dev libmpv-dev libcurl4-openssl-dev
  nlohmann-json3-dev libssl-dev libgtest-dev libgmock-dev libepoxy-dev
  libwayland-dev wayland-protocols
  # run: libmpv is loaded at run time, never linked; the page's own player needs the GStreamer plugins
  # for H.264, AAC and HLS or DASH (the package depends on them; the web engine only recommends some)
  libmpv2 gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # tests
  mpv ffmpeg xvfb xauth xdotool x11-utils imagemagick dbus dbus-x11 openbox
  # the start-up benchmark's watcher of the screen
  libxdamage-dev libxfixes-dev
  python3 python3-pytest python3-gi openssl iproute2 util-linux ca-certificates
  fonts-dejavu-core libglib2.0-bin playerctl
  # tests in a Wayland session; a compositor with the idle-inhibit protocol, which Weston lacks
  weston xwayland sway
  # package: the icon's PNG sizes, the .deb's dependencies, the checks of the package and its data files
  librsvg2-bin dpkg-dev lintian desktop-file-utils appstream libgtk-3-bin
  # the hardening of the packaged binaries (hardening-check)
  devscripts
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node and npm for the URL parser's differential test; a machine may have them from elsewhere.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The differential test's reference, whatwg-url, at the versions its package-lock.json pins.
differential="$(dirname "$0")/../tests/differential"
if [ ! -d "$differential/node_modules/whatwg-url" ] \
    || [ "$differential/package-lock.json" -nt "$differential/node_modules/.package-lock.json" ]; then
  echo "setup: installing whatwg-url for the URL differential test" >&2
  npm ci --prefix "$differential" --no-audit --no-fund --loglevel=error >/dev/null
fi
